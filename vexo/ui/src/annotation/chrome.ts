// The canvas's chrome over the marks, in view pixels: the mosaic brush's ring and the selected
// mark's frame and handles.
import { type Point, type Size, growRect } from "./geometry";
import { markBounds, markHandles } from "./marks";
import type { AnnotationMark } from "./model";

export interface Chrome {
  view: Size;
  canvas: Size;
  brush: Point | null;
  brushDiameter: number;
  selected: AnnotationMark | null;
}

export function drawChrome(ctx: CanvasRenderingContext2D, { view, canvas, brush, brushDiameter, selected: sel }: Chrome): void {
  const toView = (q: Point) => ({ x: (q.x * view.width) / canvas.width, y: (q.y * view.height) / canvas.height });
  if (brush) {
    const c = toView(brush);
    const rx = (brushDiameter / 2) * (view.width / canvas.width), ry = (brushDiameter / 2) * (view.height / canvas.height);
    for (const [w, color] of [[3, "rgba(0, 0, 0, 0.72)"], [1.5, "rgba(255, 255, 255, 0.95)"]] as const) {
      ctx.beginPath();
      ctx.ellipse(c.x, c.y, rx, ry, 0, 0, Math.PI * 2);
      ctx.lineWidth = w;
      ctx.strokeStyle = color;
      ctx.stroke();
    }
  }
  if (sel) {
    if (sel.kind !== "callout" && sel.kind !== "line" && sel.kind !== "arrow") {
      const b = markBounds(sel);
      const a = toView({ x: b.x, y: b.y }), z = toView({ x: b.x + b.width, y: b.y + b.height });
      const frame = growRect({ x: a.x, y: a.y, width: z.x - a.x, height: z.y - a.y }, 5);
      ctx.setLineDash([4, 3]);
      for (const [w, color] of [[1.5, "rgba(255, 255, 255, 0.96)"], [1, "#050505"]] as const) {
        ctx.beginPath();
        ctx.roundRect(frame.x, frame.y, frame.width, frame.height, 6);
        ctx.lineWidth = w;
        ctx.strokeStyle = color;
        ctx.stroke();
      }
      ctx.setLineDash([]);
    }
    for (const { at } of markHandles(sel)) {
      const v = toView(at);
      ctx.beginPath();
      ctx.arc(v.x, v.y, 5, 0, Math.PI * 2);
      ctx.fillStyle = "#ffffff";
      ctx.fill();
      ctx.beginPath();
      ctx.arc(v.x, v.y, 3, 0, Math.PI * 2);
      ctx.fillStyle = "#050505";
      ctx.fill();
    }
  }
}
