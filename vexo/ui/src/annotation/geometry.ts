// Rectangle and handle geometry shared by the overlay's region selection and the annotation
// engine: both resize by the same eight handles under the same rule.

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

// The order decides which handle wins when two are within reach.
export const HANDLES = ["topLeft", "top", "topRight", "right", "bottomRight", "bottom", "bottomLeft", "left"] as const;
export type Handle = (typeof HANDLES)[number];

export function normalizeRect(rect: Rect): Rect {
  const x = rect.width < 0 ? rect.x + rect.width : rect.x;
  const y = rect.height < 0 ? rect.y + rect.height : rect.y;
  return { x, y, width: Math.abs(rect.width), height: Math.abs(rect.height) };
}

export function contains(rect: Rect, p: Point): boolean {
  return p.x >= rect.x && p.x <= rect.x + rect.width && p.y >= rect.y && p.y <= rect.y + rect.height;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export function clampPoint(p: Point, rect: Rect): Point {
  return { x: clamp(p.x, rect.x, rect.x + rect.width), y: clamp(p.y, rect.y, rect.y + rect.height) };
}

export function rectFromPoints(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
}

export function isLargeEnough(rect: Rect, min = 3): boolean {
  return rect.width >= min && rect.height >= min;
}

export function intersect(a: Rect, b: Rect): Rect {
  const left = Math.max(a.x, b.x);
  const top = Math.max(a.y, b.y);
  const right = Math.min(a.x + a.width, b.x + b.width);
  const bottom = Math.min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return { x: 0, y: 0, width: 0, height: 0 };
  return { x: left, y: top, width: right - left, height: bottom - top };
}

export function unionRect(a: Rect, b: Rect): Rect {
  const left = Math.min(a.x, b.x);
  const top = Math.min(a.y, b.y);
  const right = Math.max(a.x + a.width, b.x + b.width);
  const bottom = Math.max(a.y + a.height, b.y + b.height);
  return { x: left, y: top, width: right - left, height: bottom - top };
}

export function growRect(rect: Rect, dx: number, dy = dx): Rect {
  return { x: rect.x - dx, y: rect.y - dy, width: rect.width + 2 * dx, height: rect.height + 2 * dy };
}

export function handlePosition(handle: Handle, rect: Rect): Point {
  const r = normalizeRect(rect);
  const left = r.x, right = r.x + r.width, top = r.y, bottom = r.y + r.height;
  const cx = r.x + r.width / 2, cy = r.y + r.height / 2;
  switch (handle) {
    case "topLeft": return { x: left, y: top };
    case "top": return { x: cx, y: top };
    case "topRight": return { x: right, y: top };
    case "right": return { x: right, y: cy };
    case "bottomRight": return { x: right, y: bottom };
    case "bottom": return { x: cx, y: bottom };
    case "bottomLeft": return { x: left, y: bottom };
    case "left": return { x: left, y: cy };
  }
}

export function handleAt(p: Point, rect: Rect, radius: number): Handle | null {
  const r = normalizeRect(rect);
  if (r.width < 3 || r.height < 3 || radius < 0) return null;
  for (const handle of HANDLES) {
    const h = handlePosition(handle, r);
    if (Math.hypot(p.x - h.x, p.y - h.y) <= radius) return handle;
  }
  return null;
}

export const handleMovesLeft = (h: Handle) => h === "topLeft" || h === "left" || h === "bottomLeft";
export const handleMovesRight = (h: Handle) => h === "topRight" || h === "right" || h === "bottomRight";
export const handleMovesTop = (h: Handle) => h === "topLeft" || h === "top" || h === "topRight";
export const handleMovesBottom = (h: Handle) => h === "bottomLeft" || h === "bottom" || h === "bottomRight";

// Moves the sides that `handle` holds to the pointer, never closer than `minimum` to the opposite
// side, and keeps the result inside `bounds`.
export function resizeRect(rect: Rect, handle: Handle, pointer: Point, bounds: Rect, minimum: number): Rect {
  const r = normalizeRect(rect);
  const b = normalizeRect(bounds);
  const min = Math.max(1, minimum);
  const p = clampPoint(pointer, b);
  let left = r.x, top = r.y, right = r.x + r.width, bottom = r.y + r.height;
  if (handleMovesLeft(handle)) left = Math.min(p.x, right - min);
  if (handleMovesRight(handle)) right = Math.max(p.x, left + min);
  if (handleMovesTop(handle)) top = Math.min(p.y, bottom - min);
  if (handleMovesBottom(handle)) bottom = Math.max(p.y, top + min);
  const bRight = b.x + b.width, bBottom = b.y + b.height;
  left = clamp(left, b.x, bRight);
  right = clamp(right, b.x, bRight);
  top = clamp(top, b.y, bBottom);
  bottom = clamp(bottom, b.y, bBottom);
  return { x: left, y: top, width: right - left, height: bottom - top };
}

export function distanceToSegment(p: Point, a: Point, b: Point): number {
  const dx = b.x - a.x, dy = b.y - a.y;
  const length2 = dx * dx + dy * dy;
  if (length2 === 0) return Math.hypot(p.x - a.x, p.y - a.y);
  const t = clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0, 1);
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

export function distanceToPolyline(p: Point, points: readonly Point[]): number {
  if (points.length === 0) return Infinity;
  if (points.length === 1) return Math.hypot(p.x - points[0].x, p.y - points[0].y);
  let best = Infinity;
  for (let i = 1; i < points.length; i++) best = Math.min(best, distanceToSegment(p, points[i - 1], points[i]));
  return best;
}

export function nearestPointInRect(p: Point, rect: Rect): Point {
  return clampPoint(p, normalizeRect(rect));
}

export function pointsBounds(points: readonly Point[]): Rect {
  let left = Infinity, top = Infinity, right = -Infinity, bottom = -Infinity;
  for (const p of points) {
    left = Math.min(left, p.x);
    top = Math.min(top, p.y);
    right = Math.max(right, p.x);
    bottom = Math.max(bottom, p.y);
  }
  if (!Number.isFinite(left)) return { x: 0, y: 0, width: 0, height: 0 };
  return { x: left, y: top, width: right - left, height: bottom - top };
}
