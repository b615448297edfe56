// What the overlay draws around the shown area: the clear area itself, the selection's frame,
// its eight handles, and its size label or the dimension inputs in place of it. Which of them
// exist is rendered; where they are (and the label's text) is written by `paintMarks`, after each
// render and between renders while a gesture moves the selection.
import { useLayoutEffect, useRef } from "preact/hooks";
import { handlePoint, HANDLES, sizeLabelBox, sizeLabelText, type Rect } from "../picture/geometry";
import { DimensionInputs } from "./DimensionInputs";
import { underway, type Gesture } from "./gestures";
import type { OverlayState } from "./state";

export interface MarksView {
  shown: Rect | null;
  selection: Rect | null;
  bounds: Rect;
  scale: number;
}

export interface SelectionMarksProps extends MarksView {
  live: boolean;
  state: OverlayState;
  // The OCR states of a recognition under way hide the handles and the size.
  ocrStarted: boolean;
  sizeControlsOpen: boolean;
  gesture: Gesture;
  busy: boolean;
  onApplyDimension(axis: "width" | "height", physical: number): void;
  painter?: { current: ((view: MarksView) => void) | null };
}

interface Elements {
  shown: HTMLDivElement | null;
  frame: HTMLDivElement | null;
  handles: Array<HTMLDivElement | null>;
  label: HTMLDivElement | null;
}

const place = (el: HTMLElement, r: Rect) => {
  el.style.left = `${r.x}px`;
  el.style.top = `${r.y}px`;
  el.style.width = `${r.width}px`;
  el.style.height = `${r.height}px`;
};

function paintMarks(els: Elements, { shown, selection, bounds, scale }: MarksView) {
  if (els.shown && shown) {
    place(els.shown, shown);
    if (selection) els.shown.dataset.selection = `${selection.x},${selection.y},${selection.width},${selection.height}`;
    else delete els.shown.dataset.selection;
  }
  if (!selection) return;
  if (els.frame) place(els.frame, selection);
  HANDLES.forEach((handle, i) => {
    const el = els.handles[i];
    if (!el) return;
    const at = handlePoint(handle, selection);
    el.style.left = `${at.x - 5}px`;
    el.style.top = `${at.y - 5}px`;
  });
  if (els.label) {
    const text = sizeLabelText(selection, scale);
    const box = sizeLabelBox(selection, text, bounds);
    if (els.label.textContent !== text) els.label.textContent = text;
    els.label.style.left = `${box.x}px`;
    els.label.style.top = `${box.y}px`;
    els.label.style.width = `${box.width}px`;
  }
}

export function SelectionMarks(p: SelectionMarksProps) {
  const { shown, selection, state } = p;
  const els = useRef<Elements>({ shown: null, frame: null, handles: [], label: null }).current;
  // Kept from the first render, so that Preact does not detach and attach them on every one.
  const refs = useRef({
    shown: (el: HTMLDivElement | null) => { els.shown = el; },
    frame: (el: HTMLDivElement | null) => { els.frame = el; },
    label: (el: HTMLDivElement | null) => { els.label = el; },
    handles: HANDLES.map((_, i) => (el: HTMLDivElement | null) => { els.handles[i] = el; }),
  }).current;
  useLayoutEffect(() => {
    paintMarks(els, p);
    if (p.painter) p.painter.current = (view) => paintMarks(els, view);
  });
  const framed = !!selection && state !== "annotating" && state !== "qr-result";
  return (
    <>
      {shown && <div ref={refs.shown} class={`vexo-overlay__shown${p.live ? "" : " vexo-overlay__shown--window"}`} />}
      {framed && <div ref={refs.frame} class="vexo-overlay__frame" />}
      {framed && !p.ocrStarted &&
        HANDLES.map((handle, i) => <div key={handle} ref={refs.handles[i]} class="vexo-overlay__handle" data-handle={handle} />)}
      {framed && selection && p.sizeControlsOpen && !p.ocrStarted && (
        <DimensionInputs
          selection={selection}
          bounds={p.bounds}
          scale={p.scale}
          editable={!underway(p.gesture) && !p.busy}
          onApply={p.onApplyDimension}
        />
      )}
      {selection && !p.sizeControlsOpen && state !== "annotating" && !p.ocrStarted && <div ref={refs.label} class="vexo-overlay__size" />}
    </>
  );
}
