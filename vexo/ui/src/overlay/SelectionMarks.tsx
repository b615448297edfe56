// What the overlay draws around the shown area: the clear area itself, the selection's frame,
// its eight handles, and its size label or the dimension inputs in place of it.
import { handlePoint, HANDLES, sizeLabelBox, sizeLabelText, type Rect } from "./geometry";
import { DimensionInputs } from "./DimensionInputs";
import { underway, type Gesture } from "./gestures";
import type { OverlayState } from "./state";

export interface SelectionMarksProps {
  shown: Rect | null;
  live: boolean;
  selection: Rect | null;
  state: OverlayState;
  // The OCR states of a recognition under way hide the handles and the size.
  ocrStarted: boolean;
  sizeControlsOpen: boolean;
  gesture: Gesture;
  busy: boolean;
  bounds: Rect;
  scale: number;
  onApplyDimension(axis: "width" | "height", physical: number): void;
}

const place = (r: Rect) => ({ left: `${r.x}px`, top: `${r.y}px`, width: `${r.width}px`, height: `${r.height}px` });

export function SelectionMarks(p: SelectionMarksProps) {
  const { shown, selection, state } = p;
  const framed = !!selection && state !== "annotating" && state !== "qr-result";
  const labelText = selection ? sizeLabelText(selection, p.scale) : "";
  const labelBox = selection ? sizeLabelBox(selection, labelText, p.bounds) : null;
  return (
    <>
      {shown && (
        <div
          class={`vexo-overlay__shown${p.live ? "" : " vexo-overlay__shown--window"}`}
          data-selection={selection ? `${selection.x},${selection.y},${selection.width},${selection.height}` : undefined}
          style={place(shown)}
        />
      )}
      {framed && selection && <div class="vexo-overlay__frame" style={place(selection)} />}
      {framed && selection && !p.ocrStarted &&
        HANDLES.map((handle) => {
          const at = handlePoint(handle, selection);
          return <div key={handle} class="vexo-overlay__handle" data-handle={handle} style={{ left: `${at.x - 5}px`, top: `${at.y - 5}px` }} />;
        })}
      {framed && selection && p.sizeControlsOpen && !p.ocrStarted && (
        <DimensionInputs
          selection={selection}
          bounds={p.bounds}
          scale={p.scale}
          editable={!underway(p.gesture) && !p.busy}
          onApply={p.onApplyDimension}
        />
      )}
      {labelBox && !p.sizeControlsOpen && state !== "annotating" && !p.ocrStarted && (
        <div class="vexo-overlay__size" style={{ left: `${labelBox.x}px`, top: `${labelBox.y}px`, width: `${labelBox.width}px` }}>{labelText}</div>
      )}
    </>
  );
}
