// Checks of an annotation document before it leaves the page (the core checks it again), the
// watermark density limits, and the mappings from canvas units to source pixels used by export
// and crop.
import { type Point, type Rect, type Size, growRect, normalizeRect, pointsBounds } from "./geometry";
import { markBounds, watermarkBounds } from "./marks";
import {
  type AnnotationDocument, type AnnotationMark, type WatermarkMark, COLOR_NAMES, LIMITS, MARK_KINDS,
} from "./model";

export const WATERMARK_TOO_DENSE = "Watermark is too dense. Increase its size or spacing.";
export const WATERMARK_TEXT_TOO_LONG = "Watermark text must be 512 characters or fewer.";
export const WATERMARK_GEOMETRY = "Invalid watermark geometry.";

export class AnnotationError extends Error {}

function invalid(path: string, problem: string): never {
  throw new AnnotationError(`Invalid annotation document: ${path} ${problem}${problem.endsWith(".") ? "" : "."}`);
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);

function object(value: unknown, path: string, keys: readonly string[], optional: readonly string[] = []): Json {
  if (!isObject(value)) invalid(path, "must be an object");
  for (const key of Object.keys(value)) {
    if (!keys.includes(key) && !optional.includes(key)) invalid(path, `has unexpected field ${JSON.stringify(key)}`);
  }
  for (const key of keys) if (!(key in value) || value[key] === undefined) invalid(`${path}.${key}`.replace(/^document\./, ""), "is required");
  return value;
}

function finite(value: unknown, path: string): number {
  if (typeof value !== "number" || !Number.isFinite(value)) invalid(path, "must be a finite number");
  return value;
}

function between(value: unknown, path: string, min: number, max: number, exclusiveMin = false): number {
  const n = finite(value, path);
  if (n > max || n < min || (exclusiveMin && n === min)) invalid(path, `must be between ${min} and ${max}`);
  return n;
}

function integer(value: unknown, path: string): number {
  const n = finite(value, path);
  if (!Number.isInteger(n)) invalid(path, "must be an integer");
  return n;
}

function string(value: unknown, path: string): string {
  if (typeof value !== "string") invalid(path, "must be a string");
  return value;
}

function oneOf<T extends string>(value: unknown, path: string, values: readonly T[]): T {
  const text = string(value, path);
  if (!values.includes(text as T)) invalid(path, "has an unknown value");
  return text as T;
}

function size(value: unknown, path: string, integers: boolean): Size {
  const v = object(value, path, ["width", "height"]);
  const read = (key: "width" | "height") => {
    const n = between(v[key], `${path}.${key}`, 0, LIMITS.maxDimension, true);
    if (integers) integer(n, `${path}.${key}`);
    return n;
  };
  return { width: read("width"), height: read("height") };
}

const M = LIMITS.maxCoordinateMagnitude;

function point(value: unknown, path: string): Point {
  const v = object(value, path, ["x", "y"]);
  return { x: between(v.x, `${path}.x`, -M, M), y: between(v.y, `${path}.y`, -M, M) };
}

function rect(value: unknown, path: string): Rect {
  const v = object(value, path, ["x", "y", "width", "height"]);
  return {
    x: between(v.x, `${path}.x`, -M, M),
    y: between(v.y, `${path}.y`, -M, M),
    width: between(v.width, `${path}.width`, 0, M),
    height: between(v.height, `${path}.height`, 0, M),
  };
}

const styleSize = (value: unknown, path: string) => between(value, path, 0, LIMITS.maxStyleSize, true);

interface Totals {
  points: number;
  text: number;
}

function points(value: unknown, path: string, totals: Totals): Point[] {
  if (!Array.isArray(value)) invalid(path, "must be an array");
  if (value.length === 0) invalid(path, "must be a non-empty array");
  totals.points += value.length;
  if (totals.points > LIMITS.maxTotalPoints) invalid(path, `exceeds the total points limit of ${LIMITS.maxTotalPoints}`);
  return value.map((p, j) => point(p, `${path}[${j}]`));
}

function text(value: unknown, path: string, totals: Totals, kind: string): string {
  const t = string(value, path);
  if (kind === "watermark" && t.length > LIMITS.maxWatermarkText) invalid(path, "exceeds the watermark text limit");
  totals.text += t.length;
  if (totals.text > LIMITS.maxTotalText) {
    invalid(path, kind === "text" ? `exceeds the total text limit of ${LIMITS.maxTotalText}` : "exceeds the total text limit");
  }
  return t;
}

const KEYS: Record<string, readonly string[]> = {
  pen: ["kind", "id", "points", "color", "width"],
  rectangle: ["kind", "id", "rect", "color", "width"],
  line: ["kind", "id", "start", "end", "color", "width"],
  arrow: ["kind", "id", "start", "end", "color", "width"],
  text: ["kind", "id", "text", "rect", "color", "background", "fontSize"],
  callout: ["kind", "id", "center", "number", "text", "labelRect", "color", "size", "fontSize", "style"],
  mosaic: ["kind", "id", "points", "brushDiameter", "intensity", "style"],
  watermark: ["kind", "id", "text", "rect", "color", "fontSize", "opacity", "rotation", "mode", "spacing"],
};
const OPTIONAL: Record<string, readonly string[]> = { text: ["labelDirection"], mosaic: ["shape"] };

function mark(value: unknown, path: string, totals: Totals): AnnotationMark {
  if (!isObject(value)) invalid(path, "must be an object");
  if (!("kind" in value)) invalid(`${path}.kind`, "is required");
  const kind = oneOf(value.kind, `${path}.kind`, MARK_KINDS);
  const v = object(value, path, KEYS[kind], OPTIONAL[kind]);
  const at = (key: string) => `${path}.${key}`;
  const id = between(v.id, at("id"), 0, Number.MAX_SAFE_INTEGER);
  const color = () => oneOf(v.color, at("color"), COLOR_NAMES);
  switch (kind) {
    case "pen":
      return { kind, id, points: points(v.points, at("points"), totals), color: color(), width: styleSize(v.width, at("width")) };
    case "rectangle":
      return { kind, id, rect: rect(v.rect, at("rect")), color: color(), width: styleSize(v.width, at("width")) };
    case "line":
    case "arrow":
      return { kind, id, start: point(v.start, at("start")), end: point(v.end, at("end")), color: color(), width: styleSize(v.width, at("width")) };
    case "text": {
      const out: AnnotationMark = {
        kind, id, text: text(v.text, at("text"), totals, kind), rect: rect(v.rect, at("rect")), color: color(),
        background: oneOf(v.background, at("background"), ["transparent", "dark"] as const),
        fontSize: styleSize(v.fontSize, at("fontSize")),
      };
      if (v.labelDirection !== undefined) out.labelDirection = oneOf(v.labelDirection, at("labelDirection"), ["left", "right"] as const);
      return out;
    }
    case "callout": {
      const center = point(v.center, at("center"));
      const number = integer(v.number, at("number"));
      between(number, at("number"), 1, 999);
      return {
        kind, id, center, number, text: text(v.text, at("text"), totals, kind), labelRect: rect(v.labelRect, at("labelRect")),
        color: color(), size: styleSize(v.size, at("size")), fontSize: styleSize(v.fontSize, at("fontSize")),
        style: oneOf(v.style, at("style"), ["filled", "outline"] as const),
      };
    }
    case "mosaic": {
      const list = points(v.points, at("points"), totals);
      const out: AnnotationMark = {
        kind, id, points: list, brushDiameter: styleSize(v.brushDiameter, at("brushDiameter")),
        intensity: oneOf(v.intensity, at("intensity"), ["soft", "standard", "strong"] as const),
        style: oneOf(v.style, at("style"), ["pixel", "blur"] as const),
      };
      if (v.shape !== undefined) {
        out.shape = oneOf(v.shape, at("shape"), ["brush", "rectangle", "ellipse"] as const);
        if (out.shape !== "brush" && list.length !== 2) invalid(at("points"), "must contain two corners for a mosaic shape");
      }
      return out;
    }
    case "watermark": {
      const t = text(v.text, at("text"), totals, kind);
      const r = rect(v.rect, at("rect"));
      if (!(r.width > 0 && r.height > 0)) invalid(at("rect"), "must have positive dimensions");
      return {
        kind, id, text: t, rect: r, color: color(), fontSize: styleSize(v.fontSize, at("fontSize")),
        opacity: between(v.opacity, at("opacity"), 0, 1), rotation: between(v.rotation, at("rotation"), -180, 180),
        mode: oneOf(v.mode, at("mode"), ["single", "tiled"] as const), spacing: between(v.spacing, at("spacing"), 16, 4096),
      };
    }
  }
}

// A normalised copy of `input` (keys in their written order), or an AnnotationError.
export function validateDocument(input: unknown): AnnotationDocument {
  const v = object(input, "document", ["schemaVersion", "canvas", "sourcePixels", "marks"]);
  if (v.schemaVersion !== 1) invalid("schemaVersion", "must equal 1");
  const canvas = size(v.canvas, "canvas", false);
  const sourcePixels = size(v.sourcePixels, "sourcePixels", true);
  if (!Array.isArray(v.marks)) invalid("marks", "must be an array");
  if (v.marks.length > LIMITS.maxMarks) invalid("marks", `exceeds the limit of ${LIMITS.maxMarks}`);
  const totals: Totals = { points: 0, text: 0 };
  const ids = new Set<number>();
  const marks = v.marks.map((entry, i) => {
    const m = mark(entry, `marks[${i}]`, totals);
    const id = m.id === 0 ? 0 : m.id;
    if (ids.has(id)) invalid(`marks[${i}].id`, `contains duplicate id ${m.id}`);
    ids.add(id);
    return m;
  });
  try {
    checkWatermarkLimits(marks, { x: 0, y: 0, width: canvas.width, height: canvas.height });
  } catch (error) {
    invalid("document", error instanceof Error ? error.message : WATERMARK_TOO_DENSE);
  }
  const doc: AnnotationDocument = { schemaVersion: 1, canvas, sourcePixels, marks };
  const bytes = new TextEncoder().encode(JSON.stringify(doc)).length;
  if (bytes > LIMITS.maxDocumentBytes) invalid("document", `exceeds the UTF-8 size limit of ${LIMITS.maxDocumentBytes} bytes`);
  return doc;
}

export interface WatermarkGrid {
  columns: [number, number];
  rows: [number, number];
  stepX: number;
  stepY: number;
  centre: Point;
  count: number;
}

// The copies of a tiled watermark that reach `area`.
export function watermarkGrid(mark: Pick<WatermarkMark, "rect" | "rotation" | "spacing">, area: Rect): WatermarkGrid {
  const R = watermarkBounds(mark);
  const C = { x: R.x + R.width / 2, y: R.y + R.height / 2 };
  const stepX = R.width + mark.spacing, stepY = R.height + mark.spacing;
  const values = [R.width, R.height, C.x, C.y, stepX, stepY, area.x, area.y, area.width, area.height];
  if (!values.every(Number.isFinite) || !(stepX > 0) || !(stepY > 0) || !(area.width > 0) || !(area.height > 0)) {
    throw new AnnotationError(WATERMARK_GEOMETRY);
  }
  const first = (origin: number, half: number, centre: number, step: number) => Math.ceil((origin - half - centre) / step - 1e-9);
  const last = (end: number, half: number, centre: number, step: number) => Math.floor((end + half - centre) / step + 1e-9);
  const columns: [number, number] = [first(area.x, R.width / 2, C.x, stepX), last(area.x + area.width, R.width / 2, C.x, stepX)];
  const rows: [number, number] = [first(area.y, R.height / 2, C.y, stepY), last(area.y + area.height, R.height / 2, C.y, stepY)];
  const count = Math.max(0, columns[1] - columns[0] + 1) * Math.max(0, rows[1] - rows[0] + 1);
  if (!Number.isSafeInteger(count) || count > LIMITS.watermarkCopiesPerMark) throw new AnnotationError(WATERMARK_TOO_DENSE);
  return { columns, rows, stepX, stepY, centre: C, count };
}

export function checkWatermarkLimits(marks: readonly AnnotationMark[], area: Rect): void {
  let total = 0;
  for (const m of marks) {
    if (m.kind !== "watermark") continue;
    if (m.text.length > LIMITS.maxWatermarkText) throw new AnnotationError(WATERMARK_TEXT_TOO_LONG);
    total += m.mode === "tiled" ? watermarkGrid(m, area).count : 1;
    if (total > LIMITS.watermarkCopiesTotal) throw new AnnotationError(WATERMARK_TOO_DENSE);
  }
}

export function watermarkLimitError(marks: readonly AnnotationMark[], area: Rect): string | null {
  try {
    checkWatermarkLimits(marks, area);
    return null;
  } catch (error) {
    return error instanceof Error && error.message ? error.message : WATERMARK_TOO_DENSE;
  }
}

export interface PixelRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The selection's part of the source image, in whole source pixels (the overlay's own mapping).
export { mapRegionToSource } from "../picture/geometry";

// What a mark covers when a crop decides whether to keep it.
export function markExtent(m: AnnotationMark): Rect {
  switch (m.kind) {
    case "watermark":
    case "callout":
      return markBounds(m);
    case "pen":
      return growRect(pointsBounds(m.points), m.width / 2);
    case "mosaic":
      return (m.shape ?? "brush") === "brush" ? growRect(pointsBounds(m.points), m.brushDiameter / 2) : pointsBounds(m.points);
    case "rectangle":
      return growRect(normalizeRect(m.rect), m.width / 2);
    case "line":
      return growRect(pointsBounds([m.start, m.end]), m.width / 2);
    case "arrow":
      return growRect(pointsBounds([m.start, m.end]), Math.max(4 * m.width, 12) + m.width / 2);
    case "text": {
      const r = normalizeRect(m.rect);
      if (m.labelDirection) {
        const f = m.fontSize;
        const grown = growRect(r, 0.65 * f, 0.4 * f);
        const side = 1.34 * f;
        return m.labelDirection === "right"
          ? { ...grown, width: grown.width + side }
          : { ...grown, x: grown.x - side, width: grown.width + side };
      }
      return m.background === "dark" ? growRect(r, 5, 3) : r;
    }
  }
}

const meets = (a: Rect, b: Rect) =>
  a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;

export function cropToPixels(crop: Rect, doc: Pick<AnnotationDocument, "canvas" | "sourcePixels">): PixelRect {
  if (![crop.x, crop.y, crop.width, crop.height].every(Number.isFinite)) throw new AnnotationError("crop selection must be a finite rectangle");
  const r = normalizeRect(crop);
  const kx = doc.sourcePixels.width / doc.canvas.width, ky = doc.sourcePixels.height / doc.canvas.height;
  const clamp = (v: number, low: number, high: number) => Math.min(Math.max(v, low), high);
  const left = clamp(Math.round(r.x * kx), 0, doc.sourcePixels.width - 1);
  const right = clamp(Math.round((r.x + r.width) * kx), left + 1, doc.sourcePixels.width);
  const top = clamp(Math.round(r.y * ky), 0, doc.sourcePixels.height - 1);
  const bottom = clamp(Math.round((r.y + r.height) * ky), top + 1, doc.sourcePixels.height);
  return { x: left, y: top, width: right - left, height: bottom - top };
}

export const isWholePicture = (crop: PixelRect, sourcePixels: Size) =>
  crop.x === 0 && crop.y === 0 && crop.width === sourcePixels.width && crop.height === sourcePixels.height;

export function translateMark(m: AnnotationMark, dx: number, dy: number): AnnotationMark {
  const p = (q: Point) => ({ x: q.x + dx, y: q.y + dy });
  const r = (q: Rect) => ({ ...q, x: q.x + dx, y: q.y + dy });
  switch (m.kind) {
    case "pen":
    case "mosaic":
      return { ...m, points: m.points.map(p) };
    case "line":
    case "arrow":
      return { ...m, start: p(m.start), end: p(m.end) };
    case "callout":
      return { ...m, center: p(m.center), labelRect: r(m.labelRect) };
    default:
      return { ...m, rect: r(m.rect) };
  }
}


// A new validated document holding the crop's part of `doc`.
export function cropDocument(doc: AnnotationDocument, pixels: PixelRect): AnnotationDocument {
  const kx = doc.sourcePixels.width / doc.canvas.width, ky = doc.sourcePixels.height / doc.canvas.height;
  const area = { x: pixels.x / kx, y: pixels.y / ky, width: pixels.width / kx, height: pixels.height / ky };
  const kept = doc.marks.filter((m) => {
    if (m.kind === "watermark") return m.mode === "tiled" || meets(watermarkBounds(m), area);
    return meets(markExtent(m), area);
  });
  return validateDocument({
    schemaVersion: 1,
    canvas: { width: area.width, height: area.height },
    sourcePixels: { width: pixels.width, height: pixels.height },
    marks: kept.map((m) => translateMark(m, -area.x, -area.y)),
  });
}

