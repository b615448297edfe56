// Geometry of marks in canvas units. The rectangle and handle helpers are the picture's, which the
// overlay uses too (one module for both, so marks and the selection resize by the same rule); marks
// add bounds, growth and distances on top.
import { type Handle, type Point, type Rect, clampPoint, handlePoint, normalize } from "../picture/geometry";

export {
  HANDLES, clampPoint, contains, handleAt, intersect, isLargeEnough, rectFromPoints, resizeRect, type Handle, type Point, type Rect,
} from "../picture/geometry";
export { normalize as normalizeRect, handlePoint as handlePosition };

export interface Size {
  width: number;
  height: number;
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

export const handleMovesLeft = (h: Handle) => h === "topLeft" || h === "left" || h === "bottomLeft";
export const handleMovesRight = (h: Handle) => h === "topRight" || h === "right" || h === "bottomRight";
export const handleMovesTop = (h: Handle) => h === "topLeft" || h === "top" || h === "topRight";
export const handleMovesBottom = (h: Handle) => h === "bottomLeft" || h === "bottom" || h === "bottomRight";

export function distanceToSegment(p: Point, a: Point, b: Point): number {
  const dx = b.x - a.x, dy = b.y - a.y;
  const length2 = dx * dx + dy * dy;
  if (length2 === 0) return Math.hypot(p.x - a.x, p.y - a.y);
  const t = Math.min(1, Math.max(0, ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2));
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
  return clampPoint(p, normalize(rect));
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
