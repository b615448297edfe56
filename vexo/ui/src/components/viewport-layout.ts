// The zoom, fit and pan geometry of one picture in a scrolling container, as pure functions: the
// hook in useImageViewport keeps the state and feeds input into them.

export type ViewMode = "auto" | "fit" | "width" | "manual";

export interface Size {
  width: number;
  height: number;
}
export interface Point {
  x: number;
  y: number;
}

export interface LayoutOptions {
  padding: number;
  allowUpscale: boolean;
  alignLongImagesToTop: boolean;
  fitWidthWhenOverflowing: boolean;
}

export interface ViewportLayout {
  scale: number;
  zoom: number;
  x: number;
  y: number;
  width: number;
  height: number;
  surface: Size;
}

export const DEFAULT_CONTAINER: Size = { width: 800, height: 560 };

// One image pixel on one device pixel.
export function actualScale(pixelRatio: number): number {
  return 1 / Math.max(1, pixelRatio || 1);
}

export function computeLayout(
  image: Size,
  container: Size,
  pixelRatio: number,
  mode: ViewMode,
  zoom: number,
  options: LayoutOptions,
): ViewportLayout {
  const W = Math.max(1, container.width);
  const H = Math.max(1, container.height);
  const p = options.padding;
  const actual = actualScale(pixelRatio);
  const cap = options.allowUpscale ? Infinity : actual;
  const tall = image.height > 2 * image.width;
  const fitWidth = Math.max(1, W - 2 * p) / Math.max(1, image.width);
  const fitAll = Math.min(fitWidth, Math.max(1, H - 2 * p) / Math.max(1, image.height));
  const preferWidth = tall || (options.fitWidthWhenOverflowing && image.height * fitWidth > Math.max(1, H - 2 * p) + 1);
  let scale: number;
  switch (mode) {
    case "manual":
      scale = zoom * actual;
      break;
    case "width":
      scale = fitWidth;
      break;
    case "fit":
      scale = Math.min(fitAll, cap);
      break;
    default:
      scale = Math.min(preferWidth ? fitWidth : fitAll, cap);
  }
  const width = image.width * scale;
  const height = image.height * scale;
  const x = Math.max(p, (W - width) / 2);
  const y = options.alignLongImagesToTop && mode === "auto" && preferWidth ? p : Math.max(p, (H - height) / 2);
  return {
    scale,
    zoom: scale / actual,
    x,
    y,
    width,
    height,
    surface: { width: Math.max(W, width + 2 * p), height: Math.max(H, height + 2 * p) },
  };
}

// Zoom limits are 0.5 % and 800 %, widened to the current zoom when the view is already beyond them.
export function clampZoom(next: number, current: number): number {
  return Math.min(Math.max(next, Math.min(0.005, current)), Math.max(8, current));
}

// The image point under an anchor (container coordinates) before a change.
export function imagePointAt(layout: ViewportLayout, scroll: Point, anchor: Point): Point {
  return { x: (scroll.x + anchor.x - layout.x) / layout.scale, y: (scroll.y + anchor.y - layout.y) / layout.scale };
}

// The scroll offset that puts an image point back under the anchor, kept inside the surface.
export function scrollForPoint(layout: ViewportLayout, container: Size, point: Point, anchor: Point): Point {
  const maxX = Math.max(0, layout.surface.width - container.width);
  const maxY = Math.max(0, layout.surface.height - container.height);
  return {
    x: Math.min(maxX, Math.max(0, layout.x + point.x * layout.scale - anchor.x)),
    y: Math.min(maxY, Math.max(0, layout.y + point.y * layout.scale - anchor.y)),
  };
}

// The wheel's zoom factor: deltas in lines or pages are turned into pixels and capped.
export function wheelZoomFactor(deltaY: number, deltaMode: number, containerHeight: number): number {
  const unit = deltaMode === 1 ? 16 : deltaMode === 2 ? containerHeight : 1;
  const delta = Math.min(120, Math.max(-120, deltaY * unit));
  return Math.exp(-0.008 * delta);
}

// The displayed picture's part in view plus a 96 px margin, from the picture's top left corner.
export function visibleViewport(layout: ViewportLayout, container: Size, scroll: Point): { x: number; y: number; width: number; height: number } {
  const margin = 96;
  const left = Math.max(0, scroll.x - layout.x - margin);
  const top = Math.max(0, scroll.y - layout.y - margin);
  const right = Math.min(layout.width, scroll.x + container.width - layout.x + margin);
  const bottom = Math.min(layout.height, scroll.y + container.height - layout.y + margin);
  return { x: left, y: top, width: Math.max(1, right - left), height: Math.max(1, bottom - top) };
}
