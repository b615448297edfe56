// The parts of a marked selection that its marks can reach, read back from the flattened canvas:
// outside them the canvas holds the frozen pixels the core already has, so the page reads and sends
// only these (reading a whole 4K canvas back costs more than all the rest of a confirmation).
import type { AnnotationMark } from "./model";
import { markExtent, type PixelRect } from "./document";
import { growRect, normalizeRect, pointsBounds, type Point, type Rect, type Size } from "./geometry";

// Square tiles, in source pixels, that the reach is rounded out to.
export const PATCH_TILE = 16;
// Source pixels added around every reach, for antialiased edges and the rounding of the scale.
const EDGE = 3;
// Longer stroke segments are cut into pieces this long (canvas units), so a diagonal stroke does
// not reach its whole bounding box.
const PIECE = 48;

// A segment as boxes along it, each grown by `reach`.
function segmentBoxes(a: Point, b: Point, reach: number): Rect[] {
  const pieces = Math.max(1, Math.ceil(Math.hypot(b.x - a.x, b.y - a.y) / PIECE));
  const boxes: Rect[] = [];
  for (let i = 0; i < pieces; i++) {
    const from = { x: a.x + ((b.x - a.x) * i) / pieces, y: a.y + ((b.y - a.y) * i) / pieces };
    const to = { x: a.x + ((b.x - a.x) * (i + 1)) / pieces, y: a.y + ((b.y - a.y) * (i + 1)) / pieces };
    boxes.push(growRect(pointsBounds([from, to]), reach));
  }
  return boxes;
}

function pathBoxes(points: readonly Point[], reach: number): Rect[] {
  if (points.length < 2) return [growRect(pointsBounds(points), reach)];
  return points.slice(1).flatMap((p, i) => segmentBoxes(points[i], p, reach));
}

// Where a mark can change pixels, in canvas units; null when it can reach the whole picture.
export function markReach(m: AnnotationMark): Rect[] | null {
  switch (m.kind) {
    case "pen":
      return pathBoxes(m.points, m.width / 2 + 1);
    case "line":
      return segmentBoxes(m.start, m.end, m.width / 2 + 1);
    case "arrow": {
      const head = Math.max(4 * m.width, 12) + m.width / 2 + 1;
      return [...segmentBoxes(m.start, m.end, m.width / 2 + 1), growRect(pointsBounds([m.end]), head)];
    }
    case "rectangle": {
      // A frame, not a filled box: its four sides.
      const r = normalizeRect(m.rect);
      const reach = m.width / 2 + 1;
      if (r.width < 2 * reach + 2 || r.height < 2 * reach + 2) return [markExtent(m)];
      const right = r.x + r.width, bottom = r.y + r.height;
      return [
        growRect({ x: r.x, y: r.y, width: r.width, height: 0 }, reach),
        growRect({ x: r.x, y: bottom, width: r.width, height: 0 }, reach),
        growRect({ x: r.x, y: r.y, width: 0, height: r.height }, reach),
        growRect({ x: right, y: r.y, width: 0, height: r.height }, reach),
      ];
    }
    case "mosaic":
      return (m.shape ?? "brush") === "brush" ? pathBoxes(m.points, m.brushDiameter / 2 + 1) : [growRect(markExtent(m), 1)];
    case "text":
      // Glyphs may overhang their box.
      return [growRect(markExtent(m), m.fontSize / 2)];
    case "callout":
      return [growRect(markExtent(m), m.size / 2 + m.fontSize / 2)];
    case "watermark":
      return m.mode === "tiled" ? null : [growRect(markExtent(m), m.fontSize / 2)];
  }
}

// The patches to read, in source pixels: the tiles that any reach touches, joined into runs along
// each row of tiles and runs that repeat below into taller patches. The whole picture as one patch when a mark reaches everywhere or the tiles
// cover more than `most` of it anyway.
export function markedPatches(marks: readonly AnnotationMark[], canvas: Size, pixels: Size, tile = PATCH_TILE, most = 0.6): PixelRect[] {
  const whole = [{ x: 0, y: 0, width: pixels.width, height: pixels.height }];
  const columns = Math.ceil(pixels.width / tile), rows = Math.ceil(pixels.height / tile);
  const sx = pixels.width / canvas.width, sy = pixels.height / canvas.height;
  const marked = new Uint8Array(columns * rows);
  for (const m of marks) {
    const reach = markReach(m);
    if (!reach) return whole;
    for (const r of reach) {
      const left = Math.max(0, Math.floor((r.x * sx - EDGE) / tile));
      const top = Math.max(0, Math.floor((r.y * sy - EDGE) / tile));
      const right = Math.min(columns - 1, Math.floor(((r.x + r.width) * sx + EDGE) / tile));
      const bottom = Math.min(rows - 1, Math.floor(((r.y + r.height) * sy + EDGE) / tile));
      if (![left, top, right, bottom].every(Number.isFinite)) return whole;
      for (let row = top; row <= bottom; row++) marked.fill(1, row * columns + left, row * columns + right + 1);
    }
  }
  // Runs of marked tiles along each row of tiles; a run that the row below repeats grows down.
  const patches: PixelRect[] = [];
  let open = new Map<string, PixelRect>();
  let area = 0;
  for (let row = 0; row < rows; row++) {
    const next = new Map<string, PixelRect>();
    const y = row * tile, height = Math.min(pixels.height, y + tile) - y;
    for (let column = 0; column < columns; column++) {
      if (!marked[row * columns + column]) continue;
      const start = column;
      while (column + 1 < columns && marked[row * columns + column + 1]) column++;
      const key = `${start}:${column}`;
      const above = open.get(key);
      if (above) above.height += height;
      const x = start * tile;
      const patch = above ?? { x, y, width: Math.min(pixels.width, (column + 1) * tile) - x, height };
      if (!above) patches.push(patch);
      next.set(key, patch);
      area += patch.width * height;
    }
    open = next;
  }
  if (patches.length === 0 || area > most * pixels.width * pixels.height) return whole;
  return patches;
}

// The body the core lays over the frozen pixels: a little-endian u32 count, x, y, width and height
// (u32 each) per patch, then each patch's RGBA rows in turn.
export function readPatches(target: HTMLCanvasElement, patches: readonly PixelRect[]): Uint8Array {
  const head = 4 + 16 * patches.length;
  const size = patches.reduce((sum, p) => sum + p.width * p.height * 4, head);
  const body = new Uint8Array(size);
  const view = new DataView(body.buffer);
  view.setUint32(0, patches.length, true);
  const ctx = target.getContext("2d")!;
  let at = head;
  patches.forEach((p, i) => {
    [p.x, p.y, p.width, p.height].forEach((v, k) => view.setUint32(4 + 16 * i + 4 * k, v, true));
    const rows = ctx.getImageData(p.x, p.y, p.width, p.height).data;
    body.set(rows, at);
    at += rows.length;
  });
  return body;
}
