// The buttons on the dots of the labels: a click points the label the other way. A dot covered by
// a later mark, or of the label being edited, has none.
import type { Size } from "./geometry";
import { type Tolerance, labelBubble, topmostAt } from "./marks";
import type { AnnotationMark, TextMark } from "./model";
import { translate } from "../i18n";

export interface LabelDotsProps {
  marks: readonly AnnotationMark[];
  editedId: number | null;
  canvas: Size;
  view: Size;
  tol: Tolerance;
  onFlip(label: TextMark): void;
}

export function LabelDots({ marks, editedId, canvas, view, tol, onFlip }: LabelDotsProps) {
  const kx = view.width / canvas.width, ky = view.height / canvas.height;
  return (
    <>
      {marks.flatMap((m, i) => {
        if (m.kind !== "text" || !m.labelDirection || editedId === m.id) return [];
        const dot = labelBubble(m).dot;
        if (marks.slice(i + 1).some((later) => topmostAt([later], dot, tol) >= 0)) return [];
        const size = Math.max(22, 2 * 0.22 * m.fontSize * kx);
        return [(
          <button
            type="button"
            key={m.id}
            class="vexo-label-dot"
            title={translate(m.labelDirection === "left" ? "Point label right" : "Point label left")}
            style={{
              position: "absolute", left: `${dot.x * kx - size / 2}px`, top: `${dot.y * ky - size / 2}px`, width: `${size}px`, height: `${size}px`,
              borderRadius: "50%", border: "none", padding: 0, background: "transparent", cursor: "pointer",
            }}
            onPointerDown={(event) => event.stopPropagation()}
            onKeyDown={(event) => event.stopPropagation()}
            onDblClick={(event) => event.stopPropagation()}
            onClick={(event) => {
              event.stopPropagation();
              onFlip(m);
            }}
          />
        )];
      })}
    </>
  );
}
