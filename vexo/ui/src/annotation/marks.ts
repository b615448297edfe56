// Geometry of marks: bounds, label-bubble shape, hit-testing and handles, in canvas units.
import {
  type Handle, type Point, type Rect, contains, distanceToPolyline, distanceToSegment, growRect, handleAt,
  handlePosition, nearestPointInRect, normalizeRect, pointsBounds, unionRect,
} from "./geometry";
import { type AnnotationMark, type CalloutMark, type TextMark, type WatermarkMark, isBlank } from "./model";

// Canvas units per view pixel on each axis, so that hit distances stay constant on screen.
export interface Tolerance {
  tx: number;
  ty: number;
  radial: number;
}

export function tolerance(canvas: { width: number; height: number }, view: { width: number; height: number }): Tolerance {
  const tx = view.width > 0 ? canvas.width / view.width : 1;
  const ty = view.height > 0 ? canvas.height / view.height : 1;
  return { tx, ty, radial: Math.max(tx, ty) };
}

export function watermarkBounds(mark: Pick<WatermarkMark, "rect" | "rotation">): Rect {
  const r = mark.rect;
  const theta = (mark.rotation * Math.PI) / 180;
  const c = Math.abs(Math.cos(theta)), s = Math.abs(Math.sin(theta));
  const width = r.width * c + r.height * s;
  const height = r.width * s + r.height * c;
  const cx = r.x + r.width / 2, cy = r.y + r.height / 2;
  return { x: cx - width / 2, y: cy - height / 2, width, height };
}

export interface LabelBubble {
  body: Rect;
  dot: Point;
  dotRadius: number;
  tail: number;
  gap: number;
  bounds: Rect;
}

export function labelBubble(mark: Pick<TextMark, "rect" | "fontSize" | "labelDirection">): LabelBubble {
  const f = mark.fontSize;
  const r = normalizeRect(mark.rect);
  const body = growRect(r, 0.65 * f, 0.4 * f);
  const tail = 0.5 * f, gap = 0.4 * f, dotRadius = 0.22 * f;
  const reach = tail + gap + dotRadius;
  const cy = body.y + body.height / 2;
  const right = mark.labelDirection === "right";
  const dot = { x: right ? body.x + body.width + reach : body.x - reach, y: cy };
  const extra = tail + gap + 2 * dotRadius;
  const bounds = right
    ? { x: body.x, y: body.y, width: body.width + extra, height: body.height }
    : { x: body.x - extra, y: body.y, width: body.width + extra, height: body.height };
  return { body, dot, dotRadius, tail, gap, bounds };
}

// The text area that puts a bubble's dot at `dot`.
export function labelRectForDot(dot: Point, width: number, height: number, fontSize: number, direction: "left" | "right"): Rect {
  const reach = 0.65 * fontSize + 0.5 * fontSize + 0.4 * fontSize + 0.22 * fontSize;
  const x = direction === "right" ? dot.x - reach - width : dot.x + reach;
  return { x, y: dot.y - height / 2, width, height };
}

export function calloutBadge(mark: Pick<CalloutMark, "center" | "size">): Rect {
  return { x: mark.center.x - mark.size / 2, y: mark.center.y - mark.size / 2, width: mark.size, height: mark.size };
}

export function markBounds(mark: AnnotationMark): Rect {
  switch (mark.kind) {
    case "watermark":
      return watermarkBounds(mark);
    case "callout": {
      const badge = calloutBadge(mark);
      return isBlank(mark.text) ? badge : unionRect(badge, normalizeRect(mark.labelRect));
    }
    case "pen":
      return growRect(pointsBounds(mark.points), Math.max(1, mark.width / 2));
    case "line":
    case "arrow":
      return growRect(pointsBounds([mark.start, mark.end]), Math.max(1, mark.width / 2));
    case "rectangle":
      return normalizeRect(mark.rect);
    case "text":
      return mark.labelDirection ? labelBubble(mark).bounds : normalizeRect(mark.rect);
    case "mosaic": {
      const box = pointsBounds(mark.points);
      return (mark.shape ?? "brush") === "brush" ? growRect(box, mark.brushDiameter / 2) : box;
    }
  }
}

function rotateAround(p: Point, centre: Point, degrees: number): Point {
  const theta = (degrees * Math.PI) / 180;
  const c = Math.cos(theta), s = Math.sin(theta);
  const dx = p.x - centre.x, dy = p.y - centre.y;
  return { x: centre.x + dx * c - dy * s, y: centre.y + dx * s + dy * c };
}

export function calloutLeader(mark: CalloutMark): [Point, Point] {
  return [mark.center, nearestPointInRect(mark.center, mark.labelRect)];
}

export function hitTest(mark: AnnotationMark, p: Point, t: Tolerance): boolean {
  switch (mark.kind) {
    case "watermark": {
      const r = mark.rect;
      const centre = { x: r.x + r.width / 2, y: r.y + r.height / 2 };
      return contains(growRect(normalizeRect(r), 7 * t.tx, 6 * t.ty), rotateAround(p, centre, -mark.rotation));
    }
    case "pen":
      return distanceToPolyline(p, mark.points) <= Math.max(7 * t.radial, mark.width / 2 + 4 * t.radial);
    case "rectangle":
      return contains(growRect(normalizeRect(mark.rect), Math.max(6 * t.tx, mark.width), Math.max(6 * t.ty, mark.width)), p);
    case "line":
    case "arrow":
      return distanceToSegment(p, mark.start, mark.end) <= Math.max(7 * t.radial, mark.width / 2 + 4 * t.radial);
    case "text":
      return contains(growRect(markBounds(mark), 7 * t.tx, 6 * t.ty), p);
    case "callout": {
      if (Math.hypot(p.x - mark.center.x, p.y - mark.center.y) <= mark.size / 2 + 5 * t.radial) return true;
      if (isBlank(mark.text)) return false;
      if (contains(growRect(normalizeRect(mark.labelRect), 5 * t.tx, 5 * t.ty), p)) return true;
      const [a, b] = calloutLeader(mark);
      return distanceToSegment(p, a, b) <= 6 * t.radial;
    }
    case "mosaic": {
      const shape = mark.shape ?? "brush";
      if (shape === "brush") return distanceToPolyline(p, mark.points) <= mark.brushDiameter / 2 + 4 * t.radial;
      const b = markBounds(mark);
      if (shape === "rectangle") return contains(growRect(b, 4 * t.tx, 4 * t.ty), p);
      const rx = b.width / 2 + 4 * t.tx, ry = b.height / 2 + 4 * t.ty;
      const dx = (p.x - (b.x + b.width / 2)) / rx, dy = (p.y - (b.y + b.height / 2)) / ry;
      return dx * dx + dy * dy <= 1;
    }
  }
}

// The topmost mark at p: marks are tested from the last to the first.
export function topmostAt(marks: readonly AnnotationMark[], p: Point, t: Tolerance): number {
  for (let i = marks.length - 1; i >= 0; i--) if (hitTest(marks[i], p, t)) return i;
  return -1;
}

export type MarkHandle = Handle | "badge" | "label" | "start" | "end";

export function markHandles(mark: AnnotationMark): Array<{ handle: MarkHandle; at: Point }> {
  if (mark.kind === "callout") {
    const out: Array<{ handle: MarkHandle; at: Point }> = [{ handle: "badge", at: { x: mark.center.x, y: mark.center.y - mark.size / 2 } }];
    if (!isBlank(mark.text)) {
      const r = normalizeRect(mark.labelRect);
      out.push({ handle: "label", at: { x: r.x + r.width, y: r.y } });
    }
    return out;
  }
  if (mark.kind === "line" || mark.kind === "arrow") return [{ handle: "start", at: mark.start }, { handle: "end", at: mark.end }];
  const bounds = markBounds(mark);
  return (["topLeft", "top", "topRight", "right", "bottomRight", "bottom", "bottomLeft", "left"] as const).map((handle) => ({
    handle,
    at: handlePosition(handle, bounds),
  }));
}

export function markHandleAt(mark: AnnotationMark, p: Point, t: Tolerance): MarkHandle | null {
  if (mark.kind === "callout") {
    for (const { handle, at } of markHandles(mark)) if (Math.hypot(p.x - at.x, p.y - at.y) <= 9 * t.radial) return handle;
    return null;
  }
  if (mark.kind === "line" || mark.kind === "arrow") {
    for (const { handle, at } of markHandles(mark)) if (Math.hypot(p.x - at.x, p.y - at.y) <= 10 * t.radial) return handle;
    return null;
  }
  return handleAt(p, markBounds(mark), 9 * t.radial);
}
