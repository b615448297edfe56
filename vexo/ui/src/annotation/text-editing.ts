// The in-place editor of a text, label, callout or watermark: the record it keeps while open, and
// the steps on it that need no browser — opening one for a mark, fitting its box to the text, and
// what committing it does to the document's marks.
import { type Point, type Rect, type Size, growRect, normalizeRect } from "./geometry";
import {
  type AnnotationAppearance, type AnnotationMark, type CalloutMark, type ColorName, type TextMark, type WatermarkMark,
  LINE_HEIGHT, annotationFont, cloneMark, isBlank,
} from "./model";
import { watermarkLimitError } from "./document";
import { type Measurer, fitLabel, measureCalloutLabel } from "./callouts";
import { measureBlock } from "./text-layout";
import { translate } from "../i18n";

let measureContext: CanvasRenderingContext2D | null = null;
export const domMeasurer: Measurer = (fontSize) => {
  measureContext ??= document.createElement("canvas").getContext("2d");
  const ctx = measureContext!;
  const font = annotationFont(fontSize);
  return (text) => {
    ctx.font = font;
    return ctx.measureText(text).width;
  };
};

export interface Editing {
  id: number;
  // The mark's place in the document; null for a mark the editor is making.
  index: number | null;
  kind: "text" | "callout" | "watermark";
  text: string;
  // The field's box in canvas units, padding included.
  rect: Rect;
  maxWidth: number;
  color: ColorName;
  background: "transparent" | "dark";
  fontSize: number;
  labelDirection?: "left" | "right";
  uiScale: number;
  callout?: CalloutMark;
  watermark?: WatermarkMark;
  watermarkOriginal?: WatermarkMark;
  textOriginal?: TextMark;
}

export const editorPadding = (ui: number) => ({ x: 9 * ui, y: 6 * ui });

export function clampBox(r: Rect, canvas: Size): Rect {
  const width = Math.min(r.width, canvas.width), height = Math.min(r.height, canvas.height);
  return { x: Math.min(Math.max(r.x, 0), canvas.width - width), y: Math.min(Math.max(r.y, 0), canvas.height - height), width, height };
}

// The mark the editor would commit as it stands.
export function markFromEditing(e: Editing): AnnotationMark {
  if (e.kind === "callout" && e.callout) return { ...e.callout, text: e.text };
  if (e.kind === "watermark" && e.watermark) return { ...e.watermark, text: e.text };
  const pad = editorPadding(e.uiScale);
  const minimum = e.labelDirection ? 0.1 : 1;
  const rect = {
    x: e.rect.x + pad.x, y: e.rect.y + pad.y,
    width: Math.max(minimum, e.rect.width - 2 * pad.x), height: Math.max(minimum, e.rect.height - 2 * pad.y),
  };
  const mark: TextMark = { kind: "text", id: e.id, text: e.text, rect, color: e.color, background: e.background, fontSize: e.fontSize };
  if (e.labelDirection) mark.labelDirection = e.labelDirection;
  return mark;
}

// Fits the field's box (and a label's font size) to the text typed so far, the placeholder when empty.
export function autosize(e: Editing, canvas: Size, measurer: Measurer): void {
  const pad = editorPadding(e.uiScale);
  const sample = e.text === "" ? translate(e.kind === "callout" ? "Add a description…" : "Type something…") : e.text;
  const measure = measurer(e.fontSize);
  if (e.kind === "callout" && e.callout) {
    const unchanged = e.text === e.callout.text && e.fontSize === e.callout.fontSize;
    const keepWidth = unchanged || e.text === "" ? e.rect.width : undefined;
    const m = measureCalloutLabel(sample, e.fontSize, canvas, measurer, e.uiScale, keepWidth);
    e.rect = clampBox({ ...e.rect, width: m.width, height: Math.max(keepWidth !== undefined ? e.rect.height : 0, m.height, e.fontSize * 2.25) }, canvas);
    return;
  }
  if (e.labelDirection) {
    const widest = Math.max(1, measureBlock(sample, Infinity, e.fontSize, measure).widest);
    const fitted = fitLabel({ ...(markFromEditing(e) as TextMark), text: sample }, canvas, measurer, widest);
    e.fontSize = fitted.fontSize;
    e.rect = { x: fitted.rect.x - pad.x, y: fitted.rect.y - pad.y, width: fitted.rect.width + 2 * pad.x, height: fitted.rect.height + 2 * pad.y };
    return;
  }
  const maxW = Math.max(1, Math.min(e.maxWidth, canvas.width));
  const block = measureBlock(sample, Infinity, e.fontSize, measure);
  const width = Math.min(Math.max(Math.min(120 * e.uiScale, maxW), Math.ceil(block.widest) + 2 * pad.x + 2 * e.uiScale), maxW);
  const lines = measureBlock(sample, width - 2 * pad.x, e.fontSize, measure).lines.length;
  const height = Math.min(Math.max(Math.min(34 * e.uiScale, canvas.height), Math.ceil(lines * e.fontSize * LINE_HEIGHT) + 2 * pad.y), canvas.height);
  if (e.kind === "watermark" && e.watermark && e.watermarkOriginal) {
    if (e.text === e.watermarkOriginal.text && e.fontSize === e.watermarkOriginal.fontSize) return;
    e.rect = clampBox({ ...e.rect, width, height }, canvas);
    const cx = e.watermark.rect.x + e.watermark.rect.width / 2, cy = e.watermark.rect.y + e.watermark.rect.height / 2;
    const inner = { width: Math.max(1, width - 2 * pad.x), height: Math.max(1, height - 2 * pad.y) };
    e.watermark = { ...e.watermark, rect: { x: cx - inner.width / 2, y: cy - inner.height / 2, ...inner } };
    return;
  }
  e.rect = clampBox({ ...e.rect, width, height }, canvas);
}

// An editor over an existing text or label mark.
export function textEditor(mark: TextMark, index: number | null, canvas: Size, ui: number): Editing {
  const pad = editorPadding(ui);
  let box = growRect(normalizeRect(mark.rect), pad.x, pad.y);
  if (!mark.labelDirection) box = clampBox(box, canvas);
  return {
    id: mark.id, index, kind: "text", text: mark.text, rect: box, maxWidth: Math.max(box.width, canvas.width - box.x),
    color: mark.color, background: mark.background, fontSize: mark.fontSize, uiScale: ui, textOriginal: cloneMark(mark),
    ...(mark.labelDirection && { labelDirection: mark.labelDirection }),
  };
}

// An empty editor for a new text (or label) pressed at `at`.
export function newTextEditor(id: number, at: Point, label: boolean, a: AnnotationAppearance, canvas: Size, ui: number): Editing {
  const w = Math.max(1, Math.min(180 * ui, canvas.width)), h = Math.max(1, Math.min(34 * ui, canvas.height));
  const box = { x: Math.min(Math.max(at.x, 0), canvas.width - w), y: Math.min(Math.max(at.y, 0), canvas.height - h), width: w, height: h };
  return {
    id, index: null, kind: "text", text: "", rect: box, maxWidth: Math.max(w, canvas.width - box.x),
    color: a.colorPreset, background: a.textBackgroundStyle, uiScale: ui,
    fontSize: label ? Math.min(a.textFontSize, canvas.width / 8, canvas.height / 3) : a.textFontSize,
    ...(label && { labelDirection: a.labelDirection }),
  };
}

export function calloutEditor(mark: CalloutMark, index: number, canvas: Size, measurer: Measurer, ui: number): Editing {
  let rect = normalizeRect(mark.labelRect);
  if (!isBlank(mark.text)) {
    const m = measureCalloutLabel(mark.text, mark.fontSize, canvas, measurer, ui, rect.width);
    rect = clampBox({ ...rect, height: Math.max(rect.height, m.height) }, canvas);
  }
  return {
    id: mark.id, index, kind: "callout", text: mark.text, rect, maxWidth: Math.min(280, canvas.width), color: mark.color,
    background: "transparent", fontSize: mark.fontSize, uiScale: ui, callout: cloneMark(mark),
  };
}

// The watermark an editor opens on: the given one, else the selected, the last edited, the newest.
export function watermarkToEdit(marks: readonly AnnotationMark[], given: WatermarkMark | null, selected: AnnotationMark | undefined, lastId: number | null): WatermarkMark | null {
  return given
    ?? (selected?.kind === "watermark" ? selected : null)
    ?? (marks.find((m) => m.kind === "watermark" && m.id === lastId) as WatermarkMark | undefined)
    ?? ([...marks].reverse().find((m) => m.kind === "watermark") as WatermarkMark | undefined)
    ?? null;
}

// A new watermark from the appearance, centred at `at` (the canvas's middle by default).
export function newWatermark(id: number, at: Point | null, a: AnnotationAppearance, canvas: Size, ui: number): WatermarkMark {
  const pad = editorPadding(ui);
  const c = at ?? { x: canvas.width / 2, y: canvas.height / 2 };
  const width = Math.max(1, Math.min(180 * ui, canvas.width - 2 * pad.x));
  const height = Math.max(1, Math.min(a.watermarkFontSize * LINE_HEIGHT, canvas.height - 2 * pad.y));
  return {
    kind: "watermark", id, text: "", rect: { x: c.x - width / 2, y: c.y - height / 2, width, height },
    color: a.watermarkColor, fontSize: a.watermarkFontSize, opacity: a.watermarkOpacity / 100, rotation: a.watermarkRotation,
    mode: "tiled", spacing: a.watermarkSpacing,
  };
}

export function watermarkEditor(mark: WatermarkMark, index: number | null, canvas: Size, ui: number): Editing {
  const pad = editorPadding(ui);
  return {
    id: mark.id, index, kind: "watermark", text: mark.text, rect: clampBox(growRect(mark.rect, pad.x, pad.y), canvas),
    maxWidth: canvas.width, color: mark.color, background: "transparent", fontSize: mark.fontSize, uiScale: ui,
    watermark: cloneMark(mark), watermarkOriginal: cloneMark(mark),
  };
}

export type MarkChange =
  | { op: "append"; mark: AnnotationMark }
  | { op: "replace"; index: number; mark: AnnotationMark }
  | { op: "remove"; index: number };

// What closing the editor with its text does: a refusal (the editor stays open), or the change to
// the marks (none when nothing changed) and the mark to select.
export type EditCommit =
  | { refused: string }
  | { refused?: undefined; change: MarkChange | null; select?: number; created?: AnnotationMark };

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

export function commitEdit(e: Editing, marks: readonly AnnotationMark[], canvas: Size, measurer: Measurer): EditCommit {
  const index = marks.findIndex((m) => m.id === e.id);
  const removal: EditCommit = { change: index >= 0 ? { op: "remove", index } : null };
  if (e.kind === "watermark" && e.watermark && e.watermarkOriginal) {
    if (isBlank(e.text)) return removal;
    let mark: WatermarkMark = { ...e.watermark, text: e.text };
    if (mark.mode === "single" && !same(mark, e.watermarkOriginal)) mark = { ...mark, mode: "tiled" };
    const next = index >= 0 ? marks.map((m, i) => (i === index ? mark : m)) : [...marks, mark];
    const failure = watermarkLimitError(next, { x: 0, y: 0, ...canvas });
    if (failure) return { refused: failure };
    return { change: index < 0 ? { op: "append", mark } : same(marks[index], mark) ? null : { op: "replace", index, mark }, select: mark.id };
  }
  if (e.kind === "callout" && e.callout) {
    let mark: CalloutMark = { ...e.callout, text: e.text };
    if (e.text !== e.callout.text || e.fontSize !== e.callout.fontSize) {
      const m = measureCalloutLabel(e.text, mark.fontSize, canvas, measurer, e.uiScale, e.rect.width);
      mark = { ...mark, labelRect: clampBox({ ...e.rect, height: Math.max(e.rect.height, m.height) }, canvas) };
    } else {
      mark = { ...mark, labelRect: { ...mark.labelRect, x: e.rect.x, y: e.rect.y } };
    }
    return { change: index >= 0 && !same(marks[index], mark) ? { op: "replace", index, mark } : null, select: mark.id };
  }
  if (isBlank(e.text)) return removal;
  let mark = markFromEditing(e) as TextMark;
  const old = e.textOriginal;
  if (old?.labelDirection && old.text === mark.text && old.fontSize === mark.fontSize && old.labelDirection === mark.labelDirection) {
    mark = { ...mark, rect: old.rect };
  } else if (mark.labelDirection) {
    mark = fitLabel(mark, canvas, measurer);
  }
  if (index < 0) return { change: { op: "append", mark }, select: mark.id, created: mark };
  return { change: same(marks[index], mark) ? null : { op: "replace", index, mark }, select: mark.id };
}

// Whether typing `text` into a watermark editor keeps the document within the watermark limits;
// the error to show when it does not.
export function watermarkTypingError(e: Editing, text: string, marks: readonly AnnotationMark[], canvas: Size): string | null {
  if (e.kind !== "watermark" || !e.watermark) return null;
  const candidate = { ...e.watermark, text };
  const next = e.index === null ? [...marks, candidate] : marks.map((m) => (m.id === e.id ? candidate : m));
  return watermarkLimitError(next, { x: 0, y: 0, ...canvas });
}
