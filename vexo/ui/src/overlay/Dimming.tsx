// The dimming around what the overlay shows, drawn into one canvas over the frozen picture. A drag
// changes only the strips between the old and the new shown area, so only they are drawn again:
// four full-width rectangles (or a giant box shadow before them) made the engine repaint most of
// the screen in software on every move.
import { useLayoutEffect, useRef } from "preact/hooks";
import type { Rect } from "../picture/geometry";

// The parts of `bounds` outside `shown`: four plain rectangles that leave the shown area clear, or
// `bounds` itself when nothing is shown.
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

export interface DimPatch {
  // Every pixel is drawn again: the first picture, a new alpha, a new size.
  whole: boolean;
  // Otherwise: what turns dim and what turns clear.
  dim: Rect[];
  clear: Rect[];
}

// How to move the drawn dimming from showing `before` clear to showing `after` clear.
export function dimPatch(before: Rect | null, after: Rect | null): DimPatch {
  if (!before && !after) return { whole: false, dim: [], clear: [] };
  if (!before || !after) return { whole: true, dim: [], clear: [] };
  return { whole: false, dim: dimmingRects(after, before), clear: dimmingRects(before, after) };
}

interface Drawn {
  shown: Rect | null;
  alpha: number;
  width: number;
  height: number;
  ratio: number;
}

// Draws the dimming for `shown` into the canvas, patching what was drawn before where it can.
function draw(canvas: HTMLCanvasElement, drawn: { current: Drawn | null }, shown: Rect | null, bounds: Rect, alpha: number, ratio: number) {
  const context = canvas.getContext("2d");
  if (!context) return;
  const { width, height } = canvas;
  const last = drawn.current;
  // Whole device pixels, so that a strip drawn again meets its neighbours without a seam.
  const device = (r: Rect): Rect => {
    const x = Math.round((r.x - bounds.x) * ratio), y = Math.round((r.y - bounds.y) * ratio);
    return { x, y, width: Math.round((r.x - bounds.x + r.width) * ratio) - x, height: Math.round((r.y - bounds.y + r.height) * ratio) - y };
  };
  const fill = (r: Rect) => {
    const d = device(r);
    context.clearRect(d.x, d.y, d.width, d.height);
    context.fillRect(d.x, d.y, d.width, d.height);
  };
  const clear = (r: Rect) => {
    const d = device(r);
    context.clearRect(d.x, d.y, d.width, d.height);
  };
  context.fillStyle = `rgba(0, 0, 0, ${alpha})`;
  const same = last && last.alpha === alpha && last.width === width && last.height === height && last.ratio === ratio;
  const patch = same ? dimPatch(last.shown, shown) : { whole: true, dim: [], clear: [] };
  if (patch.whole) {
    context.clearRect(0, 0, width, height);
    dimmingRects(shown, bounds).forEach(fill);
  } else {
    patch.dim.forEach(fill);
    patch.clear.forEach(clear);
  }
  drawn.current = { shown: shown && { ...shown }, alpha, width, height, ratio };
  if (shown) canvas.dataset.shown = `${shown.x},${shown.y},${shown.width},${shown.height}`;
  else delete canvas.dataset.shown;
}

// Draws the dimming again between renders: a selection gesture's move.
export type DimmingPainter = (shown: Rect | null, alpha: number) => void;

export function Dimming({ shown, bounds, alpha, painter }: { shown: Rect | null; bounds: Rect; alpha: number; painter?: { current: DimmingPainter | null } }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const drawn = useRef<Drawn | null>(null);
  const ratio = typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
  const width = Math.round(bounds.width * ratio), height = Math.round(bounds.height * ratio);
  useLayoutEffect(() => {
    if (canvas.current) draw(canvas.current, drawn, shown, bounds, alpha, ratio);
    if (painter) painter.current = (s, a) => canvas.current && draw(canvas.current, drawn, s, bounds, a, ratio);
  });
  return (
    <canvas
      ref={canvas}
      class="vexo-overlay__dim"
      width={width}
      height={height}
      style={{ left: `${bounds.x}px`, top: `${bounds.y}px`, width: `${bounds.width}px`, height: `${bounds.height}px` }}
    />
  );
}
