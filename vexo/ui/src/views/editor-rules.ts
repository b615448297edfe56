// The screenshot editor's rules that need no page: the crop tool's gestures and history, the
// effective crop in source pixels, and whether the window holds unsaved changes.
import type { Rect, Size } from "../annotation/geometry";
import type { AnnotationDocument, AnnotationMark } from "../annotation/model";
import { cropToPixels, isWholePicture } from "../annotation/document";

export const CROP_HISTORY_LIMIT = 100;
export const CROP_HANDLE_REACH = 9;
export const CROP_MIN_SOURCE_PIXELS = 8;

export type CropHandle = "topLeft" | "top" | "topRight" | "right" | "bottomRight" | "bottom" | "bottomLeft" | "left";
export type CropGesture = "move" | "draw" | CropHandle;

export interface PixelRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The smallest crop in canvas units: 8 source pixels each way.
export function cropMinimum(doc: Pick<AnnotationDocument, "canvas" | "sourcePixels">): Size {
  return {
    width: (CROP_MIN_SOURCE_PIXELS * doc.canvas.width) / doc.sourcePixels.width,
    height: (CROP_MIN_SOURCE_PIXELS * doc.canvas.height) / doc.sourcePixels.height,
  };
}

// What a press at `point` (canvas units) does: a handle within `reach` canvas units, a move
// inside the selection, otherwise a new rectangle.
export function cropGestureAt(selection: Rect | null, point: { x: number; y: number }, reach: number): CropGesture {
  if (selection) {
    const { x, y, width: w, height: h } = selection;
    const handles: Array<[CropHandle, number, number]> = [
      ["topLeft", x, y], ["top", x + w / 2, y], ["topRight", x + w, y], ["right", x + w, y + h / 2],
      ["bottomRight", x + w, y + h], ["bottom", x + w / 2, y + h], ["bottomLeft", x, y + h], ["left", x, y + h / 2],
    ];
    let best: [CropHandle, number] | null = null;
    for (const [name, hx, hy] of handles) {
      const d = Math.hypot(point.x - hx, point.y - hy);
      if (d <= reach && (!best || d < best[1])) best = [name, d];
    }
    if (best) return best[0];
    if (point.x >= x && point.x <= x + w && point.y >= y && point.y <= y + h) return "move";
  }
  return "draw";
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

// The rectangle a gesture makes, or null when it would be smaller than `min` either way.
export function applyCropGesture(
  gesture: CropGesture,
  start: Rect | null,
  from: { x: number; y: number },
  to: { x: number; y: number },
  canvas: Size,
  min: Size,
): Rect | null {
  const p = { x: clamp(to.x, 0, canvas.width), y: clamp(to.y, 0, canvas.height) };
  let next: Rect;
  if (gesture === "draw" || !start) {
    const a = { x: clamp(from.x, 0, canvas.width), y: clamp(from.y, 0, canvas.height) };
    next = { x: Math.min(a.x, p.x), y: Math.min(a.y, p.y), width: Math.abs(p.x - a.x), height: Math.abs(p.y - a.y) };
  } else if (gesture === "move") {
    const dx = clamp(to.x - from.x, -start.x, canvas.width - start.x - start.width);
    const dy = clamp(to.y - from.y, -start.y, canvas.height - start.y - start.height);
    return { ...start, x: start.x + dx, y: start.y + dy };
  } else {
    // The dragged edges follow the pointer, never nearer the opposite edge than the minimum.
    const gap = Math.max(min.width, min.height);
    let left = start.x, top = start.y, right = start.x + start.width, bottom = start.y + start.height;
    if (gesture === "left" || gesture === "topLeft" || gesture === "bottomLeft") left = clamp(p.x, 0, right - gap);
    if (gesture === "right" || gesture === "topRight" || gesture === "bottomRight") right = clamp(p.x, left + gap, canvas.width);
    if (gesture === "top" || gesture === "topLeft" || gesture === "topRight") top = clamp(p.y, 0, bottom - gap);
    if (gesture === "bottom" || gesture === "bottomLeft" || gesture === "bottomRight") bottom = clamp(p.y, top + gap, canvas.height);
    next = { x: left, y: top, width: right - left, height: bottom - top };
  }
  if (next.width < min.width - 1e-9 || next.height < min.height - 1e-9) return null;
  return next;
}

export interface CropHistory {
  undo: Rect[];
  redo: Rect[];
}

const sameRect = (a: Rect | null, b: Rect | null) =>
  a === b || (!!a && !!b && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height);

// After a gesture: the rectangle at the press goes on the undo list when the gesture changed it.
export function recordCropChange(history: CropHistory, before: Rect | null, after: Rect | null): CropHistory {
  if (sameRect(before, after) || !before) return history;
  return { undo: [...history.undo, before].slice(-CROP_HISTORY_LIMIT), redo: [] };
}

export function undoCrop(history: CropHistory, current: Rect | null): { history: CropHistory; selection: Rect | null } | null {
  if (!current || history.undo.length === 0) return null;
  const undo = history.undo.slice(0, -1);
  return { history: { undo, redo: [...history.redo, current].slice(-CROP_HISTORY_LIMIT) }, selection: history.undo.at(-1)! };
}

export function redoCrop(history: CropHistory, current: Rect | null): { history: CropHistory; selection: Rect | null } | null {
  if (!current || history.redo.length === 0) return null;
  const redo = history.redo.slice(0, -1);
  return { history: { undo: [...history.undo, current].slice(-CROP_HISTORY_LIMIT), redo }, selection: history.redo.at(-1)! };
}

// The crop in source pixels, none when there is no selection or it covers the whole picture.
export function effectiveCrop(selection: Rect | null, doc: Pick<AnnotationDocument, "canvas" | "sourcePixels"> | null): PixelRect | null {
  if (!selection || !doc) return null;
  const pixels = cropToPixels(selection, doc);
  return isWholePicture(pixels, doc.sourcePixels) ? null : pixels;
}

export interface EditorBaseline {
  marks: readonly AnnotationMark[];
  crop: PixelRect | null;
}

export interface EditorTextDraft {
  mark: AnnotationMark | null;
  previousId: number;
  editing: boolean;
}

const DRAFT_KEYS: Record<string, readonly string[]> = {
  watermark: ["text", "color", "fontSize", "opacity", "rotation", "mode", "spacing"],
  callout: ["text", "color", "fontSize", "number", "size", "style"],
  text: ["text", "color", "background", "fontSize", "labelDirection"],
};

// Whether the text being typed would change the marks once committed.
export function draftDiffers(draft: EditorTextDraft | null, marks: readonly AnnotationMark[]): boolean {
  if (!draft || !draft.editing) return false;
  const before = marks.find((m) => m.id === draft.previousId);
  if (!draft.mark) return before !== undefined;
  if (!before || before.kind !== draft.mark.kind) return true;
  const a = draft.mark as unknown as Record<string, unknown>, b = before as unknown as Record<string, unknown>;
  return (DRAFT_KEYS[draft.mark.kind] ?? []).some((key) => JSON.stringify(a[key]) !== JSON.stringify(b[key]));
}

export function hasUnsavedChanges(
  readOnly: boolean, marks: readonly AnnotationMark[], crop: PixelRect | null, baseline: EditorBaseline, draft: EditorTextDraft | null = null,
): boolean {
  if (readOnly) return false;
  return JSON.stringify(marks) !== JSON.stringify(baseline.marks) || JSON.stringify(crop) !== JSON.stringify(baseline.crop) ||
    draftDiffers(draft, marks);
}
