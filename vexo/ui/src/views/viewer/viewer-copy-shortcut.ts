// Ctrl/Cmd+C copies the shown item, unless the key belongs to a field, a dialog or selected text.
import { listen } from "../../components/listen";

export interface CopyShortcutController {
  canCopy: () => boolean;
  hasTextSelection: () => boolean;
}

const EDITABLE = "input, textarea, select, [contenteditable]:not([contenteditable='false']), [role='textbox'], [role='dialog'], dialog";

export function isCopyShortcut(event: KeyboardEvent, controller: CopyShortcutController): boolean {
  if (event.defaultPrevented || event.isComposing || event.keyCode === 229) return false;
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return false;
  if (event.key.toLowerCase() !== "c") return false;
  const target = event.target;
  if (target instanceof Element && target.closest(EDITABLE)) return false;
  if (controller.hasTextSelection()) return false;
  return controller.canCopy();
}

export function installCopyShortcut(
  target: Window | HTMLElement,
  controller: CopyShortcutController & { copy: () => void },
): () => void {
  const onKey = (event: Event) => {
    const key = event as KeyboardEvent;
    if (!isCopyShortcut(key, controller)) return;
    key.preventDefault();
    if (!key.repeat) controller.copy();
  };
  return listen<EventTarget>(target, { keydown: onKey });
}

export const pageHasTextSelection = (): boolean => {
  const selection = typeof window === "undefined" ? null : window.getSelection();
  return !!selection && !selection.isCollapsed && selection.toString() !== "";
};
