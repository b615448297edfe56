// The screenshot editor's crop: the selection in canvas units, its own undo history (one step per
// drag), and the pointer gestures over the picture that draw, move and resize it.
import { useRef, useState } from "preact/hooks";
import type { Rect } from "../annotation/geometry";
import type { AnnotationDocument } from "../annotation/model";
import {
  type CropGesture, type CropHistory, CROP_HANDLE_REACH, applyCropGesture, cropGestureAt, cropMinimum, recordCropChange, redoCrop, undoCrop,
} from "./editor-rules";

interface CropDrag {
  pointer: number;
  gesture: CropGesture;
  from: { x: number; y: number };
  start: Rect | null;
  last: Rect | null;
}

const NO_HISTORY: CropHistory = { undo: [], redo: [] };

export interface EditorCropInput {
  doc: AnnotationDocument | null;
  // Whether the crop tool takes the pointer now.
  active: boolean;
  // The picture's width on screen, for the handles' reach in canvas units.
  shownWidth: number;
  picture: { current: HTMLElement | null };
}

export function useEditorCrop({ doc, active, shownWidth, picture }: EditorCropInput) {
  const [crop, setCrop] = useState<Rect | null>(null);
  const [history, setHistory] = useState<CropHistory>(NO_HISTORY);
  const drag = useRef<CropDrag | null>(null);

  const toCanvas = (event: PointerEvent) => {
    const box = picture.current!.getBoundingClientRect();
    return { x: ((event.clientX - box.left) * doc!.canvas.width) / box.width, y: ((event.clientY - box.top) * doc!.canvas.height) / box.height };
  };

  const down = (event: PointerEvent) => {
    if (!active || !doc || event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    const point = toCanvas(event);
    const reach = (CROP_HANDLE_REACH * doc.canvas.width) / Math.max(1, shownWidth);
    drag.current = { pointer: event.pointerId, gesture: cropGestureAt(crop, point, reach), from: point, start: crop, last: crop };
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
  };

  const move = (event: PointerEvent) => {
    const d = drag.current;
    if (!d || d.pointer !== event.pointerId || !doc) return;
    const next = applyCropGesture(d.gesture, d.start, d.from, toCanvas(event), doc.canvas, cropMinimum(doc));
    // A rectangle under the minimum is not taken: the selection stays as it was at the press.
    d.last = next ?? d.start;
    setCrop(d.last);
  };

  const end = (event: PointerEvent) => {
    const d = drag.current;
    if (!d || d.pointer !== event.pointerId) return;
    drag.current = null;
    setHistory((h) => recordCropChange(h, d.start, d.last));
  };

  const step = (redo: boolean) => {
    const next = (redo ? redoCrop : undoCrop)(history, crop);
    if (!next) return;
    setCrop(next.selection);
    setHistory(next.history);
  };

  return {
    crop,
    history,
    // The crop tool starts with the whole picture selected.
    begin: () => {
      if (!crop && doc) setCrop({ x: 0, y: 0, width: doc.canvas.width, height: doc.canvas.height });
    },
    // No crop, and no steps to take back.
    clear: () => {
      setCrop(null);
      setHistory(NO_HISTORY);
    },
    step,
    handlers: { down, move, end },
  };
}
