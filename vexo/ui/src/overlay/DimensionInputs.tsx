// The selection's exact size, typed in physical pixels: a width and a height pill that replace the
// size label while the size controls are open.
import { useRef, useState } from "preact/hooks";
import { translate } from "../i18n";
import { isComposing } from "../components/text-composition";
import { parseDimension, placeDimensionPills, type Rect } from "../picture/geometry";

type Axis = "width" | "height";

export interface DimensionInputsProps {
  selection: Rect;
  bounds: Rect;
  scale: number;
  // Input is taken only while nothing else changes the selection.
  editable: boolean;
  onApply(axis: Axis, physical: number): void;
}

const LABELS: Record<Axis, string> = { width: "Width (px)", height: "Height (px)" };

export function DimensionInputs(props: DimensionInputsProps) {
  const pills = placeDimensionPills(props.selection, props.bounds, props.scale);
  return (
    <>
      {(["width", "height"] as const).map((axis) => (
        <DimensionField key={axis} axis={axis} box={pills[axis]} shown={Math.round(props.selection[axis] * props.scale)}
          editable={props.editable} onApply={(value) => props.onApply(axis, value)} />
      ))}
    </>
  );
}

function DimensionField({ axis, box, shown, editable, onApply }: {
  axis: Axis; box: Rect; shown: number; editable: boolean; onApply(value: number): void;
}) {
  const [buffer, setBuffer] = useState<string | null>(null);
  // Escape and Enter leave the field; the blur that follows must not apply again.
  const skipBlur = useRef(false);
  const apply = (text: string) => {
    const value = parseDimension(text);
    if (value !== null) onApply(value);
  };
  const stop = (event: Event) => event.stopPropagation();
  return (
    <div
      class="vexo-hud vexo-overlay__dimension"
      data-axis={axis}
      style={{ left: `${box.x}px`, top: `${box.y}px`, width: `${box.width}px`, height: `${box.height}px`, pointerEvents: editable ? "auto" : "none" }}
      onPointerDown={stop}
      onPointerMove={stop}
      onPointerUp={stop}
      onDblClick={stop}
      onContextMenu={stop}
    >
      <input
        type="text"
        inputMode="numeric"
        aria-label={translate(LABELS[axis])}
        title={translate(LABELS[axis])}
        readOnly={!editable}
        tabIndex={editable ? 0 : -1}
        value={buffer ?? String(shown)}
        onFocus={(event) => {
          setBuffer(String(shown));
          (event.currentTarget as HTMLInputElement).select();
        }}
        onInput={(event) => setBuffer((event.currentTarget as HTMLInputElement).value)}
        onBlur={() => {
          if (!skipBlur.current && buffer !== null) apply(buffer);
          skipBlur.current = false;
          setBuffer(null);
        }}
        onKeyDown={(event) => {
          event.stopPropagation();
          if (isComposing(event)) return;
          const field = event.currentTarget as HTMLInputElement;
          if (event.key === "Enter") {
            event.preventDefault();
            apply(buffer ?? "");
            skipBlur.current = true;
            field.blur();
          } else if (event.key === "Escape") {
            event.preventDefault();
            skipBlur.current = true;
            field.blur();
          } else if (event.key === "ArrowUp" || event.key === "ArrowDown") {
            event.preventDefault();
            const step = (event.key === "ArrowUp" ? 1 : -1) * (event.shiftKey ? 10 : 1);
            const next = Math.max(1, (parseDimension(buffer ?? "") ?? shown) + step);
            // The field then shows the size the selection took.
            setBuffer(null);
            onApply(next);
          }
        }}
      />
    </div>
  );
}
