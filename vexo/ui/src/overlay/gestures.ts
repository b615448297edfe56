// The selection's pointer gestures on the overlay's background, as plain functions of the gesture
// record: a press starts a drag, a resize by a handle or a move; each move gives the new
// selection; the release says which region, if any, was chosen. Points are display units,
// already clamped into the bounds; `scale` is device pixels per display unit.
import {
  contains, handleAt, isLargeEnough, moveRect, resizeRect, selectionFromPoints, windowAt, type Handle, type Point, type Rect,
} from "../picture/geometry";
import type { Mode, OverlayState } from "./state";

// A click moves less than this; a handle is taken within HANDLE_REACH.
export const SLOP = 3;
export const HANDLE_REACH = 10;
const MIN_RESIZE = 16;

export interface Gesture {
  drag: { start: Point; current: Point; moved: boolean } | null;
  resize: Handle | null;
  move: { start: Point; original: Rect } | null;
}

export const NO_GESTURE: Gesture = { drag: null, resize: null, move: null };

export const underway = (g: Gesture) => !!(g.drag || g.resize || g.move);

const far = (a: Point, b: Point) => Math.hypot(b.x - a.x, b.y - a.y) >= SLOP;

// What a press at `p` starts: a selection is adjusted by its handles and its inside while it can
// be (in "selecting" and "record-options"); anywhere else a new drag begins.
export function press(state: OverlayState, selection: Rect | null, p: Point): Gesture {
  if ((state === "selecting" || state === "record-options") && selection) {
    const handle = handleAt(p, selection, HANDLE_REACH);
    if (handle) return { drag: { start: p, current: p, moved: false }, resize: handle, move: null };
    if (contains(selection, p)) return { drag: null, resize: null, move: { start: p, original: selection } };
  }
  return { drag: { start: p, current: p, moved: false }, resize: null, move: null };
}

// A move while a gesture is under way: the gesture and the selection after it. A drag replaces the
// selection once it has gone SLOP from its start; closer than that only its point follows.
export function moveTo(g: Gesture, selection: Rect | null, p: Point, bounds: Rect, scale = 1): { gesture: Gesture; selection: Rect | null } {
  if (g.resize && selection) return { gesture: g, selection: resizeRect(selection, g.resize, p, bounds, MIN_RESIZE) };
  if (g.move) return { gesture: g, selection: moveRect(g.move.original, p.x - g.move.start.x, p.y - g.move.start.y, bounds) };
  if (!g.drag) return { gesture: g, selection };
  const moved = g.drag.moved || far(g.drag.start, p);
  return {
    gesture: { ...g, drag: { start: g.drag.start, current: p, moved } },
    selection: moved ? selectionFromPoints(g.drag.start, p, bounds, scale) : selection,
  };
}

// The region a release at `p` chooses: a click (a drag shorter than SLOP) takes the window under
// it (never in OCR mode), a longer drag its rectangle once it is at least 3 x 3. Resizes and moves
// choose nothing: they changed the selection as they went.
export function release(g: Gesture, p: Point, mode: Mode, windows: readonly Rect[], bounds: Rect, scale = 1): Rect | null {
  if (g.resize || g.move || !g.drag) return null;
  if (!g.drag.moved && !far(g.drag.start, p)) return mode === "ocr" ? null : windowAt(p, windows, bounds);
  const rect = selectionFromPoints(g.drag.start, p, bounds, scale);
  return isLargeEnough(rect) ? rect : null;
}

// The window shown under a pointer that holds no gesture.
export const hoveredAt = (p: Point, mode: Mode, windows: readonly Rect[], bounds: Rect): Rect | null =>
  mode === "ocr" ? null : windowAt(p, windows, bounds);

export const sameRect = (a: Rect | null, b: Rect | null) =>
  a === b || (!!a && !!b && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height);

// The rectangle the overlay leaves clear: the selection, else a drag that has moved, else the
// hovered window; `live` when it is a chosen or dragged region.
export function shownArea(selection: Rect | null, g: Gesture, hovered: Rect | null, bounds: Rect, scale = 1): { rect: Rect | null; live: boolean } {
  const live = selection ?? (g.drag?.moved ? selectionFromPoints(g.drag.start, g.drag.current, bounds, scale) : null);
  return { rect: live ?? hovered, live: !!live };
}

// A double-click confirms a screenshot's selection from its inside (not a handle), when the press
// before it did not move.
export function confirmsOnDoubleClick(mode: Mode, state: OverlayState, selection: Rect | null, p: Point, pressMoved: boolean): boolean {
  if (mode !== "screenshot" || state !== "selecting" || pressMoved || !selection) return false;
  return contains(selection, p) && !handleAt(p, selection, HANDLE_REACH);
}

// What a right-click on the background does.
export type ContextAction = "close-qr" | "leave-annotation" | "drop-selection" | "cancel";

export function contextAction(state: OverlayState, mode: Mode, selection: Rect | null): ContextAction {
  if (state === "qr-result") return "close-qr";
  if (state === "annotating") return "leave-annotation";
  if (mode === "screenshot" && state === "selecting" && selection) return "drop-selection";
  return "cancel";
}
