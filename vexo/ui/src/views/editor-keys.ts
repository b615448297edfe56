// The screenshot editor's keys: Ctrl/Cmd+W closes (before any other handler), Escape cancels the
// crop, the scan or the window, Enter saves, the undo keys step the marks or the crop, Delete
// removes the selection and a letter picks its tool. The close dialog and the text dialog keep
// the keys while open, and nothing is taken while a save holds the lock.
import { useEffect } from "preact/hooks";
import { isComposing, isTextField } from "../components/text-composition";
import { listen } from "../components/listen";
import type { InteractionLock } from "../components/useInteractionLock";
import type { AnnotationTool } from "../annotation/model";

export type EditorTool = AnnotationTool | "crop";

// The window's latest state and actions, as the handlers read them.
export interface EditorKeyTargets {
  closeDialog: boolean;
  textOpen: boolean;
  busy: boolean;
  scanning: boolean;
  readOnly: boolean;
  tool: EditorTool;
  keepEditing: () => void;
  requestClose: () => void;
  closeAction: () => void;
  save: () => void;
  undo: () => void;
  redo: () => void;
  deleteSelection: () => void;
  chooseTool: (tool: EditorTool) => void;
  cancelCrop: () => void;
}


export function useEditorWindowKeys(live: { current: EditorKeyTargets }, lock: InteractionLock, closing: { current: boolean }, keyTools: Record<string, EditorTool>): void {
  useEffect(() => {
    // Ctrl/Cmd+W before any other handler.
    const onCloseKey = (event: KeyboardEvent) => {
      if (isComposing(event) || !(event.ctrlKey || event.metaKey) || event.altKey || event.key.toLowerCase() !== "w") return;
      event.preventDefault();
      event.stopPropagation();
      if (!event.repeat && !closing.current) live.current.requestClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || isComposing(event)) return;
      const l = live.current;
      // The close dialog is modal: the window's keys wait, and Escape closes it.
      if (l.closeDialog) {
        if (event.key === "Escape" && !l.busy) l.keepEditing();
        return;
      }
      // The text dialog keeps its keys; with the focus strayed from it, the window's wait too.
      if (l.textOpen || isTextField(event.target)) return;
      const escapeOnly = () => {
        if (event.key !== "Escape") return;
        event.preventDefault();
        l.closeAction();
      };
      if (l.scanning) return escapeOnly();
      if (lock.locked) return event.preventDefault();
      if (l.readOnly) return escapeOnly();
      const mod = event.ctrlKey || event.metaKey;
      if (event.key === "Escape") {
        event.preventDefault();
        return l.tool === "crop" ? l.cancelCrop() : l.closeAction();
      }
      if (event.key === "Enter") {
        const onButton = (event.target as HTMLElement | null)?.tagName === "BUTTON";
        if (event.repeat || onButton) return;
        event.preventDefault();
        return l.save();
      }
      if (mod && !event.altKey && event.key.toLowerCase() === "z") {
        event.preventDefault();
        return event.shiftKey ? l.redo() : l.undo();
      }
      if ((event.key === "Delete" || event.key === "Backspace") && !mod && !event.altKey) {
        if (l.tool === "crop") return;
        event.preventDefault();
        return l.deleteSelection();
      }
      if (!mod && !event.altKey && event.key.length === 1) {
        const next = keyTools[event.key.toLowerCase()];
        if (!next) return;
        event.preventDefault();
        l.chooseTool(next);
      }
    };
    const stopCloseKey = listen(window, { keydown: onCloseKey }, true);
    const stopKeys = listen(window, { keydown: onKey });
    return () => {
      stopCloseKey();
      stopKeys();
    };
  }, []);
}
