// The dimming around what the overlay shows: four plain rectangles that leave the shown area
// clear, or one over everything when nothing is shown. A giant box shadow did the same, but it is
// painted in software over the whole screen on every move of a drag.
import type { Rect } from "./geometry";

export function dimmingRects(shown: Rect | null, bounds: Rect): Rect[] {
  if (!shown) return [bounds];
  const left = Math.max(bounds.x, Math.min(shown.x, bounds.x + bounds.width));
  const right = Math.max(left, Math.min(shown.x + shown.width, bounds.x + bounds.width));
  const top = Math.max(bounds.y, Math.min(shown.y, bounds.y + bounds.height));
  const bottom = Math.max(top, Math.min(shown.y + shown.height, bounds.y + bounds.height));
  return [
    { x: bounds.x, y: bounds.y, width: bounds.width, height: top - bounds.y },
    { x: bounds.x, y: bottom, width: bounds.width, height: bounds.y + bounds.height - bottom },
    { x: bounds.x, y: top, width: left - bounds.x, height: bottom - top },
    { x: right, y: top, width: bounds.x + bounds.width - right, height: bottom - top },
  ].filter((r) => r.width > 0 && r.height > 0);
}

export function Dimming({ shown, bounds, alpha }: { shown: Rect | null; bounds: Rect; alpha: number }) {
  return (
    <>
      {dimmingRects(shown, bounds).map((r, i) => (
        <div
          key={i}
          class="vexo-overlay__dim"
          style={{ left: `${r.x}px`, top: `${r.y}px`, width: `${r.width}px`, height: `${r.height}px`, background: `rgba(0, 0, 0, ${alpha})` }}
        />
      ))}
    </>
  );
}
