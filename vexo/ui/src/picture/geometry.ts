// Rectangle geometry of the frozen picture, in display units, below both the capture overlay and
// the annotation engine: the selection's gestures (drag, window under the pointer, handles,
// resizing), its labels, the loupe's pixel, and the mapping of a selection onto the frozen image's
// pixels. The annotation engine uses the same helpers for marks.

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

export const HANDLES = ["topLeft", "top", "topRight", "right", "bottomRight", "bottom", "bottomLeft", "left"] as const;
export type Handle = (typeof HANDLES)[number];

export function normalize(rect: Rect): Rect {
  const x = rect.width < 0 ? rect.x + rect.width : rect.x;
  const y = rect.height < 0 ? rect.y + rect.height : rect.y;
  return { x, y, width: Math.abs(rect.width), height: Math.abs(rect.height) };
}

export function contains(rect: Rect, p: Point): boolean {
  return p.x >= rect.x && p.x <= rect.x + rect.width && p.y >= rect.y && p.y <= rect.y + rect.height;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

export function clampPoint(p: Point, rect: Rect): Point {
  return { x: clamp(p.x, rect.x, rect.x + rect.width), y: clamp(p.y, rect.y, rect.y + rect.height) };
}

export function rectFromPoints(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
}

// The selection a drag makes: both end points name the device pixel under the pointer (`scale`
// device pixels to a display unit), and both pixels are inside it (a drag from the first to the
// last pixel of a screen selects all of it), within the bounds. Its edges lie on device pixels, so
// it holds exactly the pixels dragged over at any scale.
export function selectionFromPoints(a: Point, b: Point, bounds: Rect, scale = 1): Rect {
  const s = Number.isFinite(scale) && scale > 0 ? scale : 1;
  // The device pixel under a point; the nudge keeps a point that lies on an edge (k / s, which
  // the division may leave a hair short of it) on that pixel.
  const pixel = (v: number) => Math.floor(v * s + 1e-6);
  const left = pixel(Math.min(a.x, b.x)) / s, top = pixel(Math.min(a.y, b.y)) / s;
  const right = Math.min((pixel(Math.max(a.x, b.x)) + 1) / s, bounds.x + bounds.width);
  const bottom = Math.min((pixel(Math.max(a.y, b.y)) + 1) / s, bounds.y + bounds.height);
  return { x: left, y: top, width: Math.max(0, right - left), height: Math.max(0, bottom - top) };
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

export function handlePoint(handle: Handle, rect: Rect): Point {
  const r = normalize(rect);
  const cx = r.x + r.width / 2, cy = r.y + r.height / 2, right = r.x + r.width, bottom = r.y + r.height;
  switch (handle) {
    case "topLeft": return { x: r.x, y: r.y };
    case "top": return { x: cx, y: r.y };
    case "topRight": return { x: right, y: r.y };
    case "right": return { x: right, y: cy };
    case "bottomRight": return { x: right, y: bottom };
    case "bottom": return { x: cx, y: bottom };
    case "bottomLeft": return { x: r.x, y: bottom };
    case "left": return { x: r.x, y: cy };
  }
}

// The first handle, in the fixed order, within `radius` of the point.
export function handleAt(p: Point, rect: Rect, radius: number): Handle | null {
  if (!isLargeEnough(normalize(rect)) || radius < 0) return null;
  for (const handle of HANDLES) {
    const h = handlePoint(handle, rect);
    if (Math.hypot(h.x - p.x, h.y - p.y) <= radius) return handle;
  }
  return null;
}

// Moves the sides a handle owns to the pointer, keeping at least `minimum` units and the bounds.
export function resizeRect(rect: Rect, handle: Handle, pointer: Point, bounds: Rect, minimum: number): Rect {
  const r = normalize(rect);
  const b = normalize(bounds);
  const min = Math.max(1, minimum);
  const p = clampPoint(pointer, b);
  let left = r.x, top = r.y, right = r.x + r.width, bottom = r.y + r.height;
  if (handle === "topLeft" || handle === "left" || handle === "bottomLeft") left = Math.min(p.x, right - min);
  if (handle === "topRight" || handle === "right" || handle === "bottomRight") right = Math.max(p.x, left + min);
  if (handle === "topLeft" || handle === "top" || handle === "topRight") top = Math.min(p.y, bottom - min);
  if (handle === "bottomLeft" || handle === "bottom" || handle === "bottomRight") bottom = Math.max(p.y, top + min);
  left = clamp(left, b.x, b.x + b.width);
  right = clamp(right, b.x, b.x + b.width);
  top = clamp(top, b.y, b.y + b.height);
  bottom = clamp(bottom, b.y, b.y + b.height);
  return { x: left, y: top, width: right - left, height: bottom - top };
}

// The selection moved by (dx, dy), its size kept and its origin held inside the bounds.
export function moveRect(original: Rect, dx: number, dy: number, bounds: Rect): Rect {
  return {
    ...original,
    x: clamp(original.x + dx, bounds.x, bounds.x + bounds.width - original.width),
    y: clamp(original.y + dy, bounds.y, bounds.y + bounds.height - original.height),
  };
}

// The first listed window whose visible part (at least 8 × 8) holds the point, clipped.
export function windowAt(p: Point, windows: readonly Rect[], bounds: Rect): Rect | null {
  for (const w of windows) {
    const visible = intersect(normalize(w), bounds);
    if (isLargeEnough(visible, 8) && contains(visible, p)) return visible;
  }
  return null;
}

export function sizeLabelText(rect: Rect, scale: number): string {
  return `${Math.round(rect.width * scale)} × ${Math.round(rect.height * scale)}`;
}

// Where the size label pill sits: above the selection when there is room, else just inside it.
export function sizeLabelBox(rect: Rect, text: string, bounds: Rect): Rect {
  const width = Math.max(48, 7 * text.length + 16);
  const height = 22;
  const x = clamp(rect.x, 6, bounds.width - width - 6);
  const above = rect.y - height - 6;
  return { x, y: above >= 6 ? above : rect.y + 6, width, height };
}

// The loupe's pixel of the frozen image under a display point; none outside the image.
export function imagePixelAt(p: Point, bounds: Rect, imageWidth: number, imageHeight: number): Point | null {
  if (![bounds.width, bounds.height, imageWidth, imageHeight].every((v) => Number.isFinite(v) && v > 0)) return null;
  if (!Number.isFinite(p.x) || !Number.isFinite(p.y)) return null;
  if (p.x < bounds.x || p.y < bounds.y || p.x >= bounds.x + bounds.width || p.y >= bounds.y + bounds.height) return null;
  return {
    x: Math.min(imageWidth - 1, Math.floor(((p.x - bounds.x) * imageWidth) / bounds.width)),
    y: Math.min(imageHeight - 1, Math.floor(((p.y - bounds.y) * imageHeight) / bounds.height)),
  };
}

export function hexColor(r: number, g: number, b: number): string {
  return "#" + [r, g, b].map((v) => v.toString(16).toUpperCase().padStart(2, "0")).join("");
}

// The loupe panel beside the pointer: right and below when it fits 8 px inside, else the other side.
export function loupePanelPosition(p: Point, bounds: Rect, width = 184, height = 276): Point {
  const right = p.x + 20;
  const below = p.y + 20;
  const x = right + width <= bounds.x + bounds.width - 8 ? right : p.x - 20 - width;
  const y = below + height <= bounds.y + bounds.height - 8 ? below : p.y - 20 - height;
  return {
    x: clamp(x, bounds.x + 8, bounds.x + bounds.width - width - 8),
    y: clamp(y, bounds.y + 8, bounds.y + bounds.height - height - 8),
  };
}

export class RegionMappingError extends Error {}

export interface PixelSize {
  width: number;
  height: number;
}

// The selection's pixels in the source image: S the image's size, D the display's, O the output's.
export function mapRegionToSource(S: PixelSize, D: PixelSize, sel: Rect, O: PixelSize): Rect {
  const positiveInt = (v: number) => Number.isInteger(v) && v > 0 && v <= 65536;
  if (!positiveInt(S.width) || !positiveInt(S.height) || !positiveInt(O.width) || !positiveInt(O.height))
    throw new RegionMappingError("Invalid annotation document: outputSize must match the selected source pixels.");
  if (!(D.width > 0 && D.width <= 65536 && D.height > 0 && D.height <= 65536))
    throw new RegionMappingError("Invalid annotation document: selection must stay within the display.");
  const within =
    sel.x >= 0 && sel.x <= D.width && sel.y >= 0 && sel.y <= D.height &&
    sel.width > 0 && sel.width <= D.width && sel.height > 0 && sel.height <= D.height &&
    sel.x + sel.width <= D.width + 0.01 && sel.y + sel.height <= D.height + 0.01;
  if (!within) throw new RegionMappingError("Invalid annotation document: selection must stay within the display.");
  const kx = S.width / D.width, ky = S.height / D.height;
  if (Math.round(sel.width * kx) !== O.width || Math.round(sel.height * ky) !== O.height || O.width > S.width || O.height > S.height)
    throw new RegionMappingError("Invalid annotation document: outputSize must match the selected source pixels.");
  return {
    x: clamp(Math.round(sel.x * kx), 0, S.width - O.width),
    y: clamp(Math.round(sel.y * ky), 0, S.height - O.height),
    width: O.width,
    height: O.height,
  };
}

// The source pixel size a selection exports at: image pixels per display unit, at least 1.
export function expectedSourcePixels(S: PixelSize, D: PixelSize, sel: Rect): PixelSize {
  return {
    width: Math.max(1, Math.round(sel.width * (S.width / D.width))),
    height: Math.max(1, Math.round(sel.height * (S.height / D.height))),
  };
}

// The dimension inputs: a width pill above (or inside) the selection's top edge and a height pill
// beside its right edge, kept 6 px inside the bounds and apart from each other.
export interface DimensionPills {
  width: Rect;
  height: Rect;
}

export const dimensionPillWidth = (physical: number) => Math.max(48, 8 * String(physical).length + 20);

export function placeDimensionPills(selection: Rect, bounds: Rect, scale: number): DimensionPills {
  const h = 24;
  const margin = 6;
  const left = bounds.x + margin, top = bounds.y + margin;
  const right = bounds.x + bounds.width - margin, bottom = bounds.y + bounds.height - margin;
  const clampBox = (box: Rect): Rect => ({
    ...box,
    x: clamp(box.x, left, Math.max(left, right - box.width)),
    y: clamp(box.y, top, Math.max(top, bottom - box.height)),
  });
  const ww = dimensionPillWidth(Math.round(selection.width * scale));
  const hw = dimensionPillWidth(Math.round(selection.height * scale));
  const above = selection.y - 14 - h;
  const width = clampBox({
    x: selection.x + selection.width / 2 - ww / 2, y: above >= top ? above : selection.y + 14, width: ww, height: h,
  });
  const selRight = selection.x + selection.width;
  let height = clampBox({
    x: selRight + 14 + hw <= right ? selRight + 14 : selRight - 14 - hw, y: selection.y + selection.height / 2 - h / 2, width: hw, height: h,
  });
  const grown = (r: Rect): Rect => ({ ...r, width: r.width + margin, height: r.height + margin });
  if (intersect(grown(width), grown(height)).width > 0) {
    const over = width.y - margin - h;
    height = clampBox({ ...height, y: over >= top ? over : width.y + width.height + margin });
  }
  return { width, height };
}

// The selection with one axis set to `physical` pixels, around the same centre and inside the
// bounds; null when the value is not a positive whole number.
export function applyPhysicalLength(selection: Rect, axis: "width" | "height", physical: number, bounds: Rect, scale: number): Rect | null {
  if (!Number.isSafeInteger(physical) || physical <= 0) return null;
  const s = Number.isFinite(scale) && scale > 0 ? scale : 1;
  const horizontal = axis === "width";
  const boundsLength = horizontal ? bounds.width : bounds.height;
  const maxPx = Math.floor(boundsLength * s);
  const minPx = Math.min(maxPx, Math.ceil(3 * s));
  const length = Math.min(maxPx, Math.max(minPx, physical)) / s;
  const start = horizontal ? bounds.x : bounds.y;
  const centre = horizontal ? selection.x + selection.width / 2 : selection.y + selection.height / 2;
  const origin = clamp(centre - length / 2, start, start + boundsLength - length);
  return horizontal ? { ...selection, x: origin, width: length } : { ...selection, y: origin, height: length };
}

// A typed dimension: one or more decimal digits once trimmed, else nothing.
export function parseDimension(text: string): number | null {
  const trimmed = text.trim();
  return /^[0-9]+$/.test(trimmed) ? Number(trimmed) : null;
}
