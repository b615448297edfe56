// The colour loupe's rules, without a browser: when it samples, what it reads under a point, which
// key copies the sampled colour, and what the pointer and the keys ask of it.
import { hexColor, imagePixelAt, type Point, type Rect } from "../picture/geometry";
import { sampleSquare, type RawPixels } from "../picture/frozen-picture";
import { underway, type Gesture } from "./gestures";
import type { Mode, OverlayState } from "./state";

export interface LoupeSample {
  point: Point;
  pixel: Point;
  hex: string;
  // The 15 x 15 RGBA pixels around `pixel`.
  preview: Uint8ClampedArray<ArrayBuffer>;
}

// What the pointer and the keys ask of the loupe (Loupe.tsx keeps it).
export interface LoupeControl {
  active(): boolean;
  request(point: Point): void;
  clear(): void;
  // Offered each key first: true when it copied (or would copy) the sampled colour.
  copy(event: KeyboardEvent): boolean;
  // The panel's own render: a new sample redraws the panel alone, not the whole overlay.
  readonly panel: { current: (() => void) | null };
}

export interface LoupeConditions extends Gesture {
  captured: boolean;
  mode: Mode;
  state: OverlayState;
  busy: boolean;
}

// The loupe reads pixels only before a region is being adjusted: Screenshot mode, nothing chosen
// or a selection at rest, the overlay free.
export const loupeActive = (c: LoupeConditions) =>
  c.captured && c.mode === "screenshot" && (c.state === "mode-select" || c.state === "selecting") && !c.busy && !underway(c);

// Read from the frozen rows themselves: no canvas to draw into and read back on each move.
export function sampleAt(pixels: RawPixels | null, point: Point, bounds: Rect): LoupeSample | null {
  const pixel = pixels ? imagePixelAt(point, bounds, pixels.width, pixels.height) : null;
  if (!pixels || !pixel) return null;
  const preview = sampleSquare(pixels, pixel.x, pixel.y);
  const centre = (7 * 15 + 7) * 4;
  return { point, pixel, hex: hexColor(preview[centre], preview[centre + 1], preview[centre + 2]), preview };
}

export interface CopyKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  defaultPrevented: boolean;
  isComposing: boolean;
}

// Ctrl+C (Cmd+C on Apple keyboards) alone, not taken by anyone before.
export function isCopyKey(event: CopyKey, apple: boolean): boolean {
  const mod = apple ? event.metaKey : event.ctrlKey;
  return event.key.toLowerCase() === "c" && mod && !event.altKey && !event.shiftKey && !event.defaultPrevented && !event.isComposing;
}
