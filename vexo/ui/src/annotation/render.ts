// Drawing of an annotation frame on a 2D canvas, on screen (canvas units already transformed to
// device pixels) or for export at the source image's own resolution.
import { type Point, type Rect, growRect, intersect, nearestPointInRect, normalizeRect, pointsBounds } from "./geometry";
import { blurRGBA } from "./blur";
import { watermarkGrid } from "./document";
import { labelBubble } from "./marks";
import {
  type AnnotationMark, type CalloutMark, type MosaicMark, type TextMark, type WatermarkMark, LIGHT_COLORS, LINE_HEIGHT,
  PIXEL_BLOCK, annotationFont, blurRadius, colorValue, isBlank,
} from "./model";
import { drawTextBlock } from "./text-layout";

export type Picture = CanvasImageSource & { width: number; height: number };

export interface RenderContext {
  ctx: CanvasRenderingContext2D;
  sourceImage: CanvasImageSource;
  sourceWidth: number;
  sourceHeight: number;
  sourceOffset: Point;
  regionSize: { width: number; height: number };
  scaleX: number;
  scaleY: number;
  viewScaleX: number;
  viewScaleY: number;
  exporting: boolean;
}

// What the view shows differently from the document while the user works.
export interface FrameOptions {
  draft?: AnnotationMark | null;
  // Marks not drawn (a text whose field shows it).
  hiddenIds?: ReadonlySet<number>;
  // A callout whose description is being edited: badge and leader only.
  badgeOnlyId?: number | null;
  // A watermark being edited: its central copy is skipped.
  editingWatermarkId?: number | null;
  // Callouts whose label box shows even without text (drafts, edited descriptions).
  emptyLabelIds?: ReadonlySet<number>;
  // Set for the scratch frame of an on-screen preview drawn at export resolution.
  onScreen?: boolean;
}

interface MarkScale {
  x: number;
  y: number;
  stroke: number;
}

const markScale = (rc: RenderContext): MarkScale =>
  rc.exporting ? { x: rc.scaleX, y: rc.scaleY, stroke: Math.min(rc.scaleX, rc.scaleY) } : { x: 1, y: 1, stroke: 1 };

export function createScratch(width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.ceil(width));
  canvas.height = Math.max(1, Math.ceil(height));
  return canvas;
}

// Scratch canvases give their memory back at once.
export function releaseScratch(...canvases: Array<HTMLCanvasElement | null | undefined>): void {
  for (const canvas of canvases) {
    if (!canvas) continue;
    canvas.width = 0;
    canvas.height = 0;
  }
}

const readContext = (canvas: HTMLCanvasElement) => canvas.getContext("2d", { willReadFrequently: true }) as CanvasRenderingContext2D;

function roundedRect(ctx: CanvasRenderingContext2D, r: Rect, radius: number): void {
  const k = Math.max(0, Math.min(radius, r.width / 2, r.height / 2));
  ctx.beginPath();
  ctx.roundRect(r.x, r.y, r.width, r.height, k);
}

function disc(ctx: CanvasRenderingContext2D, p: Point, radius: number, color: string): void {
  ctx.beginPath();
  ctx.arc(p.x, p.y, Math.max(0, radius), 0, Math.PI * 2);
  ctx.fillStyle = color;
  ctx.fill();
}

function drawPen(ctx: CanvasRenderingContext2D, points: readonly Point[], color: string, width: number, s: MarkScale): void {
  const lw = width * s.stroke;
  if (points.length === 1) {
    disc(ctx, { x: points[0].x * s.x, y: points[0].y * s.y }, lw / 2, color);
    return;
  }
  ctx.beginPath();
  points.forEach((p, i) => (i === 0 ? ctx.moveTo(p.x * s.x, p.y * s.y) : ctx.lineTo(p.x * s.x, p.y * s.y)));
  ctx.lineWidth = lw;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  ctx.strokeStyle = color;
  ctx.stroke();
}

function drawStraight(ctx: CanvasRenderingContext2D, m: Extract<AnnotationMark, { kind: "line" | "arrow" }>, s: MarkScale): void {
  const a = { x: m.start.x * s.x, y: m.start.y * s.y };
  const b = { x: m.end.x * s.x, y: m.end.y * s.y };
  const lw = m.width * s.stroke;
  ctx.strokeStyle = colorValue(m.color);
  ctx.lineWidth = lw;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  ctx.beginPath();
  ctx.moveTo(a.x, a.y);
  ctx.lineTo(b.x, b.y);
  if (m.kind === "arrow") {
    const head = Math.max(12, 4 * lw);
    const back = Math.atan2(a.y - b.y, a.x - b.x);
    for (const turn of [-Math.PI / 6, Math.PI / 6]) {
      ctx.moveTo(b.x, b.y);
      ctx.lineTo(b.x + head * Math.cos(back + turn), b.y + head * Math.sin(back + turn));
    }
  }
  ctx.stroke();
}

function drawRectangle(ctx: CanvasRenderingContext2D, m: Extract<AnnotationMark, { kind: "rectangle" }>, s: MarkScale): void {
  const n = normalizeRect(m.rect);
  const r = { x: n.x * s.x, y: n.y * s.y, width: n.width * s.x, height: n.height * s.y };
  const color = colorValue(m.color);
  if (r.width < 1 || r.height < 1) {
    disc(ctx, { x: r.x, y: r.y }, Math.max(0.7 * m.width * s.stroke, 2 * s.stroke) / 2, color);
    return;
  }
  roundedRect(ctx, r, 2 * s.stroke);
  ctx.lineWidth = m.width * s.stroke;
  ctx.lineJoin = "round";
  ctx.strokeStyle = color;
  ctx.stroke();
}

// Text marks, callouts and watermarks are drawn in canvas units under the mark scale.
function withMarkScale(ctx: CanvasRenderingContext2D, s: MarkScale, draw: () => void): void {
  ctx.save();
  ctx.scale(s.x, s.y);
  draw();
  ctx.restore();
}

export function drawLabelBubble(ctx: CanvasRenderingContext2D, m: TextMark, withText: boolean): void {
  const bubble = labelBubble(m);
  const f = m.fontSize;
  roundedRect(ctx, bubble.body, 0.45 * f);
  ctx.fillStyle = "#303136";
  ctx.fill();
  const right = m.labelDirection === "right";
  const edge = right ? bubble.body.x + bubble.body.width : bubble.body.x;
  const cy = bubble.dot.y;
  const half = Math.min(0.3 * f, bubble.body.height / 2);
  ctx.beginPath();
  ctx.moveTo(edge, cy - half);
  ctx.lineTo(edge + (right ? bubble.tail : -bubble.tail), cy);
  ctx.lineTo(edge, cy + half);
  ctx.closePath();
  ctx.fill();
  disc(ctx, bubble.dot, bubble.dotRadius, colorValue(m.color));
  if (withText) {
    ctx.font = annotationFont(f);
    ctx.fillStyle = "#fafafa";
    const r = normalizeRect(m.rect);
    drawTextBlock(ctx, m.text, r.x, r.y, r.width, f);
  }
}

function drawText(ctx: CanvasRenderingContext2D, m: TextMark): void {
  if (m.labelDirection) {
    drawLabelBubble(ctx, m, true);
    return;
  }
  const r = normalizeRect(m.rect);
  if (m.background === "dark") {
    roundedRect(ctx, growRect(r, 5, 3), 5);
    ctx.fillStyle = "rgba(0, 0, 0, 0.72)";
    ctx.fill();
  }
  ctx.font = annotationFont(m.fontSize);
  ctx.fillStyle = colorValue(m.color);
  drawTextBlock(ctx, m.text, r.x, r.y, r.width, m.fontSize);
}

export const calloutLineWidth = (size: number) => Math.max(1.5, size / 20);
export const calloutPadding = (fontSize: number) => Math.max(4, 0.5 * fontSize);

export function calloutNumberColor(m: Pick<CalloutMark, "style" | "color">): string {
  if (m.style === "outline") return colorValue(m.color);
  return LIGHT_COLORS.has(m.color) ? "#141414" : "#FFFFFF";
}

function drawCallout(ctx: CanvasRenderingContext2D, m: CalloutMark, showLabel: boolean, showText: boolean): void {
  const color = colorValue(m.color);
  const lw = calloutLineWidth(m.size);
  ctx.lineWidth = lw;
  ctx.lineCap = "round";
  ctx.strokeStyle = color;
  const radius = Math.max(1, m.size / 2 - lw / 2);
  if (showLabel) {
    const label = normalizeRect(m.labelRect);
    const near = nearestPointInRect(m.center, label);
    const distance = Math.hypot(near.x - m.center.x, near.y - m.center.y);
    if (distance > m.size / 2) {
      const ux = (near.x - m.center.x) / distance, uy = (near.y - m.center.y) / distance;
      ctx.beginPath();
      ctx.moveTo(m.center.x + ux * radius, m.center.y + uy * radius);
      ctx.lineTo(near.x, near.y);
      ctx.stroke();
    }
    roundedRect(ctx, label, Math.min(8, 0.35 * m.fontSize));
    ctx.stroke();
    if (showText) {
      const p = calloutPadding(m.fontSize);
      ctx.font = annotationFont(m.fontSize);
      ctx.fillStyle = color;
      drawTextBlock(ctx, m.text, label.x + p, label.y + p, Math.max(1, label.width - 2 * p), m.fontSize);
    }
  }
  ctx.beginPath();
  ctx.arc(m.center.x, m.center.y, radius, 0, Math.PI * 2);
  ctx.fillStyle = m.style === "filled" ? color : "rgba(255,255,255,0.96)";
  ctx.fill();
  ctx.stroke();
  const digits = String(m.number).length;
  ctx.font = annotationFont(m.size * (digits <= 1 ? 0.5 : digits === 2 ? 0.43 : 0.33));
  ctx.fillStyle = calloutNumberColor(m);
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillText(String(m.number), m.center.x, m.center.y + 0.025 * m.size);
  ctx.textAlign = "left";
}

function drawWatermark(ctx: CanvasRenderingContext2D, rc: RenderContext, m: WatermarkMark, skipCentre: boolean): void {
  if (m.mode === "single" && skipCentre) return;
  const region = { x: 0, y: 0, width: rc.regionSize.width, height: rc.regionSize.height };
  const r = normalizeRect(m.rect);
  ctx.save();
  ctx.beginPath();
  ctx.rect(region.x, region.y, region.width, region.height);
  ctx.clip();
  ctx.globalAlpha *= m.opacity;
  ctx.fillStyle = colorValue(m.color);
  ctx.font = annotationFont(m.fontSize);
  ctx.textAlign = "left";
  const maxLines = Math.ceil(r.height / (LINE_HEIGHT * m.fontSize));
  const copies: Point[] = [];
  const centre = { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  if (m.mode === "tiled") {
    const grid = watermarkGrid(m, region);
    for (let row = grid.rows[0]; row <= grid.rows[1]; row++) {
      for (let column = grid.columns[0]; column <= grid.columns[1]; column++) {
        if (skipCentre && row === 0 && column === 0) continue;
        copies.push({ x: grid.centre.x + column * grid.stepX, y: grid.centre.y + row * grid.stepY });
      }
    }
  } else {
    copies.push(centre);
  }
  for (const c of copies) {
    ctx.save();
    ctx.translate(c.x, c.y);
    ctx.rotate((m.rotation * Math.PI) / 180);
    ctx.beginPath();
    ctx.rect(-r.width / 2, -r.height / 2, r.width, r.height);
    ctx.clip();
    drawTextBlock(ctx, m.text, -r.width / 2, -r.height / 2, r.width, m.fontSize, maxLines);
    ctx.restore();
  }
  ctx.restore();
}

// The picture mosaics sample: the source image (origin at the region's source offset) or a
// snapshot of the frame drawn so far (origin 0).
interface SamplePicture {
  image: CanvasImageSource;
  origin: Point;
  extent: Rect;
}

function mosaicArea(m: MosaicMark, rc: RenderContext): Rect | null {
  const shape = m.shape ?? "brush";
  const box = growRect(pointsBounds(m.points), shape === "brush" ? m.brushDiameter / 2 : 0);
  const area = intersect(box, { x: 0, y: 0, width: rc.regionSize.width, height: rc.regionSize.height });
  return area.width < 1 || area.height < 1 ? null : area;
}

function clipPath(ctx: CanvasRenderingContext2D, m: MosaicMark, s: MarkScale): void {
  const shape = m.shape ?? "brush";
  const pts = m.points.map((p) => ({ x: p.x * s.x, y: p.y * s.y }));
  ctx.beginPath();
  if (shape !== "brush" && pts.length === 2) {
    const r = normalizeRect({ x: pts[0].x, y: pts[0].y, width: pts[1].x - pts[0].x, height: pts[1].y - pts[0].y });
    if (shape === "rectangle") ctx.rect(r.x, r.y, r.width, r.height);
    else ctx.ellipse(r.x + r.width / 2, r.y + r.height / 2, r.width / 2, r.height / 2, 0, 0, Math.PI * 2);
    return;
  }
  const radius = (m.brushDiameter * s.stroke) / 2;
  for (const p of pts) {
    ctx.moveTo(p.x + radius, p.y);
    ctx.arc(p.x, p.y, radius, 0, Math.PI * 2);
  }
  for (let i = 1; i < pts.length; i++) {
    const a = pts[i - 1], b = pts[i];
    const length = Math.hypot(b.x - a.x, b.y - a.y);
    if (length === 0) continue;
    const nx = (-(b.y - a.y) / length) * radius, ny = ((b.x - a.x) / length) * radius;
    let quad = [{ x: a.x + nx, y: a.y + ny }, { x: b.x + nx, y: b.y + ny }, { x: b.x - nx, y: b.y - ny }, { x: a.x - nx, y: a.y - ny }];
    // Same winding as the discs, so that the non-zero rule unites them.
    let area = 0;
    for (let j = 0; j < 4; j++) area += quad[j].x * quad[(j + 1) % 4].y - quad[(j + 1) % 4].x * quad[j].y;
    if (area < 0) quad = quad.reverse();
    ctx.moveTo(quad[0].x, quad[0].y);
    for (let j = 1; j < 4; j++) ctx.lineTo(quad[j].x, quad[j].y);
    ctx.closePath();
  }
}

function sourceRectOf(area: Rect, rc: RenderContext, picture: SamplePicture): Rect {
  const x0 = Math.floor(picture.origin.x + area.x * rc.scaleX);
  const y0 = Math.floor(picture.origin.y + area.y * rc.scaleY);
  const e = picture.extent;
  const x = Math.min(Math.max(x0, e.x), e.x + e.width - 1);
  const y = Math.min(Math.max(y0, e.y), e.y + e.height - 1);
  const right = Math.min(x0 + Math.ceil(area.width * rc.scaleX), e.x + e.width);
  const bottom = Math.min(y0 + Math.ceil(area.height * rc.scaleY), e.y + e.height);
  return { x, y, width: Math.max(1, right - x), height: Math.max(1, bottom - y) };
}

// Source pixels to the destination of the frame.
function destOf(r: Rect, rc: RenderContext, picture: SamplePicture, s: MarkScale): Rect {
  return {
    x: ((r.x - picture.origin.x) / rc.scaleX) * s.x,
    y: ((r.y - picture.origin.y) / rc.scaleY) * s.y,
    width: (r.width / rc.scaleX) * s.x,
    height: (r.height / rc.scaleY) * s.y,
  };
}

function drawBlur(ctx: CanvasRenderingContext2D, rc: RenderContext, m: MosaicMark, area: Rect, picture: SamplePicture, s: MarkScale): void {
  const radiusOut = Math.max(1, Math.round(blurRadius(m.brushDiameter, m.intensity) * s.stroke));
  const radius = (radiusOut / s.stroke) * Math.min(rc.scaleX, rc.scaleY);
  const base = sourceRectOf(area, rc, picture);
  const grown = intersect(growRect(base, 3 * radius), picture.extent);
  const g = { x: Math.floor(grown.x), y: Math.floor(grown.y), width: Math.max(1, Math.ceil(grown.width)), height: Math.max(1, Math.ceil(grown.height)) };
  const full = createScratch(g.width, g.height);
  let small: HTMLCanvasElement | null = null;
  try {
    const fullCtx = readContext(full);
    fullCtx.drawImage(picture.image, g.x, g.y, g.width, g.height, 0, 0, g.width, g.height);
    const factor = Math.max(1, radius / 4, Math.max(g.width, g.height) / 640);
    small = createScratch(Math.max(1, Math.round(g.width / factor)), Math.max(1, Math.round(g.height / factor)));
    const smallCtx = readContext(small);
    smallCtx.imageSmoothingEnabled = true;
    smallCtx.imageSmoothingQuality = "high";
    smallCtx.drawImage(full, 0, 0, small.width, small.height);
    const pixels = smallCtx.getImageData(0, 0, small.width, small.height);
    blurRGBA(pixels.data, small.width, small.height, radius / factor);
    smallCtx.putImageData(pixels, 0, 0);
    fullCtx.clearRect(0, 0, g.width, g.height);
    fullCtx.imageSmoothingEnabled = true;
    fullCtx.imageSmoothingQuality = "high";
    fullCtx.drawImage(small, 0, 0, g.width, g.height);
    const dest = destOf(g, rc, picture, s);
    ctx.save();
    clipPath(ctx, m, s);
    ctx.clip();
    ctx.imageSmoothingEnabled = true;
    ctx.drawImage(full, dest.x, dest.y, dest.width, dest.height);
    ctx.restore();
  } finally {
    releaseScratch(full, small);
  }
}

function drawPixels(ctx: CanvasRenderingContext2D, rc: RenderContext, m: MosaicMark, area: Rect, picture: SamplePicture, s: MarkScale): void {
  const b = PIXEL_BLOCK[m.intensity];
  const gx0 = Math.floor(area.x / b) * b, gy0 = Math.floor(area.y / b) * b;
  const columns = Math.max(1, Math.ceil((area.x + area.width) / b) - gx0 / b);
  const rows = Math.max(1, Math.ceil((area.y + area.height) / b) - gy0 / b);
  // The grid's source part, limited to what the region shows.
  const sx0 = picture.origin.x + gx0 * rc.scaleX, sy0 = picture.origin.y + gy0 * rc.scaleY;
  const e = picture.extent;
  const left = Math.max(e.x, Math.floor(sx0)), top = Math.max(e.y, Math.floor(sy0));
  const right = Math.min(e.x + e.width, Math.ceil(sx0 + columns * b * rc.scaleX));
  const bottom = Math.min(e.y + e.height, Math.ceil(sy0 + rows * b * rc.scaleY));
  if (right <= left || bottom <= top) return;
  const copy = createScratch(right - left, bottom - top);
  const blocks = createScratch(columns, rows);
  try {
    const copyCtx = readContext(copy);
    copyCtx.drawImage(picture.image, left, top, right - left, bottom - top, 0, 0, right - left, bottom - top);
    const data = copyCtx.getImageData(0, 0, right - left, bottom - top).data;
    const w = right - left;
    const out = new ImageData(columns, rows);
    // Each block averages the pixels it covers inside the region, so edge blocks are not darkened
    // by what lies outside.
    for (let row = 0; row < rows; row++) {
      const py0 = Math.max(0, Math.floor(sy0 + row * b * rc.scaleY) - top);
      const py1 = Math.min(bottom - top, Math.ceil(sy0 + (row + 1) * b * rc.scaleY) - top);
      for (let column = 0; column < columns; column++) {
        const px0 = Math.max(0, Math.floor(sx0 + column * b * rc.scaleX) - left);
        const px1 = Math.min(w, Math.ceil(sx0 + (column + 1) * b * rc.scaleX) - left);
        let r = 0, g = 0, bl = 0, a = 0;
        for (let y = py0; y < py1; y++) {
          for (let x = px0; x < px1; x++) {
            const i = (y * w + x) * 4;
            const alpha = data[i + 3];
            r += data[i] * alpha;
            g += data[i + 1] * alpha;
            bl += data[i + 2] * alpha;
            a += alpha;
          }
        }
        const count = Math.max(1, (py1 - py0) * (px1 - px0));
        const o = (row * columns + column) * 4;
        if (a > 0) {
          out.data[o] = r / a;
          out.data[o + 1] = g / a;
          out.data[o + 2] = bl / a;
          out.data[o + 3] = a / count;
        }
      }
    }
    readContext(blocks).putImageData(out, 0, 0);
    ctx.save();
    clipPath(ctx, m, s);
    ctx.clip();
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(blocks, gx0 * s.x, gy0 * s.y, columns * b * s.x, rows * b * s.y);
    ctx.restore();
  } finally {
    releaseScratch(copy, blocks);
  }
}

function mosaicStrength(m: MosaicMark): number {
  return m.style === "pixel" ? PIXEL_BLOCK[m.intensity] : blurRadius(m.brushDiameter, m.intensity);
}

function drawMosaicGroup(ctx: CanvasRenderingContext2D, rc: RenderContext, group: MosaicMark[], picture: SamplePicture, s: MarkScale): void {
  const ordered = [...group].sort((a, b) => {
    if (a.style !== b.style) return a.style === "pixel" ? -1 : 1;
    return mosaicStrength(a) - mosaicStrength(b);
  });
  for (const m of ordered) {
    const area = mosaicArea(m, rc);
    if (!area) continue;
    if (m.style === "blur") drawBlur(ctx, rc, m, area, picture, s);
    else drawPixels(ctx, rc, m, area, picture, s);
  }
}

function sourcePicture(rc: RenderContext): SamplePicture {
  const origin = { x: rc.sourceOffset.x * rc.scaleX, y: rc.sourceOffset.y * rc.scaleY };
  const extent = intersect(
    { x: origin.x, y: origin.y, width: rc.regionSize.width * rc.scaleX, height: rc.regionSize.height * rc.scaleY },
    { x: 0, y: 0, width: rc.sourceWidth, height: rc.sourceHeight },
  );
  return { image: rc.sourceImage, origin, extent };
}

function drawSource(rc: RenderContext): void {
  const { ctx } = rc;
  const sx = rc.sourceOffset.x * rc.scaleX, sy = rc.sourceOffset.y * rc.scaleY;
  const sw = rc.regionSize.width * rc.scaleX, sh = rc.regionSize.height * rc.scaleY;
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "high";
  if (rc.exporting) {
    ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
    ctx.drawImage(rc.sourceImage, sx, sy, sw, sh, 0, 0, sw, sh);
  } else {
    ctx.fillStyle = "#141414";
    ctx.fillRect(0, 0, rc.regionSize.width, rc.regionSize.height);
    ctx.drawImage(rc.sourceImage, sx, sy, sw, sh, 0, 0, rc.regionSize.width, rc.regionSize.height);
  }
}

function drawMark(rc: RenderContext, m: AnnotationMark, s: MarkScale, options: FrameOptions): void {
  const { ctx } = rc;
  ctx.save();
  switch (m.kind) {
    case "pen":
      drawPen(ctx, m.points, colorValue(m.color), m.width, s);
      break;
    case "rectangle":
      drawRectangle(ctx, m, s);
      break;
    case "line":
    case "arrow":
      drawStraight(ctx, m, s);
      break;
    case "text":
      withMarkScale(ctx, s, () => drawText(ctx, m));
      break;
    case "callout": {
      const badgeOnly = options.badgeOnlyId === m.id;
      const onScreen = options.onScreen ?? !rc.exporting;
      const showLabel = !badgeOnly && (!isBlank(m.text) || (onScreen && (options.emptyLabelIds?.has(m.id) ?? false)));
      withMarkScale(ctx, s, () => {
        if (badgeOnly) drawCalloutLeaderOnly(ctx, m);
        drawCallout(ctx, m, showLabel, showLabel);
      });
      break;
    }
    case "watermark":
      withMarkScale(ctx, s, () => drawWatermark(ctx, rc, m, (options.onScreen ?? !rc.exporting) && options.editingWatermarkId === m.id));
      break;
    case "mosaic":
      break;
  }
  ctx.restore();
}

function drawCalloutLeaderOnly(ctx: CanvasRenderingContext2D, m: CalloutMark): void {
  const near = nearestPointInRect(m.center, m.labelRect);
  if (Math.hypot(near.x - m.center.x, near.y - m.center.y) <= m.size / 2) return;
  ctx.lineWidth = calloutLineWidth(m.size);
  ctx.lineCap = "round";
  ctx.strokeStyle = colorValue(m.color);
  ctx.beginPath();
  ctx.moveTo(m.center.x, m.center.y);
  ctx.lineTo(near.x, near.y);
  ctx.stroke();
}

export function framedMarks(marks: readonly AnnotationMark[], options: FrameOptions): AnnotationMark[] {
  const list = marks.filter((m) => !(options.hiddenIds?.has(m.id) ?? false));
  if (options.draft) list.push(options.draft);
  return list;
}

// True when a mosaic samples marks below it, which the view can only show at export resolution.
export function needsExportPreview(marks: readonly AnnotationMark[]): boolean {
  let drewOther = false;
  for (const m of marks) {
    if (m.kind !== "mosaic") drewOther = true;
    else if (drewOther) return true;
  }
  return false;
}

function drawMarks(rc: RenderContext, marks: readonly AnnotationMark[], options: FrameOptions): void {
  const s = markScale(rc);
  const { ctx } = rc;
  let drewOther = false;
  for (let i = 0; i < marks.length; ) {
    const m = marks[i];
    if (m.kind !== "mosaic") {
      drawMark(rc, m, s, options);
      drewOther = true;
      i++;
      continue;
    }
    const group: MosaicMark[] = [];
    while (i < marks.length && marks[i].kind === "mosaic") group.push(marks[i++] as MosaicMark);
    if (!drewOther) {
      drawMosaicGroup(ctx, rc, group, sourcePicture(rc), s);
      continue;
    }
    const canvas = ctx.canvas as HTMLCanvasElement;
    const snapshot = createScratch(canvas.width, canvas.height);
    try {
      snapshot.getContext("2d")!.drawImage(canvas, 0, 0);
      const picture = { image: snapshot, origin: { x: 0, y: 0 }, extent: { x: 0, y: 0, width: canvas.width, height: canvas.height } };
      drawMosaicGroup(ctx, rc, group, picture, s);
    } finally {
      releaseScratch(snapshot);
    }
  }
}

// Marks over what the context holds already, as drawFrame draws them after the picture: for marks
// whose pixels do not depend on what lies below (no mosaic).
export function drawMarksOver(rc: RenderContext, marks: readonly AnnotationMark[]): void {
  drawMarks(rc, marks, {});
}

export function drawFrame(rc: RenderContext, marks: readonly AnnotationMark[], options: FrameOptions = {}): void {
  const list = framedMarks(marks, options);
  if (!rc.exporting && needsExportPreview(list)) {
    const width = Math.max(1, Math.round(rc.regionSize.width * rc.scaleX));
    const height = Math.max(1, Math.round(rc.regionSize.height * rc.scaleY));
    const scratch = createScratch(width, height);
    try {
      const ctx = scratch.getContext("2d")!;
      drawSource({ ...rc, ctx, exporting: true });
      drawMarks({ ...rc, ctx, exporting: true }, list, { ...options, onScreen: true });
      rc.ctx.fillStyle = "#141414";
      rc.ctx.fillRect(0, 0, rc.regionSize.width, rc.regionSize.height);
      rc.ctx.imageSmoothingEnabled = true;
      rc.ctx.drawImage(scratch, 0, 0, rc.regionSize.width, rc.regionSize.height);
    } finally {
      releaseScratch(scratch);
    }
    return;
  }
  drawSource(rc);
  drawMarks(rc, list, options);
}

