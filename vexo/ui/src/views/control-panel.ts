// The recording control panel's pure rules: the key hint of a recording action and where a drag
// puts the window. Shared by the page and its tests.

export interface ShortcutEntryView {
  action: string;
  label: string | null;
  status: string;
}

export function readShortcutEntries(payload: unknown): ShortcutEntryView[] | null {
  if (!Array.isArray(payload)) return null;
  return payload
    .filter((e) => e && typeof e === "object" && typeof e.action === "string")
    .map((e) => ({ action: e.action, label: typeof e.label === "string" ? e.label : null, status: String(e.status) }));
}

// " · " and the key of an enabled binding, else nothing.
export function keyHint(entries: readonly ShortcutEntryView[] | null, action: "recordingPauseResume" | "recordingStop"): string {
  const entry = entries?.find((e) => e.action === action);
  return entry && entry.status === "enabled" && entry.label ? ` · ${entry.label}` : "";
}

export interface Point {
  x: number;
  y: number;
}

// Moves shorter than this from the press are not a drag yet.
export const DRAG_THRESHOLD = 3;

export function movedEnough(start: Point, point: Point): boolean {
  return Math.hypot(point.x - start.x, point.y - start.y) >= DRAG_THRESHOLD;
}

// The window's new outer position in physical pixels: its base (physical) moved by the pointer's
// screen delta at the window's scale, to the nearest whole pixel.
export function draggedPosition(basePhysical: Point, start: Point, point: Point, scale: number): Point {
  return {
    x: Math.round(basePhysical.x + (point.x - start.x) * scale),
    y: Math.round(basePhysical.y + (point.y - start.y) * scale),
  };
}
