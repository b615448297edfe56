// The pointer on the overlay's background: presses, moves and releases make and adjust the
// selection (the rules are gestures.ts's), a double-click confirms, a right-click steps back. A
// press made on the frozen screen before this page had the pointer goes on here (carryPress).
import { useLayoutEffect, useRef } from "preact/hooks";
import { listen } from "../ipc";
import type { InteractionLock } from "../components/useInteractionLock";
import type { AnnotationCanvasApi } from "../annotation/AnnotationCanvas";
import { clampPoint, type Point, type Rect } from "../picture/geometry";
import { confirmsOnDoubleClick, contextAction, hoveredAt, moveTo, NO_GESTURE, press, release, sameRect, SLOP, underway } from "./gestures";
import type { LoupeControl } from "./loupe-sample";
import { devicePositionOf, handsDevicePositions, noteDevicePress, setDeviceScale, type PointerEventLike } from "./device-pointer";
import { boundsOf, go, scaleOf, type Model, type Store } from "./model";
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

// The core's word of a press of the main button made on the frozen screen shown before this page
// (display units): still held, or let go at (releasedX, releasedY); the same in device pixels
// (deviceX, deviceY, releasedDeviceX, releasedDeviceY) where the core has them.
export const CARRIED_PRESS_EVENT = "overlay-cover-press";
export interface CarriedPress {
  x: number;
  y: number;
  held: boolean;
  releasedX?: number;
  releasedY?: number;
  deviceX?: number;
  deviceY?: number;
  releasedDeviceX?: number;
  releasedDeviceY?: number;
}

const carriedPressOf = (payload: unknown): CarriedPress | null => {
  const p = payload as Partial<CarriedPress> | null;
  if (!p || typeof p !== "object" || !Number.isFinite(p.x) || !Number.isFinite(p.y) || typeof p.held !== "boolean") return null;
  if (!p.held && (!Number.isFinite(p.releasedX) || !Number.isFinite(p.releasedY))) return null;
  return p as CarriedPress;
};

// The pixels a drag's ends name, per display unit: device pixels once the core hands their
// positions, else whole display units (a drag then holds the whole unit under each end).
export const gridOf = (model: Model): number => (handsDevicePositions() ? scaleOf(model) : 1);

// Where an event points, in display units: its device position when the core handed one, else
// the event's own.
export function eventPoint(event: PointerEventLike, model: Model): Point {
  const device = devicePositionOf(event, scaleOf(model));
  if (!device) return { x: event.clientX, y: event.clientY };
  const s = scaleOf(model);
  return { x: device[0] / s, y: device[1] / s };
}

// A carried press's point (and its release's), in device pixels when the core gave them.
function carriedPoints(pressed: CarriedPress, scale: number): { at: Point; released: Point | null } {
  const device = Number.isFinite(pressed.deviceX) && Number.isFinite(pressed.deviceY);
  if (device) noteDevicePress();
  const at = device ? { x: pressed.deviceX! / scale, y: pressed.deviceY! / scale } : { x: pressed.x, y: pressed.y };
  if (pressed.held) return { at, released: null };
  const releasedDevice = Number.isFinite(pressed.releasedDeviceX) && Number.isFinite(pressed.releasedDeviceY);
  const released = releasedDevice
    ? { x: pressed.releasedDeviceX! / scale, y: pressed.releasedDeviceY! / scale }
    : { x: pressed.releasedX!, y: pressed.releasedY! };
  return { at, released };
}

export function useSelectionPointer(store: Store, lock: InteractionLock, act: PointerActions) {
  const { m, update } = store;
  // Events are paired with their device positions from the moment the capture's scale is known.
  setDeviceScale(m.current.info ? scaleOf(m.current) : 0);
  const pointOf = (event: PointerEvent | MouseEvent): Point => clampPoint(eventPoint(event, m.current), boundsOf(m.current));
  // A gesture begun by a press this page never saw (its release may have gone elsewhere): where the
  // pointer last was in it, null otherwise.
  const carried = useRef<Point | null>(null);
  // A press at client point `at`: false when the overlay takes no gesture now.
  const begin = (at: Point): boolean => {
    const model = m.current;
    if (model.busy || model.state === "annotating") return false;
    if (model.state === "ocr-result") {
      act.reselect();
      return false;
    }
    model.press = at;
    model.pressMoved = false;
    if (!takesGestures(model.state)) return false;
    const p = clampPoint(at, boundsOf(model));
    update((mm) => Object.assign(mm, press(mm.state, mm.selection, p)));
    return true;
  };
  const end = (at: Point) => {
    carried.current = null;
    const model = m.current;
    if (!underway(model)) return;
    const chosen = release(model, clampPoint(at, boundsOf(model)), model.mode, model.info?.windowRects ?? [], boundsOf(model), gridOf(model));
    update((mm) => Object.assign(mm, NO_GESTURE));
    if (chosen) act.makeSelection(chosen);
  };
  const carryPress = (pressed: CarriedPress) => {
    if (underway(m.current)) return;
    act.loupe.clear();
    const { at, released } = carriedPoints(pressed, scaleOf(m.current));
    if (!begin(at)) return;
    carried.current = at;
    if (released) end(released);
  };
  const latestCarry = useRef(carryPress);
  latestCarry.current = carryPress;
  useLayoutEffect(() => {
    let live = true;
    let stop: (() => void) | null = null;
    listen(CARRIED_PRESS_EVENT, (payload) => {
      const pressed = carriedPressOf(payload);
      if (pressed) latestCarry.current(pressed);
    }).then(
      (unlisten) => (live ? (stop = unlisten) : unlisten()),
      () => {},
    );
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  const onPointerDown = (event: PointerEvent) => {
    act.loupe.clear();
    if (event.button !== 0) return;
    carried.current = null;
    if (!begin(eventPoint(event, m.current))) return;
    try {
      (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
    } catch {
      // a pointer the browser does not track (a synthetic one) cannot be captured
    }
  };
  const onPointerMove = (event: PointerEvent) => {
    const model = m.current;
    // A carried gesture's button let go unseen: it ends where the pointer has moved to. The engine
    // also sends a move without buttons where the pointer stands when the overlay takes it, which
    // is no release (the press would end as a click there).
    const from = carried.current;
    if (from && (event.buttons & 1) === 0) {
      if (Math.abs(event.clientX - from.x) < 1 && Math.abs(event.clientY - from.y) < 1) return;
      return end(pointOf(event));
    }
    if (from) carried.current = { x: event.clientX, y: event.clientY };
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
      const next = moveTo(mm, mm.selection, p, boundsOf(mm), gridOf(mm));
      Object.assign(mm, next.gesture);
      mm.selection = next.selection;
      mm.hovered = null;
    });
  };
  const onPointerUp = (event: PointerEvent) => {
    if (event.button === 0) end(pointOf(event));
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
