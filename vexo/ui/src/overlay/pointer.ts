// The pointer on the overlay's background: presses, moves and releases make and adjust the
// selection (the rules are gestures.ts's), a double-click confirms, a right-click steps back.
import type { InteractionLock } from "../components/useInteractionLock";
import type { AnnotationCanvasApi } from "../annotation/AnnotationCanvas";
import { clampPoint, type Point, type Rect } from "./geometry";
import { confirmsOnDoubleClick, contextAction, hoveredAt, moveTo, NO_GESTURE, press, release, sameRect, SLOP, underway } from "./gestures";
import type { LoupeControl } from "./Loupe";
import { boundsOf, go, type Store } from "./model";
import { takesGestures } from "./state";

export interface PointerActions {
  makeSelection(rect: Rect): void;
  reselect(): void;
  confirm(): void;
  closeQr(): void;
  cancel(): void;
  annotation(): AnnotationCanvasApi | null;
  loupe: LoupeControl;
}

export function useSelectionPointer(store: Store, lock: InteractionLock, act: PointerActions) {
  const { m, update } = store;
  const pointOf = (event: PointerEvent | MouseEvent): Point => clampPoint({ x: event.clientX, y: event.clientY }, boundsOf(m.current));
  const onPointerDown = (event: PointerEvent) => {
    act.loupe.clear();
    if (event.button !== 0) return;
    const model = m.current;
    if (model.busy || model.state === "annotating") return;
    if (model.state === "ocr-result") {
      act.reselect();
      return;
    }
    model.press = { x: event.clientX, y: event.clientY };
    model.pressMoved = false;
    if (!takesGestures(model.state)) return;
    const p = pointOf(event);
    try {
      (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
    } catch {
      // a pointer the browser does not track (a synthetic one) cannot be captured
    }
    update((mm) => Object.assign(mm, press(mm.state, mm.selection, p)));
  };
  const onPointerMove = (event: PointerEvent) => {
    const model = m.current;
    if (model.press && Math.hypot(event.clientX - model.press.x, event.clientY - model.press.y) >= SLOP) model.pressMoved = true;
    if (event.buttons === 0 && event.target === event.currentTarget) act.loupe.request({ x: event.clientX, y: event.clientY });
    else act.loupe.clear();
    if (!takesGestures(model.state) || model.busy) return;
    const p = pointOf(event);
    if (!underway(model)) {
      const hovered = hoveredAt(p, model.mode, model.info?.windowRects ?? [], boundsOf(model));
      if (!sameRect(hovered, model.hovered)) update((mm) => (mm.hovered = hovered));
      return;
    }
    store.move((mm) => {
      const next = moveTo(mm, mm.selection, p, boundsOf(mm));
      Object.assign(mm, next.gesture);
      mm.selection = next.selection;
      mm.hovered = null;
    });
  };
  const onPointerUp = (event: PointerEvent) => {
    if (event.button !== 0) return;
    const model = m.current;
    if (!underway(model)) return;
    const chosen = release(model, pointOf(event), model.mode, model.info?.windowRects ?? [], boundsOf(model));
    update((mm) => Object.assign(mm, NO_GESTURE));
    if (chosen) act.makeSelection(chosen);
  };
  const onDblClick = (event: MouseEvent) => {
    const model = m.current;
    if (!lock.locked && confirmsOnDoubleClick(model.mode, model.state, model.selection, pointOf(event), model.pressMoved)) act.confirm();
  };
  const onContextMenu = (event: MouseEvent) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target?.closest("input, textarea, select, [contenteditable='true'], button, a, .vexo-hud")) return;
    event.preventDefault();
    if (lock.locked) return;
    const model = m.current;
    switch (contextAction(model.state, model.mode, model.selection)) {
      case "close-qr":
        return act.closeQr();
      case "leave-annotation": {
        const api = act.annotation();
        if (model.textEditing) api?.commitTextEditing();
        else if (!api?.cancelInteraction()) {
          api?.finishAppearanceAdjustment();
          api?.clearSelection();
          update((mm) => (mm.tool = "select"));
        }
        return;
      }
      case "drop-selection":
        return update((mm) => {
          mm.selection = null;
          go(mm, { kind: "drop-selection" });
        });
      case "cancel":
        return act.cancel();
    }
  };
  return { onPointerDown, onPointerMove, onPointerUp, onDblClick, onContextMenu };
}
