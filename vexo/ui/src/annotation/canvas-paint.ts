// One frame of the annotation canvas: the marks as shown (a live change and the open editor's
// text in place of the stored ones), drawn over the picture, then the selection chrome in view
// pixels. Only the visible part of the view is backed by pixels.
import { pictureSize, type PictureSource } from "../overlay/frozen-picture";
import { type Point, type Rect, type Size, intersect, normalizeRect } from "./geometry";
import type { AnnotationMark, TextMark } from "./model";
import { drawFrame, drawLabelBubble } from "./render";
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

export function paintCanvas(canvas: HTMLCanvasElement, f: CanvasFrame): boolean {
  const natural = pictureSize(f.image);
  if (!natural.width) return false;
  const dpr = window.devicePixelRatio || 1;
  const backed = backedArea(f.view, f.visible, dpr);
  const width = Math.max(1, Math.round(backed.width * dpr)), height = Math.max(1, Math.round(backed.height * dpr));
  const ox = -backed.x * dpr, oy = -backed.y * dpr;
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const ctx = canvas.getContext("2d")!;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, width, height);
  const vx = (f.view.width * dpr) / f.canvas.width, vy = (f.view.height * dpr) / f.canvas.height;
  ctx.setTransform(vx, 0, 0, vy, ox, oy);
  const e = f.editing;
  if (f.onLiveMarks) f.onLiveMarks(f.shown, f.draft, e ? e.id : null);
  else drawFrame(
    {
      ctx, sourceImage: f.image, sourceWidth: natural.width, sourceHeight: natural.height,
      sourceOffset: { x: f.region.x, y: f.region.y }, regionSize: f.canvas,
      scaleX: natural.width / f.display.width, scaleY: natural.height / f.display.height,
      viewScaleX: f.view.width / f.canvas.width, viewScaleY: f.view.height / f.canvas.height, exporting: false,
    },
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
  ctx.setTransform(dpr, 0, 0, dpr, ox, oy);
  const sel = f.shown[f.selectedIndex];
  drawChrome(ctx, {
    view: f.view,
    canvas: f.canvas,
    brush: f.brush,
    brushDiameter: f.brushDiameter,
    selected: sel && !(e && (e.kind === "text" || e.kind === "watermark")) ? sel : null,
  });
  return true;
}
