// The video editor's keys: save, undo and redo, play, split and delete. Fields, menus and dialogs
// keep their own keys; Space on a button presses the button.
import { useLayoutEffect, useRef } from "preact/hooks";
import { isComposing } from "../../components/text-composition";
import { listen } from "../../components/listen";

export type EditorKey = "save" | "undo" | "redo" | "play" | "split" | "delete";

const KEY_BLOCKERS = "input, select, textarea, [contenteditable]:not([contenteditable='false']), [role='listbox'], [role='menu'], [role='dialog'], dialog";

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  target: EventTarget | null;
}

export function editorKeyAction(event: KeyPress): EditorKey | null {
  const mod = event.ctrlKey || event.metaKey;
  const key = event.key.toLowerCase();
  if (mod && !event.altKey && !event.shiftKey && key === "s") return "save";
  // Any element answers `closest`; the window and the document have none.
  const within = (selector: string) => !!(event.target as Partial<Element> | null)?.closest?.(selector);
  if (within(KEY_BLOCKERS)) return null;
  if (mod && !event.altKey && key === "z") return event.shiftKey ? "redo" : "undo";
  if (mod || event.altKey) return null;
  if (event.key === " ") return within("button, a, summary") ? null : "play";
  if (key === "s") return "split";
  if (event.key === "Delete" || event.key === "Backspace") return "delete";
  return null;
}

// Registered as the page is drawn, so the keys work from the first frame of editing; a held
// Ctrl+S saves once.
export function useEditorKeys(active: boolean, act: (key: EditorKey) => void): void {
  const latest = useRef(act);
  latest.current = act;
  useLayoutEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || isComposing(event)) return;
      const action = editorKeyAction(event);
      if (!action) return;
      event.preventDefault();
      if (action !== "save" || !event.repeat) latest.current(action);
    };
    return listen(window, { keydown: onKey }, true);
  }, [active]);
}
