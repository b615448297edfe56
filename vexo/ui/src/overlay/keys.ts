// The overlay's keys, listened for on the window: Escape in the capture phase (before the panels'
// own handlers), every other key bubbling, in the order the overlay gives them meaning.
import { useEffect, useRef } from "preact/hooks";
import { listen } from "../components/listen";
import type { InteractionLock } from "../components/useInteractionLock";
import type { AnnotationCanvasApi } from "../annotation/AnnotationCanvas";
import { toolForKey } from "../annotation/Toolbar";
import type { AnnotationTool } from "../annotation/model";
import { isLargeEnough } from "../picture/geometry";
import type { LoupeControl } from "./loupe-sample";
import { inEditable, IS_APPLE, type Store } from "./model";
import { afterEarlierPresses } from "./input-order";

export interface KeyActions {
  closeQr(): void;
  cancel(): void;
  confirm(): void;
  startRecording(): void;
  startOcr(): void;
  recognizeLocally(): void;
  // `at`: the time of the key that chose it.
  chooseTool(tool: AnnotationTool, at?: number): void;
  annotation(): AnnotationCanvasApi | null;
  loupe: LoupeControl;
}

const isEnter = (event: KeyboardEvent) => (event.key === "Enter" || event.key === "Return") && !event.repeat;

export function useOverlayKeys({ m }: Store, lock: InteractionLock, actions: KeyActions) {
  const latest = useRef(actions);
  latest.current = actions;
  useEffect(() => {
    const onEscape = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.isComposing) return;
      // The QR results and the consent panel are dialogs of the overlay itself: Escape is its own.
      const own = m.current.state === "qr-result" || m.current.state === "ocr-consent";
      if (!own && inEditable(event.target)) return;
      // The toolbar's move handles end their own drags with Escape, an open choice menu closes.
      if (m.current.toolbarDragging || (event.target instanceof Element && event.target.closest("[data-move-handle]"))) return;
      if (document.querySelector('.vexo-choice-trigger[aria-expanded="true"]')) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (lock.locked) return;
      const act = latest.current;
      if (m.current.state === "qr-result") act.closeQr();
      else if (m.current.state === "annotating" && m.current.textEditing) act.annotation()?.cancelTextEditing();
      else act.cancel();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.isComposing) return;
      if (lock.locked) {
        event.preventDefault();
        return;
      }
      const act = latest.current;
      const { state, mode, selection } = m.current;
      if (state === "qr-result" || state === "ocr-result" || event.defaultPrevented || inEditable(event.target)) return;
      if (act.loupe.copy(event)) return;
      // What acts on the marks waits for the strokes made before the key (input-order.ts); the
      // lock may be taken meanwhile.
      const later = (run: () => void) => afterEarlierPresses(() => lock.locked || run());
      const mod = IS_APPLE ? event.metaKey : event.ctrlKey;
      if ((event.key === "Delete" || event.key === "Backspace") && !mod && !event.altKey) {
        if (state === "annotating") {
          event.preventDefault();
          later(() => act.annotation()?.deleteSelection());
        }
        return;
      }
      if (mod && !event.altKey && event.key.toLowerCase() === "z") {
        event.preventDefault();
        const redo = event.shiftKey;
        later(() => (redo ? act.annotation()?.redo() : act.annotation()?.undo()));
        return;
      }
      if (mod && event.key.toLowerCase() === "c") {
        event.preventDefault();
        if (state === "annotating") later(() => act.confirm());
        return;
      }
      if (isEnter(event) && state === "ocr-consent") {
        act.recognizeLocally();
        return;
      }
      if (isEnter(event)) {
        const focus = document.activeElement;
        if (focus && focus.closest("button, a, select, input")) return;
        if (state === "record-options" && selection) {
          event.preventDefault();
          act.startRecording();
          return;
        }
        if (state === "annotating" || (state === "selecting" && selection && isLargeEnough(selection) && mode === "screenshot")) later(() => act.confirm());
        else if (state === "selecting" && mode === "ocr") act.startOcr();
        return;
      }
      const tool = !mod && !event.altKey && state !== "mode-select" && mode === "screenshot" ? toolForKey(event.code) : null;
      if (tool && selection) {
        event.preventDefault();
        act.chooseTool(tool, event.timeStamp);
      }
    };
    const stopEscape = listen(window, { keydown: onEscape }, true);
    const stopKeys = listen(window, { keydown: onKey, blur: () => latest.current.loupe.clear() });
    return () => {
      stopEscape();
      stopKeys();
    };
  }, []);
}
