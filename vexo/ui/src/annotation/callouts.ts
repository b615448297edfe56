// Geometry of numbered callouts and label bubbles: creation, measuring and fitting into the canvas.
import { type Point, type Rect, type Size, nearestPointInRect, normalizeRect } from "./geometry";
import { labelBubble, labelRectForDot } from "./marks";
import { type AnnotationAppearance, type CalloutMark, type MosaicMark, type TextMark, LINE_HEIGHT, isBlank } from "./model";
import { type Measure, measureBlock } from "./text-layout";

// A measure for the annotation font at a size.
export type Measurer = (fontSize: number) => Measure;

const clamp = (v: number, low: number, high: number) => Math.min(Math.max(v, low), Math.max(low, high));

export function clampRectInside(r: Rect, canvas: Size): Rect {
  const width = Math.min(r.width, canvas.width), height = Math.min(r.height, canvas.height);
  return { x: clamp(r.x, 0, canvas.width - width), y: clamp(r.y, 0, canvas.height - height), width, height };
}

export function createCallout(
  start: Point, end: Point, canvas: Size, appearance: AnnotationAppearance, number: number, radial: number,
): Omit<CalloutMark, "id"> {
  const size = Math.min(appearance.calloutSize, canvas.width, canvas.height);
  const dragged = Math.hypot(end.x - start.x, end.y - start.y) >= 12 * radial;
  const labelWidth = Math.min(160, canvas.width);
  const labelHeight = Math.min(appearance.textFontSize * 2.25, canvas.height);
  const gap = 32 * radial;
  const right = dragged ? end.x >= start.x : start.x + size / 2 + gap + labelWidth <= canvas.width;
  const anchor = dragged ? end : { x: start.x + (right ? 1 : -1) * (size / 2 + gap), y: start.y };
  const labelRect = clampRectInside(
    { x: right ? anchor.x : anchor.x - labelWidth, y: anchor.y - labelHeight / 2, width: labelWidth, height: labelHeight },
    canvas,
  );
  return {
    kind: "callout", center: { ...start }, number, text: "", labelRect, color: appearance.colorPreset, size,
    fontSize: appearance.textFontSize, style: appearance.calloutStyle,
  };
}

export function measureCalloutLabel(text: string, fontSize: number, canvas: Size, measure: Measurer, uiScale: number, width?: number): Size {
  const q = Math.max(4, fontSize * 0.5);
  const m = measure(fontSize);
  let w = width;
  if (w === undefined) {
    const widest = measureBlock(text, Infinity, fontSize, m).widest;
    w = Math.min(canvas.width, Math.max(Math.min(72, canvas.width), Math.min(280, Math.ceil(widest) + 2 * q + 2 * uiScale)));
  }
  const lines = measureBlock(text, Math.max(1, w - 2 * q), fontSize, m).lines.length;
  return { width: w, height: Math.ceil(lines * fontSize * LINE_HEIGHT + 2 * q) };
}

// Moves the label off the badge when it sits closer than the gap.
export function keepLabelApart(m: CalloutMark, canvas: Size, radial: number): Rect {
  const gap = 32 * radial;
  const r = normalizeRect(m.labelRect);
  const near = nearestPointInRect(m.center, r);
  if (Math.hypot(near.x - m.center.x, near.y - m.center.y) >= m.size / 2 + gap) return r;
  const reach = m.size / 2 + gap;
  const candidates: Rect[] = [
    { ...r, x: m.center.x + reach },
    { ...r, x: m.center.x - reach - r.width },
    { ...r, y: m.center.y + reach },
    { ...r, y: m.center.y - reach - r.height },
  ].filter((c) => c.x >= 0 && c.y >= 0 && c.x + c.width <= canvas.width && c.y + c.height <= canvas.height);
  if (candidates.length === 0) return r;
  const distance = (c: Rect) => Math.hypot(c.x - r.x, c.y - r.y);
  return candidates.reduce((best, c) => (distance(c) < distance(best) ? c : best));
}

export function fitCallout(m: CalloutMark, canvas: Size, measure: Measurer, radial: number, uiScale = radial): CalloutMark {
  const size = Math.min(m.size, canvas.width, canvas.height);
  const center = { x: clamp(m.center.x, size / 2, canvas.width - size / 2), y: clamp(m.center.y, size / 2, canvas.height - size / 2) };
  let out: CalloutMark = { ...m, size, center };
  if (isBlank(m.text)) return out;
  let fontSize = m.fontSize;
  let measured = measureCalloutLabel(m.text, fontSize, canvas, measure, uiScale);
  for (let i = 0; i < 32 && measured.height > canvas.height && fontSize * 0.8 >= 0.1; i++) {
    fontSize *= 0.8;
    measured = measureCalloutLabel(m.text, fontSize, canvas, measure, uiScale);
  }
  const old = normalizeRect(m.labelRect);
  const wasLeft = old.x + old.width <= m.center.x;
  const wasAbove = old.y + old.height <= m.center.y;
  const labelRect = clampRectInside(
    {
      x: wasLeft ? old.x + old.width - measured.width : old.x,
      y: wasAbove ? old.y + old.height - measured.height : old.y,
      width: measured.width,
      height: measured.height,
    },
    canvas,
  );
  out = { ...out, fontSize, labelRect };
  return { ...out, labelRect: keepLabelApart(out, canvas, radial) };
}

export const nextCalloutNumber = (marks: ReadonlyArray<{ kind: string; number?: number }>) => {
  const numbers = marks.filter((m) => m.kind === "callout").map((m) => m.number ?? 0);
  return numbers.length === 0 ? 1 : Math.min(999, Math.max(...numbers) + 1);
};

// Shrinks a label's font until the bubble fits the room beside its dot; the dot stays put.
export function fitLabel(m: TextMark, canvas: Size, measure: Measurer, width = normalizeRect(m.rect).width): TextMark {
  const direction = m.labelDirection ?? "left";
  const dot = labelBubble(m).dot;
  if (dot.x < 0 || dot.y < 0 || dot.x > canvas.width || dot.y > canvas.height) return m;
  const roomX = direction === "left" ? canvas.width - dot.x : dot.x;
  const roomY = 2 * Math.min(dot.y, canvas.height - dot.y);
  let f = m.fontSize;
  let w = width, h = normalizeRect(m.rect).height;
  for (let i = 0; i < 64; i++) {
    w = Math.max(0.1, Math.min(width, roomX - 2.42 * f));
    h = Math.max(0.1, measureBlock(m.text, w, f, measure(f)).lines.length * f * LINE_HEIGHT);
    if (w + 2.42 * f <= roomX && h + 0.8 * f <= roomY && 0.22 * f <= roomX) break;
    f *= 0.8;
  }
  return { ...m, fontSize: f, rect: labelRectForDot(dot, w, h, f, direction) };
}

// Corners of a mosaic's bounds, or a two-point stroke along the long side's centre line.
export function convertMosaicShape(m: MosaicMark, shape: MosaicMark["shape"], bounds: Rect): MosaicMark {
  if (shape === "rectangle" || shape === "ellipse") {
    return { ...m, shape, points: [{ x: bounds.x, y: bounds.y }, { x: bounds.x + bounds.width, y: bounds.y + bounds.height }] };
  }
  const d = Math.max(0.1, Math.min(bounds.width, bounds.height));
  const cx = bounds.x + bounds.width / 2, cy = bounds.y + bounds.height / 2;
  const points = bounds.width >= bounds.height
    ? [{ x: bounds.x + d / 2, y: cy }, { x: bounds.x + bounds.width - d / 2, y: cy }]
    : [{ x: cx, y: bounds.y + d / 2 }, { x: cx, y: bounds.y + bounds.height - d / 2 }];
  return { ...m, shape: "brush", brushDiameter: d, points };
}
