// Edits of marks by gestures and by appearance patches: moving, resizing by handles, and the
// tool options applied to a selected mark.
import { type Handle, type Point, type Rect, type Size, handleMovesBottom, handleMovesLeft, handleMovesRight, handleMovesTop, handlePosition, pointsBounds, resizeRect } from "./geometry";
import { translateMark } from "./document";
import { type MarkHandle, labelBubble, markBounds } from "./marks";
import { type Measurer, clampRectInside, convertMosaicShape, fitCallout, fitLabel } from "./callouts";
import { type AnnotationAppearance, type AnnotationMark, type MosaicMark, type MosaicShape, type TextMark, LINE_HEIGHT } from "./model";
import { measureBlock } from "./text-layout";

let lastId = 0;

// max(now, previous + 1), stepped past ids already in use.
export function newMarkId(marks: readonly AnnotationMark[], now = Date.now()): number {
  let id = Math.max(Math.floor(now), lastId + 1);
  const used = new Set(marks.map((m) => m.id));
  while (used.has(id)) id++;
  lastId = id;
  return id;
}

const clamp = (v: number, low: number, high: number) => Math.min(Math.max(v, low), high);

// The mark moved by the delta, its bounds kept inside the canvas.
export function moveMark(mark: AnnotationMark, delta: Point, canvas: Size): AnnotationMark {
  const b = markBounds(mark);
  const dx = clamp(delta.x, Math.min(0, -b.x), Math.max(0, canvas.width - (b.x + b.width)));
  const dy = clamp(delta.y, Math.min(0, -b.y), Math.max(0, canvas.height - (b.y + b.height)));
  return translateMark(mark, dx, dy);
}

export function moveEndpoint(mark: Extract<AnnotationMark, { kind: "line" | "arrow" }>, isStart: boolean, delta: Point, canvas: Size): AnnotationMark {
  const from = isStart ? mark.start : mark.end;
  const p = { x: clamp(from.x + delta.x, 0, canvas.width), y: clamp(from.y + delta.y, 0, canvas.height) };
  return isStart ? { ...mark, start: p } : { ...mark, end: p };
}

function uniformFactor(handle: Handle, A: Rect, B: Rect, fontSize: number, canvas: Size): number {
  const horizontal = handleMovesLeft(handle) || handleMovesRight(handle);
  const vertical = handleMovesTop(handle) || handleMovesBottom(handle);
  const fx = B.width / A.width, fy = B.height / A.height;
  let k = horizontal && vertical ? Math.max(fx, fy) : horizontal ? fx : fy;
  k = clamp(k, 0.1, 4096 / fontSize);
  const room = (moveLow: boolean, moveHigh: boolean, start: number, length: number, extent: number) => {
    if (moveHigh) return extent - start;
    if (moveLow) return start + length;
    const centre = start + length / 2;
    return 2 * Math.min(centre, extent - centre);
  };
  const roomX = room(handleMovesLeft(handle), handleMovesRight(handle), A.x, A.width, canvas.width);
  const roomY = room(handleMovesTop(handle), handleMovesBottom(handle), A.y, A.height, canvas.height);
  if (A.width > 0) k = Math.min(k, roomX / A.width);
  if (A.height > 0) k = Math.min(k, roomY / A.height);
  return Math.max(0.01, k);
}

function scaledBounds(handle: Handle, A: Rect, k: number): Rect {
  const width = A.width * k, height = A.height * k;
  const x = handleMovesLeft(handle) ? A.x + A.width - width : handleMovesRight(handle) ? A.x : A.x + A.width / 2 - width / 2;
  const y = handleMovesTop(handle) ? A.y + A.height - height : handleMovesBottom(handle) ? A.y : A.y + A.height / 2 - height / 2;
  return { x, y, width, height };
}

export interface ResizeInput {
  handle: MarkHandle;
  start: Point;
  pointer: Point;
  canvas: Size;
  measure: Measurer;
  radial: number;
}

// The mark resized by a handle, or null when the resize is refused (the original stays).
export function resizeMark(mark: AnnotationMark, input: ResizeInput): AnnotationMark | null {
  const { handle, canvas } = input;
  const delta = { x: input.pointer.x - input.start.x, y: input.pointer.y - input.start.y };
  if (Math.abs(delta.x) < 1 && Math.abs(delta.y) < 1) return mark;
  if (mark.kind === "callout") {
    if (handle === "badge") {
      const r = mark.size / 2;
      return { ...mark, center: { x: clamp(mark.center.x + delta.x, r, canvas.width - r), y: clamp(mark.center.y + delta.y, r, canvas.height - r) } };
    }
    if (handle === "label") {
      return { ...mark, labelRect: clampRectInside({ ...mark.labelRect, x: mark.labelRect.x + delta.x, y: mark.labelRect.y + delta.y }, canvas) };
    }
    return mark;
  }
  if (mark.kind === "line" || mark.kind === "arrow" || handle === "badge" || handle === "label" || handle === "start" || handle === "end") return mark;
  const A = markBounds(mark);
  const at = handlePosition(handle, A);
  const bounds = { x: 0, y: 0, width: canvas.width, height: canvas.height };
  const B = resizeRect(A, handle, { x: at.x + delta.x, y: at.y + delta.y }, bounds, 8);
  switch (mark.kind) {
    case "rectangle":
      return { ...mark, rect: B };
    case "mosaic":
      if ((mark.shape ?? "brush") !== "brush") return { ...mark, points: [{ x: B.x, y: B.y }, { x: B.x + B.width, y: B.y + B.height }] };
      return resizeStroke(mark, A, B);
    case "pen":
      return resizeStroke(mark, A, B);
    case "watermark": {
      const k = uniformFactor(handle, A, B, mark.fontSize, canvas);
      const S = scaledBounds(handle, A, k);
      const width = mark.rect.width * k, height = mark.rect.height * k;
      return {
        ...mark, fontSize: mark.fontSize * k,
        rect: { x: S.x + S.width / 2 - width / 2, y: S.y + S.height / 2 - height / 2, width, height },
      };
    }
    case "text": {
      const k = uniformFactor(handle, A, B, mark.fontSize, canvas);
      const S = scaledBounds(handle, A, k);
      const scaled: TextMark = {
        ...mark, fontSize: mark.fontSize * k,
        rect: {
          x: S.x + (mark.rect.x - A.x) * k, y: S.y + (mark.rect.y - A.y) * k,
          width: mark.rect.width * k, height: mark.rect.height * k,
        },
      };
      if (mark.labelDirection) return fitLabel(scaled, canvas, input.measure);
      return refitText(scaled, handle, canvas, input.measure);
    }
  }
}

function refitText(mark: TextMark, handle: Handle, canvas: Size, measure: Measurer): TextMark | null {
  let { fontSize } = mark;
  let width = mark.rect.width;
  const up = handleMovesTop(handle);
  const heightFor = () => Math.max(1, Math.ceil(measureBlock(mark.text, width, fontSize, measure(fontSize)).lines.length * fontSize * LINE_HEIGHT));
  const bottom = mark.rect.y + mark.rect.height;
  const room = up ? bottom : canvas.height - mark.rect.y;
  if (room < 1) return null;
  let height = heightFor();
  for (let i = 0; i < 12 && height > room; i++) {
    const k = Math.min(0.99, room / height);
    width *= k;
    fontSize *= k;
    height = heightFor();
  }
  if (height > room) return null;
  const y = up ? bottom - height : mark.rect.y;
  return { ...mark, fontSize, rect: { x: mark.rect.x, y, width, height } };
}

function resizeStroke<T extends Extract<AnnotationMark, { kind: "pen" | "mosaic" }>>(mark: T, A: Rect, B: Rect): T {
  const old = mark.kind === "pen" ? mark.width : mark.brushDiameter;
  const box = pointsBounds(mark.points);
  const s = box.width < 0.001 || box.height < 0.001
    ? Math.min(B.width, B.height)
    : old * Math.min(B.width / Math.max(1, A.width), B.height / Math.max(1, A.height));
  const w = Math.max(0.1, Math.min(4096, B.width, B.height, s));
  const inner = { x: B.x + w / 2, y: B.y + w / 2, width: Math.max(0, B.width - w), height: Math.max(0, B.height - w) };
  const map = (v: number, start: number, span: number, to: number, toSpan: number) => (span < 0.001 ? to : to + ((v - start) / span) * toSpan);
  const points = mark.points.map((p) => ({
    x: map(p.x, box.x, box.width, inner.x, inner.width),
    y: map(p.y, box.y, box.height, inner.y, inner.height),
  }));
  return mark.kind === "pen" ? { ...mark, points, width: w } : { ...mark, points, brushDiameter: w };
}

export type AppearancePatch = Partial<AnnotationAppearance>;

const WATERMARK_KEYS = ["watermarkColor", "watermarkFontSize", "watermarkOpacity", "watermarkRotation", "watermarkMode", "watermarkSpacing"] as const;

// The mark with the tool options of `patch` applied; marks the patch does not concern stay as they are.
export function applyAppearance(mark: AnnotationMark, patch: AppearancePatch, canvas: Size, measure: Measurer, radial: number): AnnotationMark {
  switch (mark.kind) {
    case "watermark": {
      if (!WATERMARK_KEYS.some((key) => patch[key] !== undefined)) return mark;
      const out = { ...mark, mode: "tiled" as const };
      if (patch.watermarkFontSize !== undefined && patch.watermarkFontSize !== mark.fontSize) {
        const k = patch.watermarkFontSize / mark.fontSize;
        const cx = mark.rect.x + mark.rect.width / 2, cy = mark.rect.y + mark.rect.height / 2;
        const width = mark.rect.width * k, height = mark.rect.height * k;
        out.rect = { x: cx - width / 2, y: cy - height / 2, width, height };
        out.fontSize = patch.watermarkFontSize;
      }
      if (patch.watermarkColor !== undefined) out.color = patch.watermarkColor;
      if (patch.watermarkOpacity !== undefined) out.opacity = patch.watermarkOpacity / 100;
      if (patch.watermarkRotation !== undefined) out.rotation = patch.watermarkRotation;
      if (patch.watermarkSpacing !== undefined) out.spacing = patch.watermarkSpacing;
      return out;
    }
    case "mosaic": {
      let out = { ...mark };
      if (patch.mosaicShape !== undefined && patch.mosaicShape !== (mark.shape ?? "brush")) out = convertMosaicShape(out, patch.mosaicShape, markBounds(mark));
      if (patch.mosaicBrushDiameter !== undefined) out.brushDiameter = patch.mosaicBrushDiameter;
      if (patch.mosaicIntensity !== undefined) out.intensity = patch.mosaicIntensity;
      if (patch.mosaicStyle !== undefined) out.style = patch.mosaicStyle;
      return out;
    }
    case "callout": {
      const out = { ...mark };
      if (patch.colorPreset !== undefined) out.color = patch.colorPreset;
      if (patch.calloutSize !== undefined) out.size = patch.calloutSize;
      if (patch.calloutStyle !== undefined) out.style = patch.calloutStyle;
      if (patch.textFontSize !== undefined) out.fontSize = patch.textFontSize;
      return fitCallout(out, canvas, measure, radial);
    }
    case "text": {
      let out: TextMark = { ...mark };
      if (patch.textFontSize !== undefined && patch.textFontSize !== mark.fontSize) {
        const k = patch.textFontSize / mark.fontSize;
        out.rect = { ...mark.rect, width: mark.rect.width * k, height: mark.rect.height * k };
        out.fontSize = patch.textFontSize;
        if (mark.labelDirection) {
          const dot = labelBubble(mark).dot;
          const moved = labelBubble(out).dot;
          out.rect = { ...out.rect, x: out.rect.x + dot.x - moved.x, y: out.rect.y + dot.y - moved.y };
        }
      }
      if (patch.colorPreset !== undefined) out.color = patch.colorPreset;
      if (patch.textBackgroundStyle !== undefined) out.background = patch.textBackgroundStyle;
      if (mark.labelDirection && patch.labelDirection !== undefined && patch.labelDirection !== mark.labelDirection) {
        out = flipLabel(out, patch.labelDirection);
      }
      return mark.labelDirection && (patch.textFontSize !== undefined || patch.labelDirection !== undefined) ? fitLabel(out, canvas, measure) : out;
    }
    case "pen":
      return { ...mark, ...(patch.colorPreset !== undefined && { color: patch.colorPreset }), ...(patch.penWidth !== undefined && { width: patch.penWidth }) };
    default:
      return { ...mark, ...(patch.colorPreset !== undefined && { color: patch.colorPreset }), ...(patch.shapeWidth !== undefined && { width: patch.shapeWidth }) };
  }
}

// The label pointing the other way, its dot where it was.
export function flipLabel(mark: TextMark, direction: "left" | "right"): TextMark {
  const dot = labelBubble(mark).dot;
  const flipped = { ...mark, labelDirection: direction };
  const moved = labelBubble(flipped).dot;
  return { ...flipped, rect: { ...flipped.rect, x: flipped.rect.x + dot.x - moved.x } };
}

export const convertShape = (m: MosaicMark, shape: MosaicShape): MosaicMark => convertMosaicShape(m, shape, markBounds(m));
