// Where the capture toolbar and the tool options panel go around the selection: clear of the
// selection and the mode selector where there is room, else inside the selection or at the edges.
import type { Point, Rect, Size } from "./geometry";

const clamp = (v: number, low: number, high: number) => Math.min(Math.max(v, low), Math.max(low, high));

interface Area {
  minX: number;
  maxX: number;
  minY: number;
  maxY: number;
}

// Positions of a panel's top-left corner that keep it 8 px inside the bounds.
function usableArea(size: Size, bounds: Rect): Area {
  const minX = bounds.x + 8, minY = bounds.y + 8;
  return {
    minX, minY,
    maxX: Math.max(minX, bounds.x + bounds.width - size.width - 8),
    maxY: Math.max(minY, bounds.y + bounds.height - size.height - 8),
  };
}

const inArea = (p: Point, a: Area) => p.x >= a.minX - 1e-9 && p.x <= a.maxX + 1e-9 && p.y >= a.minY - 1e-9 && p.y <= a.maxY + 1e-9;

// True when the panel at p keeps `gap` from the rectangle.
function clearOf(p: Point, size: Size, r: Rect | null | undefined, gap: number): boolean {
  if (!r) return true;
  return p.x + size.width + gap <= r.x || r.x + r.width + gap <= p.x || p.y + size.height + gap <= r.y || r.y + r.height + gap <= p.y;
}

export interface ToolbarPlacementInput {
  size: Size;
  selection: Rect;
  bounds: Rect;
  modeSelector?: Rect | null;
  dragged?: Point | null;
  dimensionInputsOpen?: boolean;
}

export function placeToolbar({ size, selection: s, bounds, modeSelector: ms, dragged, dimensionInputsOpen }: ToolbarPlacementInput): Point {
  const area = usableArea(size, bounds);
  const clampInto = (p: Point) => ({ x: clamp(p.x, area.minX, area.maxX), y: clamp(p.y, area.minY, area.maxY) });
  const clearMs = (p: Point) => clearOf(p, size, ms, 10);
  const besideMs = (p: Point): Point[] => (ms ? [p, { x: ms.x - 10 - size.width, y: p.y }, { x: ms.x + ms.width + 10, y: p.y }] : [p]);
  const corners: Point[] = [
    { x: area.minX, y: area.minY }, { x: area.maxX, y: area.minY }, { x: area.minX, y: area.maxY }, { x: area.maxX, y: area.maxY },
  ];

  if (dragged) {
    const at = clampInto(dragged);
    if (clearMs(at)) return at;
    const candidates: Point[] = ms
      ? [
          { x: ms.x - 10 - size.width, y: at.y }, { x: ms.x + ms.width + 10, y: at.y },
          { x: at.x, y: ms.y - 10 - size.height }, { x: at.x, y: ms.y + ms.height + 10 }, ...corners,
        ]
      : corners;
    const fits = candidates.filter((p) => inArea(p, area) && clearMs(p));
    if (fits.length === 0) return at;
    const distance = (p: Point) => Math.hypot(p.x - at.x, p.y - at.y);
    return fits.reduce((best, p) => (distance(p) < distance(best) ? p : best));
  }

  const centredX = clamp(s.x + s.width / 2 - size.width / 2, area.minX, area.maxX);
  const centredY = clamp(s.y + s.height / 2 - size.height / 2, area.minY, area.maxY);
  const outside: Point[] = [
    { x: centredX, y: s.y + s.height + 10 },
    { x: centredX, y: s.y - 10 - size.height - (dimensionInputsOpen ? 38 : 0) },
    { x: s.x + s.width + (dimensionInputsOpen ? 80 : 10), y: centredY },
    { x: s.x - 10 - size.width, y: centredY },
  ].flatMap(besideMs);
  const found = outside.find((p) => inArea(p, area) && clearOf(p, size, s, 10) && clearMs(p));
  if (found) return found;

  const inside: Point[] = [
    { x: centredX, y: s.y + s.height - 10 - size.height },
    { x: centredX, y: s.y + 10 },
    { x: centredX, y: s.y + s.height / 2 - size.height / 2 },
  ].flatMap(besideMs);
  const wholly = (p: Point) => p.x >= s.x + 10 && p.x + size.width <= s.x + s.width - 10 && p.y >= s.y + 10 && p.y + size.height <= s.y + s.height - 10;
  const vertically = (p: Point) => p.y >= s.y + 10 && p.y + size.height <= s.y + s.height - 10;
  const ok = (p: Point) => inArea(p, area) && clearMs(p);
  const within = inside.find((p) => wholly(p) && ok(p)) ?? inside.find((p) => vertically(p) && ok(p));
  if (within) return within;

  const last: Point[] = [{ x: centredX, y: area.maxY }, ...corners];
  return last.find(clearMs) ?? last[0];
}

export interface PanelPlacementInput {
  toolRow: Rect;
  contentHeight: number;
  minimumHeight: number;
  bounds: Rect;
  modeSelector?: Rect | null;
  dragged?: Point | null;
}

export interface PanelPlacement {
  x: number;
  y: number;
  width: number;
  maxHeight: number;
}

// Splits each area around an obstacle into the parts left of, right of, above and below it.
export function subtract(areas: Rect[], obstacle: Rect): Rect[] {
  const out: Rect[] = [];
  for (const a of areas) {
    const overlaps = obstacle.x < a.x + a.width && a.x < obstacle.x + obstacle.width && obstacle.y < a.y + a.height && a.y < obstacle.y + obstacle.height;
    if (!overlaps) {
      out.push(a);
      continue;
    }
    const right = a.x + a.width, bottom = a.y + a.height;
    out.push(
      { x: a.x, y: a.y, width: obstacle.x - a.x, height: a.height },
      { x: obstacle.x + obstacle.width, y: a.y, width: right - (obstacle.x + obstacle.width), height: a.height },
      { x: a.x, y: a.y, width: a.width, height: obstacle.y - a.y },
      { x: a.x, y: obstacle.y + obstacle.height, width: a.width, height: bottom - (obstacle.y + obstacle.height) },
    );
  }
  return out.filter((r) => r.width > 0 && r.height > 0);
}

export function placeOptionsPanel({ toolRow, contentHeight, minimumHeight, bounds, modeSelector, dragged }: PanelPlacementInput): PanelPlacement {
  const width = Math.min(620, toolRow.width);
  const m = Math.min(contentHeight, minimumHeight);
  const usable = { x: bounds.x + 8, y: bounds.y + 8, width: bounds.width - 16, height: bounds.height - 16 };
  let areas = subtract([usable], { x: toolRow.x - 6, y: toolRow.y - 6, width: toolRow.width + 12, height: toolRow.height + 12 });
  if (modeSelector) areas = subtract(areas, { x: modeSelector.x - 10, y: modeSelector.y - 10, width: modeSelector.width + 20, height: modeSelector.height + 20 });
  areas = areas.filter((a) => a.width >= width && a.height > 0);
  const centredX = toolRow.x + toolRow.width / 2 - width / 2;
  const preferred = dragged ?? { x: centredX, y: toolRow.y + toolRow.height + 6 };
  if (areas.length === 0) {
    return { x: clamp(centredX, usable.x, usable.x + usable.width - width), y: usable.y, width, maxHeight: 0 };
  }
  const options = areas.map((a) => {
    const x = clamp(dragged?.x ?? centredX, a.x, a.x + a.width - width);
    let y: number;
    let maxHeight: number;
    if (dragged) {
      y = clamp(dragged.y, a.y, a.y + a.height - m);
      maxHeight = a.y + a.height - y;
    } else {
      const above = a.y + a.height <= toolRow.y - 6;
      y = above ? a.y + a.height - Math.min(contentHeight, a.height) : clamp(toolRow.y + toolRow.height + 6, a.y, a.y + a.height);
      maxHeight = above ? a.height : a.y + a.height - y;
    }
    return { x, y, width, maxHeight, distance: Math.hypot(x - preferred.x, y - preferred.y) };
  });
  const roomy = options.filter((o) => o.maxHeight >= m);
  const pick = roomy.length > 0
    ? roomy.reduce((best, o) => (o.distance < best.distance ? o : best))
    : options.reduce((best, o) => (o.maxHeight > best.maxHeight || (o.maxHeight === best.maxHeight && o.distance < best.distance) ? o : best));
  return { x: pick.x, y: pick.y, width: pick.width, maxHeight: pick.maxHeight };
}

// The least of the options panel worth showing: its heading and its first field, at least 80 px.
export function optionsPanelMinimumHeight(contentHeight: number, fieldsHeight: number, firstFieldHeight: number): number {
  return Math.max(80, contentHeight - fieldsHeight + firstFieldHeight);
}
