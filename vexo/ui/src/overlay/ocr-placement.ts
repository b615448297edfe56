// Where the overlay's text-recognition panels go: beside the selection where a free area is wide
// and tall enough, clear of the mode selector, placed by the capture toolbar's own rule.
import { placeToolbar, subtract } from "../annotation/placement";
import type { Point, Rect } from "../picture/geometry";

export const RESULT_PANEL_WIDTH = 384;
export const CONSENT_PANEL_WIDTH = 440;
const MIN_ROOM = 160;

export interface OcrPanelPlacementInput {
  panelWidth: number;
  // Rendered height of the content; null until measured.
  measuredHeight: number | null;
  selection: Rect | null;
  bounds: Rect;
  modeSelector: Rect | null;
}

export interface OcrPanelPlacement extends Point {
  width: number;
  maxHeight: number;
}

// The parts of an area below, above, right of and left of the selection, 10 px away from it.
function around(area: Rect, s: Rect): Rect[] {
  const right = area.x + area.width, bottom = area.y + area.height;
  const below = Math.max(area.y, s.y + s.height + 10);
  const above = Math.min(bottom, s.y - 10);
  const beside = Math.max(area.x, s.x + s.width + 10);
  const before = Math.min(right, s.x - 10);
  return [
    { x: area.x, y: below, width: area.width, height: bottom - below },
    { x: area.x, y: area.y, width: area.width, height: above - area.y },
    { x: beside, y: area.y, width: right - beside, height: area.height },
    { x: area.x, y: area.y, width: before - area.x, height: area.height },
  ];
}

export function placeOcrPanel({ panelWidth, measuredHeight, selection, bounds, modeSelector }: OcrPanelPlacementInput): OcrPanelPlacement {
  const usable = { x: bounds.x + 8, y: bounds.y + 8, width: bounds.width - 16, height: bounds.height - 16 };
  const width = Math.max(0, Math.min(panelWidth, usable.width));
  const free = modeSelector
    ? subtract([usable], { x: modeSelector.x - 10, y: modeSelector.y - 10, width: modeSelector.width + 20, height: modeSelector.height + 20 })
    : [usable];
  const anchor = selection ?? { x: bounds.x, y: bounds.y, width: bounds.width, height: 0 };
  const room = Math.min(measuredHeight ?? MIN_ROOM, MIN_ROOM);
  let kept = free.flatMap((area) => around(area, anchor)).filter((a) => a.width >= width && a.height >= room);
  if (kept.length === 0) kept = free.filter((a) => a.width >= width);
  // Nothing wide enough anywhere: the whole usable height.
  const maxHeight = kept.length > 0 ? kept.reduce((tallest, a) => Math.max(tallest, a.height), 0) : usable.height;
  const height = Math.min(measuredHeight ?? MIN_ROOM, maxHeight);
  const at = placeToolbar({ size: { width, height }, selection: anchor, bounds, modeSelector });
  return { x: at.x, y: at.y, width, maxHeight };
}
