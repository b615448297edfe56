// One frame of the annotation canvas: the marks as shown (a live change and the open editor's
// text in place of the stored ones), drawn over the picture, then the selection chrome in view
// pixels. Only the visible part of the view is backed by pixels.
import { pictureSize, type PictureSource } from "../picture/frozen-picture";
import { type Point, type Rect, type Size, growRect, intersect, normalizeRect, unionRect } from "./geometry";
import type { AnnotationMark, TextMark } from "./model";
import { markBounds } from "./marks";
import { type RenderContext, drawFrame, drawLabelBubble, drawMarksOver, needsExportPreview } from "./render";
import { drawChrome } from "./chrome";
import { type Editing, markFromEditing } from "./text-editing";

// The visible part of the view, rounded outwards to whole device pixels (all of it by default).
export function backedArea(view: Size, visible: Rect | undefined, dpr: number): Rect {
  const whole = { x: 0, y: 0, width: view.width, height: view.height };
  const part = visible ? intersect(normalizeRect(visible), whole) : whole;
  const x0 = Math.floor(part.x * dpr) / dpr, y0 = Math.floor(part.y * dpr) / dpr;
  const x1 = Math.max(x0 + 1 / dpr, Math.ceil((part.x + part.width) * dpr) / dpr);
  const y1 = Math.max(y0 + 1 / dpr, Math.ceil((part.y + part.height) * dpr) / dpr);
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}

// The document's marks as the user sees them now.
export function shownMarks(marks: readonly AnnotationMark[], live: { index: number; mark: AnnotationMark } | null, e: Editing | null): AnnotationMark[] {
  const list = marks.map((m, i) => (live && live.index === i ? live.mark : m));
  if (e?.kind === "watermark" && e.watermark) {
    const edited = { ...e.watermark, text: e.text };
    return e.index === null ? [...list, edited] : list.map((m) => (m.id === e.id ? edited : m));
  }
  if (e?.kind === "callout" && e.callout) return list.map((m) => (m.id === e.id ? { ...e.callout!, text: e.text } : m));
  return list;
}

export interface CanvasFrame {
  image: PictureSource;
  region: Rect;
  canvas: Size;
  view: Size;
  display: Size;
  visible: Rect | undefined;
  shown: AnnotationMark[];
  selectedIndex: number;
  editing: Editing | null;
  draft: AnnotationMark | null;
  brush: Point | null;
  brushDiameter: number;
  // A host that draws the marks itself gets them here; the canvas then draws only the chrome.
  onLiveMarks?: (marks: readonly AnnotationMark[], draft: AnnotationMark | null, editedId: number | null) => void;
}

// The canvas's pixel size and the place of the view in it.
interface Backing {
  backed: Rect;
  dpr: number;
  width: number;
  height: number;
  ox: number;
  oy: number;
  vx: number;
  vy: number;
}

function backing(f: CanvasFrame): Backing {
  const dpr = window.devicePixelRatio || 1;
  const backed = backedArea(f.view, f.visible, dpr);
  const width = Math.max(1, Math.round(backed.width * dpr)), height = Math.max(1, Math.round(backed.height * dpr));
  return { backed, dpr, width, height, ox: -backed.x * dpr, oy: -backed.y * dpr, vx: (f.view.width * dpr) / f.canvas.width, vy: (f.view.height * dpr) / f.canvas.height };
}

function sized(canvas: HTMLCanvasElement, b: Backing): CanvasRenderingContext2D {
  if (canvas.width !== b.width || canvas.height !== b.height) {
    canvas.width = b.width;
    canvas.height = b.height;
  }
  return canvas.getContext("2d")!;
}

function renderContext(ctx: CanvasRenderingContext2D, f: CanvasFrame, natural: Size): RenderContext {
  return {
    ctx, sourceImage: f.image, sourceWidth: natural.width, sourceHeight: natural.height,
    sourceOffset: { x: f.region.x, y: f.region.y }, regionSize: f.canvas,
    scaleX: natural.width / f.display.width, scaleY: natural.height / f.display.height,
    viewScaleX: f.view.width / f.canvas.width, viewScaleY: f.view.height / f.canvas.height, exporting: false,
  };
}

function chromeOf(f: CanvasFrame): Parameters<typeof drawChrome>[1] {
  const e = f.editing;
  const sel = f.shown[f.selectedIndex];
  return {
    view: f.view,
    canvas: f.canvas,
    brush: f.brush,
    brushDiameter: f.brushDiameter,
    selected: sel && !(e && (e.kind === "text" || e.kind === "watermark")) ? sel : null,
  };
}

export function paintCanvas(canvas: HTMLCanvasElement, f: CanvasFrame): boolean {
  const natural = pictureSize(f.image);
  if (!natural.width) return false;
  const b = backing(f);
  const ctx = sized(canvas, b);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, b.width, b.height);
  ctx.setTransform(b.vx, 0, 0, b.vy, b.ox, b.oy);
  const e = f.editing;
  if (f.onLiveMarks) f.onLiveMarks(f.shown, f.draft, e ? e.id : null);
  else drawFrame(
    renderContext(ctx, f, natural),
    f.shown,
    {
      draft: f.draft,
      hiddenIds: e?.kind === "text" ? new Set([e.id]) : undefined,
      badgeOnlyId: e?.kind === "callout" ? e.id : null,
      editingWatermarkId: e?.kind === "watermark" ? e.id : null,
      emptyLabelIds: new Set(f.draft?.kind === "callout" ? [-1] : []),
    },
  );
  if (!f.onLiveMarks && e?.kind === "text" && e.labelDirection) drawLabelBubble(ctx, { ...(markFromEditing(e) as TextMark) }, false);
  // Chrome in view pixels.
  ctx.setTransform(b.dpr, 0, 0, b.dpr, b.ox, b.oy);
  drawChrome(ctx, chromeOf(f));
  return true;
}

// ---- two layers: the picture and the committed marks, and over them the draft and the chrome ----
//
// A draft's move then repaints only the draft's part of the upper layer, whatever the selection's
// size; a committed mark is drawn once onto the lower layer over what it holds already.

// Drafts whose pixels do not depend on what lies below them.
const LAYERED_DRAFTS: ReadonlySet<AnnotationMark["kind"]> = new Set(["pen", "rectangle", "line", "arrow"]);

export interface Layers {
  // What the lower layer holds.
  base: { canvas: HTMLCanvasElement; image: PictureSource; geometry: string; shown: readonly AnnotationMark[] } | null;
  // The part of the upper layer drawn on, in its pixels; "all" when not known.
  dirty: Rect | "all" | null;
}

export const newLayers = (): Layers => ({ base: null, dirty: "all" });

// Whether the frame can be drawn in two layers: no text being edited, no host drawing the marks,
// no mosaic that samples what lies below it.
export function layered(f: CanvasFrame): boolean {
  return !f.onLiveMarks && !f.editing && (!f.draft || LAYERED_DRAFTS.has(f.draft.kind)) && !needsExportPreview(f.shown);
}

const sameMarks = (a: readonly AnnotationMark[], b: readonly AnnotationMark[]) => a.length === b.length && a.every((m, i) => m === b[i]);

// `next` is `previous` with one mark more at the end (the list is copied on each change, so its
// marks are compared by value, once per change).
export function appendedOne(previous: readonly AnnotationMark[], next: readonly AnnotationMark[]): boolean {
  if (next.length !== previous.length + 1 || next[next.length - 1].kind === "mosaic") return false;
  return previous.every((m, i) => m === next[i] || JSON.stringify(m) === JSON.stringify(next[i]));
}

function toPixels(r: Rect, sx: number, sy: number, ox: number, oy: number, margin: number): Rect {
  return growRect({ x: r.x * sx + ox, y: r.y * sy + oy, width: r.width * sx, height: r.height * sy }, margin);
}

// Where the draft and the chrome draw on the upper layer, in its pixels, with room for strokes,
// arrow heads, frames and handles.
function upperPart(f: CanvasFrame, b: Backing): Rect | null {
  let part: Rect | null = null;
  const add = (r: Rect) => (part = part ? unionRect(part, r) : r);
  const d = f.draft;
  if (d) add(toPixels(markBounds(d), b.vx, b.vy, b.ox, b.oy, ("width" in d ? d.width * 4 * Math.max(b.vx, b.vy) : 0) + 4 * b.dpr));
  const chrome = chromeOf(f);
  const toView = { x: b.vx, y: b.vy };
  if (chrome.selected) add(toPixels(markBounds(chrome.selected), toView.x, toView.y, b.ox, b.oy, 24 * b.dpr + ("width" in chrome.selected ? chrome.selected.width * Math.max(b.vx, b.vy) : 0)));
  if (chrome.brush) {
    const r = chrome.brushDiameter / 2;
    add(toPixels({ x: chrome.brush.x - r, y: chrome.brush.y - r, width: 2 * r, height: 2 * r }, b.vx, b.vy, b.ox, b.oy, 4 * b.dpr));
  }
  return part;
}

export function paintLayers(canvas: HTMLCanvasElement, upper: HTMLCanvasElement, f: CanvasFrame, layers: Layers): boolean {
  const natural = pictureSize(f.image);
  if (!natural.width) return false;
  const b = backing(f);
  const geometry = [b.width, b.height, b.ox, b.oy, b.vx, b.vy, b.dpr, f.region.x, f.region.y, f.display.width, f.display.height].join(",");
  const resized = canvas.width !== b.width || canvas.height !== b.height;
  const ctx = sized(canvas, b);
  const base = layers.base;
  const same = !resized && base && base.canvas === canvas && base.image === f.image && base.geometry === geometry;
  if (!same || !sameMarks(base.shown, f.shown)) {
    ctx.setTransform(b.vx, 0, 0, b.vy, b.ox, b.oy);
    if (same && appendedOne(base.shown, f.shown)) {
      drawMarksOver(renderContext(ctx, f, natural), f.shown.slice(-1));
    } else {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, b.width, b.height);
      ctx.setTransform(b.vx, 0, 0, b.vy, b.ox, b.oy);
      drawFrame(renderContext(ctx, f, natural), f.shown);
    }
    layers.base = { canvas, image: f.image, geometry, shown: f.shown.slice() };
  }
  // The upper layer spans only what it draws (in steps, so that a growing stroke seldom resizes
  // it): a change of a canvas as large as the selection costs the engine in proportion to its size.
  const part = upperPart(f, b);
  const step = 256;
  const x0 = part ? Math.max(0, Math.floor(part.x / step) * step) : 0, y0 = part ? Math.max(0, Math.floor(part.y / step) * step) : 0;
  const x1 = part ? Math.min(b.width, Math.ceil((part.x + part.width) / step) * step) : 1, y1 = part ? Math.min(b.height, Math.ceil((part.y + part.height) / step) * step) : 1;
  const box = { x: x0, y: y0, width: Math.max(1, x1 - x0), height: Math.max(1, y1 - y0) };
  const top = sized(upper, { ...b, width: box.width, height: box.height });
  const style = upper.style;
  const css = (v: number) => `${v}px`;
  [style.left, style.top, style.width, style.height] = [css(b.backed.x + box.x / b.dpr), css(b.backed.y + box.y / b.dpr), css(box.width / b.dpr), css(box.height / b.dpr)];
  top.setTransform(1, 0, 0, 1, 0, 0);
  top.clearRect(0, 0, box.width, box.height);
  if (f.draft) {
    top.setTransform(b.vx, 0, 0, b.vy, b.ox - box.x, b.oy - box.y);
    drawMarksOver(renderContext(top, f, natural), [f.draft]);
  }
  top.setTransform(b.dpr, 0, 0, b.dpr, b.ox - box.x, b.oy - box.y);
  drawChrome(top, chromeOf(f));
  layers.dirty = part;
  return true;
}

// The upper layer emptied, for a frame drawn whole on the lower one.
export function clearUpper(upper: HTMLCanvasElement | null, layers: Layers): void {
  layers.base = null;
  if (!upper || layers.dirty === null) return;
  upper.getContext("2d")!.clearRect(0, 0, upper.width, upper.height);
  layers.dirty = null;
}
