// The annotation canvas: holds the marks of one document, creates them with the ten tools
// (./tools, one object each), selects, moves, resizes and edits them in place, and keeps the undo
// history; its pointer phase changes only through ./tools/phases, and ./flatten draws the export.
import { useEffect, useLayoutEffect, useReducer, useRef } from "preact/hooks";
import type { Ref } from "preact";
import { pictureSize, type PictureSource } from "../overlay/frozen-picture";
import { type Point, type Rect, type Size, clampPoint, contains, growRect, intersect, normalizeRect } from "./geometry";
import { type Tolerance, type MarkHandle, calloutBadge, labelBubble, markHandleAt, tolerance, topmostAt } from "./marks";
import {
  type AnnotationAppearance, type AnnotationDocument, type AnnotationMark, type AnnotationTool, type CalloutMark, type ColorName,
  type MosaicShape, type TextMark, type WatermarkMark, DEFAULT_APPEARANCE, LINE_HEIGHT, annotationFont, cloneMark, colorValue, isBlank,
} from "./model";
import { AnnotationHistory } from "./history";
import { validateDocument, watermarkLimitError } from "./document";
import { type Measurer, fitCallout, fitLabel, measureCalloutLabel, nextCalloutNumber } from "./callouts";
import { type AppearancePatch, applyAppearance, convertShape, moveEndpoint, moveMark, newMarkId, resizeMark } from "./edit";
import { drawFrame, drawLabelBubble } from "./render";
import { drawChrome } from "./chrome";
import { measureBlock } from "./text-layout";
import { isComposing } from "../components/text-composition";
import { type ExportResult, decodeImage, flattenAnnotations } from "./flatten";
import { createTool, type Tool, type ToolEnv } from "./tools";
import { type Phase, holdsPointer, transition } from "./tools/phases";
import { translate } from "../i18n";
import { listen } from "../components/listen";

const CLICK_SLOP = 3;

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

export interface AnnotationCanvasApi {
  undo(): void;
  redo(): void;
  clearAnnotations(): void;
  deleteSelection(): void;
  commitTextEditing(): boolean;
  cancelTextEditing(): boolean;
  editSelectedText(): void;
  editWatermark(): void;
  clearSelection(): void;
  cancelInteraction(): boolean;
  updateSelectionAppearance(patch: AppearancePatch, live: boolean): void;
  updateSelectedCallout(fields: Partial<Pick<CalloutMark, "number" | "text">>, live: boolean): void;
  finishAppearanceAdjustment(): void;
  setMosaicShape(shape: MosaicShape): void;
  beginTextFontSizeAdjustment(): void;
  setTextFontSizeLive(size: number): void;
  endTextFontSizeAdjustment(): void;
  exportResult(crop?: Rect | null): Promise<ExportResult | null>;
}

export interface TextDraft {
  mark: AnnotationMark | null;
  previousId: number;
  editing: boolean;
}

export interface AnnotationCanvasProps {
  image: PictureSource;
  region: Rect;
  displaySize?: Size;
  initialDocument?: AnnotationDocument | null;
  documentRevision?: number;
  selectedMarkId?: number | null;
  viewSize?: Size;
  // The part of the view on screen, in view pixels; only that part is backed by pixels.
  visibleViewport?: Rect;
  tool: AnnotationTool;
  appearance?: AnnotationAppearance;
  mosaicShape?: MosaicShape;
  calloutNumber?: number;
  interactionDisabled?: boolean;
  textEscapeCancelsEdit?: boolean;
  commitTextOnToolChange?: boolean;
  apiRef?: Ref<AnnotationCanvasApi>;
  onSelectionChange?: (id: number | null) => void;
  onSelectionInfo?: (mark: AnnotationMark | null, editing: boolean) => void;
  onDocumentChange?: (marks: readonly AnnotationMark[]) => void;
  onHistoryChange?: (canUndo: boolean, canRedo: boolean, hasContent: boolean) => void;
  // The text being typed, as the mark it would commit (none when it would remove the mark).
  onTextDraftChange?: (draft: TextDraft | null) => void;
  onMarkCreated?: (mark: AnnotationMark) => void;
  onUndo?: () => void;
  onRedo?: () => void;
  onError?: (message: string) => void;
  onCancel?: () => void;
  onFinishOnBlankDoubleClick?: () => void;
  // For a host that draws the marks itself: it gets them as shown (live changes, the edited
  // mark, the draft) and the canvas draws only the selection chrome.
  onLiveMarks?: (marks: readonly AnnotationMark[], draft: AnnotationMark | null, editedId: number | null) => void;
  // The canvas element after each frame it drew.
  onFrame?: (canvas: HTMLCanvasElement) => void;
}

type Gesture =
  | { type: "draw"; tool: Tool }
  | { type: "move"; index: number; original: AnnotationMark; start: Point }
  | { type: "resize"; index: number; original: AnnotationMark; handle: MarkHandle; start: Point }
  | { type: "endpoint"; index: number; original: AnnotationMark; isStart: boolean; start: Point };

interface Editing {
  id: number;
  index: number | null;
  kind: "text" | "callout" | "watermark";
  text: string;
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

interface Press {
  clientX: number;
  clientY: number;
  moved: boolean;
  box: DOMRect;
}

interface FinishClick {
  tool: AnnotationTool;
  marks: AnnotationMark[];
  restore: () => void;
  clientX: number;
  clientY: number;
  point: Point;
  moved: boolean;
  openedEditor: boolean;
}

const padding = (ui: number) => ({ x: 9 * ui, y: 6 * ui });
const toolMatches = (tool: AnnotationTool, mark: AnnotationMark | undefined) =>
  !!mark && (tool === "select" || ((tool === "text" || tool === "label") && mark.kind === "text") || mark.kind === tool);

// Whether a pointer is on a field's border or padding, `band` canvas units wide, scaled as the element is.
function inPaddingBand(event: PointerEvent, field: HTMLElement, band: number): boolean {
  const r = field.getBoundingClientRect();
  const bx = (band * r.width) / Math.max(1, field.offsetWidth), by = (band * r.height) / Math.max(1, field.offsetHeight);
  const x = event.clientX - r.left, y = event.clientY - r.top;
  return x >= 0 && y >= 0 && x <= r.width && y <= r.height && (x < bx || y < by || x > r.width - bx || y > r.height - by);
}

export function AnnotationCanvas(props: AnnotationCanvasProps) {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const viewRef = useRef<HTMLDivElement>(null);
  const fieldRef = useRef<HTMLTextAreaElement>(null);
  const propsRef = useRef(props);
  propsRef.current = props;

  const canvasSize: Size = props.initialDocument?.canvas ?? { width: props.region.width, height: props.region.height };
  const viewSize: Size = props.viewSize ?? { width: props.region.width, height: props.region.height };

  const s = useRef<{
    history: AnnotationHistory;
    selectedId: number | null;
    phase: Phase;
    gesture: Gesture | null;
    live: { index: number; mark: AnnotationMark } | null;
    draft: AnnotationMark | null;
    press: Press | null;
    editing: Editing | null;
    adjustment: { index: number; original: AnnotationMark } | null;
    lastWatermarkId: number | null;
    finish: FinishClick | null;
    // The click before the last one: the first click of a double-click.
    firstFinish: FinishClick | null;
    pendingFinish: FinishClick | null;
    brush: Point | null;
    loadedRevision: number | undefined;
    // A callout pressed without a change, with the element's box at the press: a double-click
    // after the element moved still finds it there.
    pressedCallout: { id: number; box: DOMRect } | null;
    // A press on the description field's padding band, until it becomes a drag of the label.
    band: { pointerId: number; clientX: number; clientY: number; box: DOMRect; start: Point } | null;
  } | null>(null);
  if (!s.current) {
    const history = new AnnotationHistory();
    if (props.initialDocument) history.load(validateDocument(props.initialDocument).marks);
    s.current = {
      history, selectedId: null, phase: "idle", gesture: null, live: null, draft: null, press: null, editing: null, adjustment: null,
      lastWatermarkId: null, finish: null, firstFinish: null, pendingFinish: null, brush: null, loadedRevision: props.documentRevision,
      pressedCallout: null, band: null,
    };
  }
  const st = s.current;

  // Every change of the gesture or of the text editor moves the pointer phase with it.
  const setGesture = (g: Gesture | null) => {
    st.gesture = g;
    st.phase = transition(st.phase, g === null ? "release" : g.type === "draw" ? "draw" : "grab");
  };
  const setEditing = (e: Editing | null) => {
    st.editing = e;
    st.phase = transition(st.phase, e === null ? "close" : "open");
  };

  const tol = (): Tolerance => tolerance(canvasSize, viewSize);
  const marks = () => st.history.elements;
  const selectedIndex = () => (st.selectedId === null ? -1 : marks().findIndex((m) => m.id === st.selectedId));

  const report = () => {
    const p = propsRef.current;
    const list = marks();
    p.onDocumentChange?.(list);
    p.onHistoryChange?.(st.history.canUndo, st.history.canRedo, list.length > 0 || st.editing !== null);
    p.onSelectionInfo?.(st.editing ? markFromEditing(st.editing) : list[selectedIndex()] ?? null, st.editing !== null);
    p.onTextDraftChange?.(st.editing ? { mark: isBlank(st.editing.text) ? null : markFromEditing(st.editing), previousId: st.editing.id, editing: true } : null);
    rerender(0);
  };

  const select = (id: number | null) => {
    if (st.selectedId === id) return;
    st.selectedId = id;
    propsRef.current.onSelectionChange?.(id);
  };

  const error = (message: string) => propsRef.current.onError?.(translate(message));

  // ---- text editing ----------------------------------------------------------------------

  function markFromEditing(e: Editing): AnnotationMark {
    if (e.kind === "callout" && e.callout) return { ...e.callout, text: e.text };
    if (e.kind === "watermark" && e.watermark) return { ...e.watermark, text: e.text };
    const pad = padding(e.uiScale);
    const minimum = e.labelDirection ? 0.1 : 1;
    const rect = {
      x: e.rect.x + pad.x, y: e.rect.y + pad.y,
      width: Math.max(minimum, e.rect.width - 2 * pad.x), height: Math.max(minimum, e.rect.height - 2 * pad.y),
    };
    const mark: TextMark = { kind: "text", id: e.id, text: e.text, rect, color: e.color, background: e.background, fontSize: e.fontSize };
    if (e.labelDirection) mark.labelDirection = e.labelDirection;
    return mark;
  }

  const clampBox = (r: Rect): Rect => {
    const width = Math.min(r.width, canvasSize.width), height = Math.min(r.height, canvasSize.height);
    return {
      x: Math.min(Math.max(r.x, 0), canvasSize.width - width), y: Math.min(Math.max(r.y, 0), canvasSize.height - height), width, height,
    };
  };

  function autosize(e: Editing): void {
    const pad = padding(e.uiScale);
    const sample = e.text === "" ? translate(e.kind === "callout" ? "Add a description…" : "Type something…") : e.text;
    const measure = domMeasurer(e.fontSize);
    if (e.kind === "callout" && e.callout) {
      const unchanged = e.text === e.callout.text && e.fontSize === e.callout.fontSize;
      const keepWidth = unchanged || e.text === "" ? e.rect.width : undefined;
      const m = measureCalloutLabel(sample, e.fontSize, canvasSize, domMeasurer, e.uiScale, keepWidth);
      e.rect = clampBox({ ...e.rect, width: m.width, height: Math.max(keepWidth !== undefined ? e.rect.height : 0, m.height, e.fontSize * 2.25) });
      return;
    }
    if (e.labelDirection) {
      const widest = Math.max(1, measureBlock(sample, Infinity, e.fontSize, measure).widest);
      const fitted = fitLabel({ ...(markFromEditing(e) as TextMark), text: sample }, canvasSize, domMeasurer, widest);
      e.fontSize = fitted.fontSize;
      e.rect = { x: fitted.rect.x - pad.x, y: fitted.rect.y - pad.y, width: fitted.rect.width + 2 * pad.x, height: fitted.rect.height + 2 * pad.y };
      return;
    }
    const maxW = Math.max(1, Math.min(e.maxWidth, canvasSize.width));
    const block = measureBlock(sample, Infinity, e.fontSize, measure);
    const width = Math.min(Math.max(Math.min(120 * e.uiScale, maxW), Math.ceil(block.widest) + 2 * pad.x + 2 * e.uiScale), maxW);
    const lines = measureBlock(sample, width - 2 * pad.x, e.fontSize, measure).lines.length;
    const height = Math.min(Math.max(Math.min(34 * e.uiScale, canvasSize.height), Math.ceil(lines * e.fontSize * LINE_HEIGHT) + 2 * pad.y), canvasSize.height);
    if (e.kind === "watermark" && e.watermark && e.watermarkOriginal) {
      if (e.text === e.watermarkOriginal.text && e.fontSize === e.watermarkOriginal.fontSize) return;
      e.rect = clampBox({ ...e.rect, width, height });
      const cx = e.watermark.rect.x + e.watermark.rect.width / 2, cy = e.watermark.rect.y + e.watermark.rect.height / 2;
      const inner = { width: Math.max(1, width - 2 * pad.x), height: Math.max(1, height - 2 * pad.y) };
      e.watermark = { ...e.watermark, rect: { x: cx - inner.width / 2, y: cy - inner.height / 2, ...inner } };
      return;
    }
    e.rect = clampBox({ ...e.rect, width, height });
  }

  function openTextEditor(mark: TextMark | null, index: number | null, at: Point): void {
    const t = tol();
    const ui = t.radial;
    const pad = padding(ui);
    let e: Editing;
    if (mark) {
      const r = normalizeRect(mark.rect);
      let box = growRect(r, pad.x, pad.y);
      if (!mark.labelDirection) box = clampBox(box);
      e = {
        id: mark.id, index, kind: "text", text: mark.text, rect: box, maxWidth: Math.max(box.width, canvasSize.width - box.x),
        color: mark.color, background: mark.background, fontSize: mark.fontSize, uiScale: ui, textOriginal: cloneMark(mark),
        ...(mark.labelDirection && { labelDirection: mark.labelDirection }),
      };
    } else {
      const label = propsRef.current.tool === "label";
      const w = Math.max(1, Math.min(180 * ui, canvasSize.width)), h = Math.max(1, Math.min(34 * ui, canvasSize.height));
      const box = { x: Math.min(Math.max(at.x, 0), canvasSize.width - w), y: Math.min(Math.max(at.y, 0), canvasSize.height - h), width: w, height: h };
      const a = propsRef.current.appearance ?? DEFAULT_APPEARANCE;
      e = {
        id: newMarkId(marks()), index: null, kind: "text", text: "", rect: box, maxWidth: Math.max(w, canvasSize.width - box.x),
        color: a.colorPreset, background: a.textBackgroundStyle, uiScale: ui,
        fontSize: label ? Math.min(a.textFontSize, canvasSize.width / 8, canvasSize.height / 3) : a.textFontSize,
        ...(label && { labelDirection: a.labelDirection }),
      };
      select(null);
    }
    setEditing(e);
    autosize(e);
    report();
  }

  function openCalloutEditor(mark: CalloutMark, index: number): void {
    const ui = tol().radial;
    let rect = normalizeRect(mark.labelRect);
    if (!isBlank(mark.text)) {
      const m = measureCalloutLabel(mark.text, mark.fontSize, canvasSize, domMeasurer, ui, rect.width);
      rect = clampBox({ ...rect, height: Math.max(rect.height, m.height) });
    }
    setEditing({
      id: mark.id, index, kind: "callout", text: mark.text, rect, maxWidth: Math.min(280, canvasSize.width), color: mark.color,
      background: "transparent", fontSize: mark.fontSize, uiScale: ui, callout: cloneMark(mark),
    });
    select(mark.id);
    report();
  }

  function openWatermarkEditor(given: WatermarkMark | null, at: Point | null): void {
    const list = marks();
    const ui = tol().radial;
    const pad = padding(ui);
    const sel = list[selectedIndex()];
    let mark = given
      ?? (sel?.kind === "watermark" ? sel : null)
      ?? (list.find((m) => m.kind === "watermark" && m.id === st.lastWatermarkId) as WatermarkMark | undefined)
      ?? ([...list].reverse().find((m) => m.kind === "watermark") as WatermarkMark | undefined)
      ?? null;
    let index = mark ? list.indexOf(mark) : null;
    if (!mark) {
      const a = propsRef.current.appearance ?? DEFAULT_APPEARANCE;
      const c = at ?? { x: canvasSize.width / 2, y: canvasSize.height / 2 };
      const width = Math.max(1, Math.min(180 * ui, canvasSize.width - 2 * pad.x));
      const height = Math.max(1, Math.min(a.watermarkFontSize * LINE_HEIGHT, canvasSize.height - 2 * pad.y));
      mark = {
        kind: "watermark", id: newMarkId(list), text: "", rect: { x: c.x - width / 2, y: c.y - height / 2, width, height },
        color: a.watermarkColor, fontSize: a.watermarkFontSize, opacity: a.watermarkOpacity / 100, rotation: a.watermarkRotation,
        mode: "tiled", spacing: a.watermarkSpacing,
      };
      index = null;
      const failure = watermarkLimitError([...list, mark], { x: 0, y: 0, ...canvasSize });
      if (failure) {
        error(failure);
        return;
      }
    }
    setEditing({
      id: mark.id, index, kind: "watermark", text: mark.text, rect: clampBox(growRect(mark.rect, pad.x, pad.y)),
      maxWidth: canvasSize.width, color: mark.color, background: "transparent", fontSize: mark.fontSize, uiScale: ui,
      watermark: cloneMark(mark), watermarkOriginal: cloneMark(mark),
    });
    st.lastWatermarkId = mark.id;
    select(index === null ? null : mark.id);
    report();
  }

  // Returns false while the editor must stay open (a refused watermark).
  function commitEditing(): boolean {
    const e = st.editing;
    if (!e) return true;
    const list = marks();
    const index = list.findIndex((m) => m.id === e.id);
    if (e.kind === "watermark" && e.watermark && e.watermarkOriginal) {
      if (isBlank(e.text)) {
        if (index >= 0) st.history.remove(index);
      } else {
        let mark: WatermarkMark = { ...e.watermark, text: e.text };
        if (mark.mode === "single" && JSON.stringify(mark) !== JSON.stringify(e.watermarkOriginal)) mark = { ...mark, mode: "tiled" };
        const next = index >= 0 ? list.map((m, i) => (i === index ? mark : m)) : [...list, mark];
        const failure = watermarkLimitError(next, { x: 0, y: 0, ...canvasSize });
        if (failure) {
          error(failure);
          return false;
        }
        if (index < 0) st.history.append(mark);
        else if (JSON.stringify(list[index]) !== JSON.stringify(mark)) st.history.replace(index, mark);
        select(mark.id);
      }
    } else if (e.kind === "callout" && e.callout) {
      let mark: CalloutMark = { ...e.callout, text: e.text };
      if (e.text !== e.callout.text || e.fontSize !== e.callout.fontSize) {
        const m = measureCalloutLabel(e.text, mark.fontSize, canvasSize, domMeasurer, e.uiScale, e.rect.width);
        mark = { ...mark, labelRect: clampBox({ ...e.rect, height: Math.max(e.rect.height, m.height) }) };
      } else {
        mark = { ...mark, labelRect: { ...mark.labelRect, x: e.rect.x, y: e.rect.y } };
      }
      if (index >= 0 && JSON.stringify(list[index]) !== JSON.stringify(mark)) st.history.replace(index, mark);
      select(mark.id);
    } else {
      if (isBlank(e.text)) {
        if (index >= 0) st.history.remove(index);
      } else {
        let mark = markFromEditing(e) as TextMark;
        const old = e.textOriginal;
        if (old?.labelDirection && old.text === mark.text && old.fontSize === mark.fontSize && old.labelDirection === mark.labelDirection) {
          mark = { ...mark, rect: old.rect };
        } else if (mark.labelDirection) {
          mark = fitLabel(mark, canvasSize, domMeasurer);
        }
        if (index < 0) {
          st.history.append(mark);
          propsRef.current.onMarkCreated?.(mark);
        } else if (JSON.stringify(list[index]) !== JSON.stringify(mark)) {
          st.history.replace(index, mark);
        }
        select(mark.id);
      }
    }
    setEditing(null);
    report();
    return true;
  }

  function cancelEditing(): boolean {
    if (!st.editing) return false;
    setGesture(null);
    st.draft = null;
    setEditing(null);
    report();
    return true;
  }

  // ---- appearance adjustments --------------------------------------------------------------

  function finishAdjustment(): void {
    const a = st.adjustment;
    if (!a) return;
    st.adjustment = null;
    const list = marks();
    if (a.index < list.length && JSON.stringify(list[a.index]) !== JSON.stringify(a.original)) st.history.commitOverwrite(a.index, a.original);
    report();
  }

  function applyToSelection(change: (mark: AnnotationMark) => AnnotationMark | null, live: boolean): void {
    const index = selectedIndex();
    if (index < 0) return;
    const list = marks();
    const next = change(list[index]);
    if (!next) return;
    if (next.kind === "watermark") {
      const failure = watermarkLimitError(list.map((m, i) => (i === index ? next : m)), { x: 0, y: 0, ...canvasSize });
      if (failure) {
        error(failure);
        return;
      }
    }
    if (!st.adjustment || st.adjustment.index !== index) {
      finishAdjustment();
      st.adjustment = { index, original: cloneMark(list[index]) };
    }
    st.history.overwrite(list.map((m, i) => (i === index ? next : m)));
    if (!live) finishAdjustment();
    else report();
  }

  function updateSelectionAppearance(patch: AppearancePatch, live: boolean): void {
    const e = st.editing;
    if (e) {
      if (e.kind === "watermark" && e.watermark) {
        const wm = applyAppearance({ ...e.watermark, text: e.text }, patch, canvasSize, domMeasurer, tol().radial) as WatermarkMark;
        e.watermark = wm;
        e.fontSize = wm.fontSize;
        e.color = wm.color;
      } else if (e.kind === "callout" && e.callout) {
        e.callout = applyAppearance({ ...e.callout, text: e.text }, patch, canvasSize, domMeasurer, tol().radial) as CalloutMark;
        e.fontSize = e.callout.fontSize;
        e.color = e.callout.color;
      } else {
        if (patch.colorPreset) e.color = patch.colorPreset;
        if (patch.textBackgroundStyle) e.background = patch.textBackgroundStyle;
        if (patch.textFontSize) e.fontSize = patch.textFontSize;
        if (e.labelDirection && patch.labelDirection) e.labelDirection = patch.labelDirection;
        autosize(e);
      }
      report();
      return;
    }
    applyToSelection((m) => applyAppearance(m, patch, canvasSize, domMeasurer, tol().radial), live);
  }

  // ---- pointer input -----------------------------------------------------------------------

  const blocked = () => !!propsRef.current.interactionDisabled;

  // Pointer positions are taken against the whole view, whatever part of it the element backs.
  const viewBox = (): DOMRect => (viewRef.current ?? canvasRef.current!).getBoundingClientRect();

  function pointAt(event: PointerEvent | MouseEvent, box?: DOMRect): Point {
    const r = box ?? viewBox();
    const p = {
      x: ((event.clientX - r.left) * canvasSize.width) / Math.max(1, r.width),
      y: ((event.clientY - r.top) * canvasSize.height) / Math.max(1, r.height),
    };
    return clampPoint(p, { x: 0, y: 0, width: canvasSize.width, height: canvasSize.height });
  }

  const toolEnv = (): ToolEnv => ({
    canvas: canvasSize, appearance: propsRef.current.appearance ?? DEFAULT_APPEARANCE, radial: tol().radial,
    calloutNumber: propsRef.current.calloutNumber ?? 1, mosaicShape: propsRef.current.mosaicShape ?? "brush",
  });

  // Every press starts a click: the one before becomes the first click of a possible double-click.
  function beginClick(): void {
    st.firstFinish = st.finish;
    st.finish = null;
  }

  function rememberFinish(event: PointerEvent, p: Point): void {
    const eligible = !!propsRef.current.onFinishOnBlankDoubleClick && event.button === 0 && event.target === canvasRef.current &&
      !blocked() && !st.editing && topmostAt(marks(), p, tol()) < 0 &&
      !(marks()[selectedIndex()] && markHandleAt(marks()[selectedIndex()], p, tol()));
    st.pendingFinish = eligible
      ? { tool: propsRef.current.tool, marks: marks().map(cloneMark), restore: st.history.checkpoint(), clientX: event.clientX, clientY: event.clientY, point: p, moved: false, openedEditor: false }
      : null;
  }

  function onPointerDown(event: PointerEvent): void {
    if (event.button !== 0 || blocked()) return;
    // The canvas takes the focus itself; the default would take it back from a field opened here.
    event.preventDefault();
    const canvas = canvasRef.current!;
    const box = viewBox();
    const p = pointAt(event, box);
    beginClick();
    rememberFinish(event, p);
    st.press = { clientX: event.clientX, clientY: event.clientY, moved: false, box };
    finishAdjustment();
    canvas.setPointerCapture?.(event.pointerId);
    const wasEditing = st.editing !== null;
    const wasWatermarkEditing = st.editing?.kind === "watermark" ? st.editing.id : null;
    if (st.editing) {
      if (fieldRef.current && fieldRef.current.dataset.composing === "true") {
        setGesture(null);
        return;
      }
      if (!commitEditing()) return;
    }
    canvas.focus();
    const list = marks();
    const t = tol();
    const tool = propsRef.current.tool;
    const hitIndex = topmostAt(list, p, t);
    const hit = list[hitIndex];
    const sel = list[selectedIndex()];
    const handle = sel && toolMatches(tool, sel) ? markHandleAt(sel, p, t) : null;
    const blank = !hit && !handle;
    const drawsOverSelection = tool === "pen" || tool === "mosaic" || tool === "rectangle" || tool === "line" || tool === "arrow";
    let requiresDrag = false;
    if ((blank && wasEditing) || (blank && sel && !drawsOverSelection) || (wasWatermarkEditing !== null && (!hit || hit.id === wasWatermarkEditing))) {
      select(null);
      report();
      return;
    }
    if (blank && sel && (tool === "rectangle" || tool === "line" || tool === "arrow")) {
      select(null);
      requiresDrag = true;
    }
    const node = createTool(tool);
    if (node.opens === "watermark" && !(hit?.kind === "watermark") && !(handle && sel?.kind === "watermark")) {
      openWatermarkEditor(null, p);
      return;
    }
    if (node.opens === "text" && !(hit?.kind === "text") && !(handle && sel?.kind === "text")) {
      openTextEditor(null, null, p);
      if (st.pendingFinish) st.pendingFinish.openedEditor = true;
      return;
    }
    const edits = tool === "select" || ((tool === "rectangle" || tool === "line" || tool === "arrow") && (hit?.kind === tool || !!handle)) ||
      (tool === "callout" && (hit?.kind === "callout" || !!handle)) || ((tool === "text" || tool === "label") && hit?.kind === "text") ||
      (tool === "watermark" && hit?.kind === "watermark");
    if (edits && !requiresDrag) {
      const target = handle ? sel : hit;
      if (!target) {
        select(null);
        report();
        return;
      }
      const index = list.indexOf(target);
      let h: MarkHandle | null = handle;
      if (!h && target.kind === "callout") {
        if (Math.hypot(p.x - target.center.x, p.y - target.center.y) <= target.size / 2) h = "badge";
        else if (!isBlank(target.text) && contains(normalizeRect(target.labelRect), p)) h = "label";
      }
      select(target.id);
      const original = cloneMark(target);
      if (h === "start" || h === "end") setGesture({ type: "endpoint", index, original, isStart: h === "start", start: p });
      else if (h) setGesture({ type: "resize", index, original, handle: h, start: p });
      else {
        setGesture({ type: "move", index, original, start: p });
        canvas.style.cursor = "grabbing";
      }
      report();
      return;
    }
    st.draft = node.down({ point: p, moved: false, requiresDrag }, toolEnv());
    setGesture({ type: "draw", tool: node });
    report();
  }

  function gestureResult(g: Exclude<Gesture, { type: "draw" }>, p: Point): AnnotationMark | null {
    const delta = { x: p.x - g.start.x, y: p.y - g.start.y };
    if (g.type === "move") return moveMark(g.original, delta, canvasSize);
    if (g.type === "endpoint" && (g.original.kind === "line" || g.original.kind === "arrow")) return moveEndpoint(g.original, g.isStart, delta, canvasSize);
    if (g.type === "resize") return resizeMark(g.original, { handle: g.handle, start: g.start, pointer: p, canvas: canvasSize, measure: domMeasurer, radial: tol().radial });
    return null;
  }

  function onPointerMove(event: PointerEvent): void {
    const press = st.press;
    if (press && !press.moved && Math.hypot(event.clientX - press.clientX, event.clientY - press.clientY) >= CLICK_SLOP) {
      press.moved = true;
      st.phase = transition(st.phase, "slop");
      if (st.pendingFinish) st.pendingFinish.moved = true;
    }
    if (blocked()) return;
    const p = pointAt(event, press?.box);
    const g = st.gesture;
    const tool = propsRef.current.tool;
    if (!g) {
      st.brush = tool === "mosaic" && (propsRef.current.mosaicShape ?? "brush") === "brush" ? p : null;
      updateHoverCursor(p);
      if (st.brush) paint();
      return;
    }
    if (g.type === "draw") {
      const draft = g.tool.move({ point: p, moved: !!press?.moved }, toolEnv());
      if (!draft) return;
      st.draft = draft;
      if (g.tool.kind === "mosaic") st.brush = p;
      paint();
      return;
    }
    if (g.original.kind === "callout" && !press?.moved) return;
    const next = gestureResult(g, p);
    if (!next) return;
    if (next.kind === "watermark") {
      const failure = watermarkLimitError(marks().map((m, i) => (i === g.index ? next : m)), { x: 0, y: 0, ...canvasSize });
      if (failure) {
        error(failure);
        return;
      }
    }
    st.live = { index: g.index, mark: next };
    paint();
  }

  function onPointerUp(event: PointerEvent): void {
    if (event.button !== 0) return;
    const g = st.gesture;
    const press = st.press;
    canvasRef.current?.releasePointerCapture?.(event.pointerId);
    if (canvasRef.current) canvasRef.current.style.cursor = "";
    st.finish = st.pendingFinish && !st.pendingFinish.moved ? st.pendingFinish : null;
    st.pendingFinish = null;
    if (!g || blocked()) return;
    setGesture(null);
    st.live = null;
    const p = pointAt(event, press?.box);
    if (g.type === "draw") {
      st.draft = null;
      const made = g.tool.up({ point: p, moved: !!press?.moved }, toolEnv());
      if (made) {
        const mark = { ...made, id: newMarkId(marks()) } as AnnotationMark;
        st.history.append(mark);
        select(mark.id);
        propsRef.current.onMarkCreated?.(mark);
        if (mark.kind === "callout") {
          openCalloutEditor(mark, marks().length - 1);
          if (st.finish) st.finish.openedEditor = true;
          return;
        }
      }
      report();
      return;
    }
    const next = gestureResult(g, p);
    const movedEnough = g.original.kind === "callout" ? !!press?.moved : Math.hypot(p.x - g.start.x, p.y - g.start.y) >= 1;
    if (next && movedEnough && JSON.stringify(next) !== JSON.stringify(g.original)) {
      const list = marks();
      const failure = next.kind === "watermark" ? watermarkLimitError(list.map((m, i) => (i === g.index ? next : m)), { x: 0, y: 0, ...canvasSize }) : null;
      if (!failure) st.history.replace(g.index, next);
    } else if (g.original.kind === "callout" && press) {
      st.pressedCallout = { id: g.original.id, box: press.box };
    }
    report();
  }

  function onPointerCancel(): void {
    if (st.gesture?.type === "draw") st.gesture.tool.cancel();
    setGesture(null);
    st.live = null;
    st.draft = null;
    st.press = null;
    st.finish = st.firstFinish = null;
    st.pendingFinish = null;
    report();
  }

  function onDoubleClick(event: MouseEvent): void {
    if (blocked()) return;
    const tool = propsRef.current.tool;
    const p = pointAt(event);
    const finish = st.firstFinish;
    st.finish = st.firstFinish = null;
    const handler = propsRef.current.onFinishOnBlankDoubleClick;
    if (handler && finish && finish.tool === tool && !finish.moved && !st.press?.moved &&
      Math.hypot(event.clientX - finish.clientX, event.clientY - finish.clientY) <= CLICK_SLOP &&
      topmostAt(finish.marks, p, tol()) < 0 && (!st.editing || (finish.openedEditor && st.editing.text === ""))) {
      finish.restore();
      setGesture(null);
      setEditing(null);
      st.draft = null;
      select(null);
      report();
      handler();
      return;
    }
    if (!["select", "text", "label", "callout", "watermark"].includes(tool) || st.press?.moved) return;
    const list = marks();
    const index = topmostAt(list, p, tol());
    const hit = list[index];
    const remembered = (tool === "select" || tool === "callout") && hit?.kind !== "callout" ? rememberedCalloutAt(event) : -1;
    if (remembered >= 0) {
      if (st.editing && !commitEditing()) return;
      const callout = marks()[remembered];
      if (callout?.kind === "callout") openCalloutEditor(callout, remembered);
      return;
    }
    if (!hit) return;
    if (st.editing && st.editing.id === hit.id) return;
    if (st.editing && !commitEditing()) return;
    if (hit.kind === "text") openTextEditor(hit, index, p);
    else if (hit.kind === "callout") openCalloutEditor(hit, index);
    else if (hit.kind === "watermark") openWatermarkEditor(hit, null);
  }

  // The index of the callout last pressed without a change when the element has moved since and
  // the double-click, taken at the element's old place, still lands on it; else -1.
  function rememberedCalloutAt(event: MouseEvent): number {
    const pressed = st.pressedCallout;
    const canvas = canvasRef.current;
    if (!pressed || !canvas) return -1;
    const now = viewBox(), then = pressed.box;
    const moved = Math.max(Math.abs(now.left - then.left), Math.abs(now.top - then.top), Math.abs(now.width - then.width), Math.abs(now.height - then.height));
    if (moved <= 0.5) return -1;
    const list = marks();
    const index = list.findIndex((m) => m.id === pressed.id);
    if (index < 0 || topmostAt([list[index]], pointAt(event, then), tol()) < 0) return -1;
    st.pressedCallout = null;
    return index;
  }

  function updateHoverCursor(p: Point): void {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const tool = propsRef.current.tool;
    if (blocked()) canvas.style.cursor = "progress";
    else if (tool === "mosaic") canvas.style.cursor = "crosshair";
    else if (tool === "select" || tool === "text" || tool === "label" || tool === "line" || tool === "arrow") {
      const list = marks();
      const sel = list[selectedIndex()];
      const t = tol();
      const handle = sel && toolMatches(tool, sel) ? markHandleAt(sel, p, t) : null;
      const hit = list[topmostAt(list, p, t)];
      const takes = tool === "select" ? !!hit : tool === "line" || tool === "arrow" ? !!hit && hit === sel : hit?.kind === "text";
      canvas.style.cursor = handle ? "crosshair" : takes ? "grab" : "default";
    } else canvas.style.cursor = "default";
  }

  // ---- drawing -----------------------------------------------------------------------------

  // The visible part of the view, rounded outwards to whole device pixels (all of it by default).
  function backedArea(dpr: number): Rect {
    const view = { x: 0, y: 0, width: viewSize.width, height: viewSize.height };
    const vp = propsRef.current.visibleViewport;
    const part = vp ? intersect(normalizeRect(vp), view) : view;
    const x0 = Math.floor(part.x * dpr) / dpr, y0 = Math.floor(part.y * dpr) / dpr;
    const x1 = Math.max(x0 + 1 / dpr, Math.ceil((part.x + part.width) * dpr) / dpr);
    const y1 = Math.max(y0 + 1 / dpr, Math.ceil((part.y + part.height) * dpr) / dpr);
    return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
  }

  function paint(): void {
    const canvas = canvasRef.current;
    const image = propsRef.current.image;
    const natural = pictureSize(image);
    if (!canvas || !natural.width) return;
    const dpr = window.devicePixelRatio || 1;
    const backed = backedArea(dpr);
    const width = Math.max(1, Math.round(backed.width * dpr)), height = Math.max(1, Math.round(backed.height * dpr));
    const ox = -backed.x * dpr, oy = -backed.y * dpr;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    const ctx = canvas.getContext("2d")!;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, width, height);
    const vx = (viewSize.width * dpr) / canvasSize.width, vy = (viewSize.height * dpr) / canvasSize.height;
    ctx.setTransform(vx, 0, 0, vy, ox, oy);
    const display = propsRef.current.displaySize ?? canvasSize;
    const region = propsRef.current.region;
    const list = marks().map((m, i) => (st.live && st.live.index === i ? st.live.mark : m));
    const e = st.editing;
    const shown = e?.kind === "watermark" && e.watermark
      ? (e.index === null ? [...list, { ...e.watermark, text: e.text }] : list.map((m) => (m.id === e.id ? { ...e.watermark!, text: e.text } : m)))
      : e?.kind === "callout" && e.callout ? list.map((m) => (m.id === e.id ? { ...e.callout!, text: e.text } : m)) : list;
    const emptyLabels = new Set<number>();
    if (st.draft?.kind === "callout") emptyLabels.add(-1);
    const onLiveMarks = propsRef.current.onLiveMarks;
    if (onLiveMarks) onLiveMarks(shown, st.draft, e ? e.id : null);
    else drawFrame(
      {
        ctx, sourceImage: image, sourceWidth: natural.width, sourceHeight: natural.height,
        sourceOffset: { x: region.x, y: region.y }, regionSize: canvasSize,
        scaleX: natural.width / display.width, scaleY: natural.height / display.height,
        viewScaleX: viewSize.width / canvasSize.width, viewScaleY: viewSize.height / canvasSize.height, exporting: false,
      },
      shown,
      {
        draft: st.draft,
        hiddenIds: e?.kind === "text" ? new Set([e.id]) : undefined,
        badgeOnlyId: e?.kind === "callout" ? e.id : null,
        editingWatermarkId: e?.kind === "watermark" ? e.id : null,
        emptyLabelIds: emptyLabels,
      },
    );
    if (!onLiveMarks && e?.kind === "text" && e.labelDirection) drawLabelBubble(ctx, { ...(markFromEditing(e) as TextMark) }, false);
    // Chrome in view pixels.
    ctx.setTransform(dpr, 0, 0, dpr, ox, oy);
    const sel = shown[selectedIndex()];
    drawChrome(ctx, {
      view: viewSize,
      canvas: canvasSize,
      brush: st.brush && propsRef.current.tool === "mosaic" ? st.brush : null,
      brushDiameter: (propsRef.current.appearance ?? DEFAULT_APPEARANCE).mosaicBrushDiameter,
      selected: sel && !(e && (e.kind === "text" || e.kind === "watermark")) ? sel : null,
    });
    propsRef.current.onFrame?.(canvas);
  }

  // ---- export ------------------------------------------------------------------------------

  async function exportResult(crop?: Rect | null): Promise<ExportResult | null> {
    const p = propsRef.current;
    if (!(await decodeImage(p.image))) return null;
    finishAdjustment();
    if (!commitEditing() || st.editing) return null;
    const input = { image: p.image, region: p.region, display: p.displaySize ?? canvasSize, canvasSize, loadedPixels: p.initialDocument?.sourcePixels, marks: marks(), crop };
    return flattenAnnotations(input, error);
  }

  // ---- host operations ---------------------------------------------------------------------

  const allowed = () => !blocked();
  const api: AnnotationCanvasApi = {
    undo() {
      if (!allowed()) return;
      setGesture(null);
      st.draft = null;
      commitEditing();
      finishAdjustment();
      if (propsRef.current.onUndo) propsRef.current.onUndo();
      else st.history.undo();
      select(null);
      report();
    },
    redo() {
      if (!allowed()) return;
      setGesture(null);
      st.draft = null;
      commitEditing();
      finishAdjustment();
      if (propsRef.current.onRedo) propsRef.current.onRedo();
      else st.history.redo();
      select(null);
      report();
    },
    clearAnnotations() {
      if (!allowed()) return;
      setGesture(null);
      st.adjustment = null;
      if (marks().length > 0 || st.editing) {
        setEditing(null);
        st.history.clear();
        select(null);
      }
      report();
    },
    deleteSelection() {
      if (!allowed()) return;
      const e = st.editing;
      const id = e ? e.id : st.selectedId;
      setEditing(null);
      const index = marks().findIndex((m) => m.id === id);
      if (index >= 0) st.history.remove(index);
      select(null);
      report();
    },
    commitTextEditing() {
      if (fieldRef.current?.dataset.composing === "true") return false;
      commitEditing();
      return st.editing === null;
    },
    cancelTextEditing: () => cancelEditing(),
    editSelectedText() {
      if (!allowed()) return;
      const index = selectedIndex();
      const m = marks()[index];
      if (!m) return;
      if (m.kind === "text") openTextEditor(m, index, { x: m.rect.x, y: m.rect.y });
      else if (m.kind === "callout") openCalloutEditor(m, index);
      else if (m.kind === "watermark") openWatermarkEditor(m, null);
    },
    editWatermark() {
      if (!allowed()) return;
      if (st.editing?.kind === "watermark") {
        fieldRef.current?.focus();
        return;
      }
      if (!commitEditing()) return;
      openWatermarkEditor(null, null);
    },
    clearSelection() {
      finishAdjustment();
      select(null);
      report();
    },
    cancelInteraction() {
      const any = st.gesture !== null || st.editing !== null || st.draft !== null;
      setGesture(null);
      st.draft = null;
      st.live = null;
      setEditing(null);
      report();
      return any;
    },
    updateSelectionAppearance,
    updateSelectedCallout(fields, live) {
      if (st.editing?.kind === "callout" && st.editing.callout) {
        st.editing.callout = { ...st.editing.callout, ...fields };
        report();
        return;
      }
      applyToSelection((m) => (m.kind === "callout" ? fitCallout({ ...m, ...fields }, canvasSize, domMeasurer, tol().radial) : null), live);
    },
    finishAppearanceAdjustment: finishAdjustment,
    setMosaicShape(shape) {
      applyToSelection((m) => (m.kind === "mosaic" ? convertShape(m, shape) : null), false);
    },
    beginTextFontSizeAdjustment() {
      finishAdjustment();
    },
    setTextFontSizeLive(size) {
      updateSelectionAppearance({ textFontSize: size }, true);
    },
    endTextFontSizeAdjustment: finishAdjustment,
    exportResult,
  };
  if (props.apiRef) {
    if (typeof props.apiRef === "function") props.apiRef(api);
    else props.apiRef.current = api;
  }

  // ---- lifecycle ---------------------------------------------------------------------------

  if (props.documentRevision !== st.loadedRevision) {
    st.loadedRevision = props.documentRevision;
    st.history.load(props.initialDocument ? validateDocument(props.initialDocument).marks : []);
    st.selectedId = null;
    setGesture(null);
    st.draft = null;
    setEditing(null);
    st.finish = st.firstFinish = null;
    st.pressedCallout = null;
    st.band = null;
  }

  // Layout effects: a tool change must close the editor before the next input event, not after
  // the next paint, or a press right after a tool key would lose the editor it opens.
  const previousTool = useRef(props.tool);
  useLayoutEffect(() => {
    if (previousTool.current === props.tool) return;
    previousTool.current = props.tool;
    st.finish = st.firstFinish = null;
    const keepWatermark = props.tool === "watermark" && st.editing?.kind === "watermark";
    if ((props.commitTextOnToolChange ?? true) && st.editing && !keepWatermark) commitEditing();
    st.brush = null;
    // The hover cursor of the old tool would stay until the pointer moves.
    if (canvasRef.current && !blocked()) canvasRef.current.style.cursor = props.tool === "mosaic" ? "crosshair" : "";
    paint();
  }, [props.tool]);

  useLayoutEffect(() => {
    if (props.selectedMarkId === undefined) return;
    const id = props.selectedMarkId !== null && marks().some((m) => m.id === props.selectedMarkId) ? props.selectedMarkId : null;
    if (id !== st.selectedId) {
      st.selectedId = id;
      report();
    }
  }, [props.selectedMarkId]);

  useLayoutEffect(() => {
    if (canvasRef.current) canvasRef.current.style.cursor = props.interactionDisabled ? "progress" : props.tool === "mosaic" ? "crosshair" : "";
    if (!props.interactionDisabled) return;
    st.band = null;
    setGesture(null);
    st.draft = null;
    st.brush = null;
    st.live = null;
    paint();
  }, [props.interactionDisabled]);

  useEffect(() => {
    const image = props.image;
    if (image instanceof HTMLCanvasElement || image.complete) paint();
    return listen<EventTarget>(image, { load: () => paint() });
  }, [props.image]);

  // A newly opened editor takes the keyboard at once.
  const focusedEditor = useRef<number | null>(null);
  useLayoutEffect(() => {
    paint();
    const id = st.editing?.id ?? null;
    if (id !== focusedEditor.current) {
      focusedEditor.current = id;
      if (id !== null) fieldRef.current?.focus();
      // A closed field hands the keyboard back to the canvas rather than to the page body.
      else if (!document.activeElement || document.activeElement === document.body) canvasRef.current?.focus();
    }
  });

  useEffect(() => {
    report();
  }, []);

  // ---- the text field ----------------------------------------------------------------------

  const e = st.editing;
  const kx = viewSize.width / canvasSize.width, ky = viewSize.height / canvasSize.height;
  let field = null;
  if (e) {
    const isCallout = e.kind === "callout";
    const isLabelField = !!e.labelDirection;
    const ui = e.uiScale;
    const color = isLabelField ? "#fafafa" : colorValue(e.color);
    const pad = isCallout ? Math.max(0, Math.max(4, e.fontSize * 0.5) - ui) : null;
    const hintBelow = (e.rect.y + e.rect.height) + 32 * ui <= canvasSize.height;
    field = (
      <div
        class="vexo-annotation-editor"
        style={{
          position: "absolute", left: `${e.rect.x * kx}px`, top: `${e.rect.y * ky}px`, width: `${e.rect.width}px`, height: `${e.rect.height}px`,
          transform: `scale(${kx}, ${ky})`, transformOrigin: "0 0",
        }}
      >
        <textarea
          ref={fieldRef}
          class={isCallout ? "vexo-callout-editor" : isLabelField ? "vexo-label-text-editor" : "vexo-text-editor"}
          aria-label={translate(isCallout ? "Description (optional)" : "Text content")}
          placeholder={translate(isCallout ? "Add a description…" : "Type something…")}
          value={e.text}
          spellcheck={false}
          autocomplete="off"
          autocorrect="off"
          autocapitalize="off"
          maxLength={e.kind === "watermark" ? 512 : isCallout ? 1000 : undefined}
          style={{
            boxSizing: "border-box", width: "100%", height: "100%", resize: "none", overflow: "hidden", margin: 0,
            font: annotationFont(e.fontSize), lineHeight: String(LINE_HEIGHT), tabSize: 8, whiteSpace: "pre-wrap",
            color, background: "transparent", borderRadius: "7px", outline: "none",
            border: `${ui}px solid ${isLabelField ? "#ffffff55" : `${colorValue(e.color)}cc`}`,
            padding: isCallout ? `${pad}px` : `${5 * ui}px ${8 * ui}px`,
          }}
          onCompositionStart={(event) => ((event.currentTarget as HTMLTextAreaElement).dataset.composing = "true")}
          onCompositionEnd={(event) => ((event.currentTarget as HTMLTextAreaElement).dataset.composing = "false")}
          onPointerDown={(event) => {
            event.stopPropagation();
            beginClick();
            if (!isCallout || event.button !== 0 || blocked() || !inPaddingBand(event, event.currentTarget as HTMLElement, ui + (pad ?? 0))) return;
            // Dragging the band moves the label: keep the caret where it is.
            event.preventDefault();
            const box = viewBox();
            (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
            st.band = { pointerId: event.pointerId, clientX: event.clientX, clientY: event.clientY, box, start: pointAt(event, box) };
          }}
          onPointerMove={(event) => {
            const field = event.currentTarget as HTMLElement;
            const band = st.band;
            if (!band || band.pointerId !== event.pointerId) {
              if (isCallout) field.style.cursor = inPaddingBand(event, field, ui + (pad ?? 0)) ? "move" : "text";
              return;
            }
            if (Math.hypot(event.clientX - band.clientX, event.clientY - band.clientY) < CLICK_SLOP) return;
            st.band = null;
            if (blocked() || !commitEditing()) return;
            const index = marks().findIndex((m) => m.id === e.id);
            const callout = marks()[index];
            if (callout?.kind !== "callout") return;
            // The canvas takes the pointer over from the field that is about to close.
            canvasRef.current?.setPointerCapture?.(event.pointerId);
            st.press = { clientX: band.clientX, clientY: band.clientY, moved: true, box: band.box };
            setGesture({ type: "resize", index, original: cloneMark(callout), handle: "label", start: band.start });
            onPointerMove(event);
          }}
          onPointerUp={(event) => {
            if (st.band?.pointerId === event.pointerId) st.band = null;
          }}
          onInput={(event) => {
            const value = (event.currentTarget as HTMLTextAreaElement).value;
            st.finish = st.firstFinish = null;
            if (e.kind === "watermark" && e.watermark) {
              const candidate = { ...e.watermark, text: value };
              const list = marks();
              const next = e.index === null ? [...list, candidate] : list.map((m) => (m.id === e.id ? candidate : m));
              const failure = watermarkLimitError(next, { x: 0, y: 0, ...canvasSize });
              if (failure) {
                error(failure);
                (event.currentTarget as HTMLTextAreaElement).value = e.text;
                return;
              }
            }
            e.text = value;
            autosize(e);
            report();
          }}
          onKeyDown={(event) => {
            event.stopPropagation();
            st.finish = st.firstFinish = null;
            if (isComposing(event)) return;
            const mod = event.ctrlKey || event.metaKey;
            const escapeCancels = propsRef.current.textEscapeCancelsEdit ?? true;
            if (event.key === "Escape") {
              event.preventDefault();
              if (escapeCancels) cancelEditing();
              else propsRef.current.onCancel?.();
            } else if (mod && (event.key === "z" || event.key === "Z")) {
              if (!escapeCancels) {
                event.preventDefault();
                commitEditing();
                if (event.shiftKey) api.redo();
                else api.undo();
              }
            } else if (event.key === "Enter" && !event.shiftKey && (!isCallout || mod)) {
              event.preventDefault();
              commitEditing();
            }
          }}
        />
        {!isCallout && (
          <div
            class="vexo-annotation-editor-hint"
            style={{
              position: "absolute", left: 0, whiteSpace: "nowrap", pointerEvents: "none", font: `500 ${11 * ui}px sans-serif`,
              color: "#fff", background: "rgba(0,0,0,0.72)", borderRadius: `${5 * ui}px`, padding: `${3 * ui}px ${6 * ui}px`,
              ...(hintBelow ? { top: `calc(100% + ${4 * ui}px)` } : { bottom: `calc(100% + ${4 * ui}px)` }),
            }}
          >
            {translate("Shift + Enter: new line · Enter: finish text · Esc: cancel edit")}
          </div>
        )}
      </div>
    );
  }

  const labelDots = marks().flatMap((m, i) => {
    if (m.kind !== "text" || !m.labelDirection || (e && e.id === m.id)) return [];
    const dot = labelBubble(m).dot;
    const t = tol();
    if (marks().slice(i + 1).some((later) => topmostAt([later], dot, t) >= 0)) return [];
    const size = Math.max(22, 2 * 0.22 * m.fontSize * kx);
    return [(
      <button
        type="button"
        key={m.id}
        class="vexo-label-dot"
        title={translate(m.labelDirection === "left" ? "Point label right" : "Point label left")}
        style={{
          position: "absolute", left: `${dot.x * kx - size / 2}px`, top: `${dot.y * ky - size / 2}px`, width: `${size}px`, height: `${size}px`,
          borderRadius: "50%", border: "none", padding: 0, background: "transparent", cursor: "pointer",
        }}
        onPointerDown={(event) => event.stopPropagation()}
        onKeyDown={(event) => event.stopPropagation()}
        onDblClick={(event) => event.stopPropagation()}
        onClick={(event) => {
          event.stopPropagation();
          if (blocked() || !commitEditing()) return;
          const index = marks().findIndex((x) => x.id === m.id);
          if (index < 0) return;
          const flipped = applyAppearance(m, { labelDirection: m.labelDirection === "left" ? "right" : "left" }, canvasSize, domMeasurer, tol().radial);
          st.history.replace(index, flipped);
          select(m.id);
          report();
        }}
      />
    )];
  });

  const backed = backedArea(typeof window !== "undefined" ? window.devicePixelRatio || 1 : 1);
  return (
    // Double-clicks are taken here: the second click of one may land on the field the first opened.
    <div ref={viewRef} class="vexo-annotation-canvas" style={{ position: "relative", width: `${viewSize.width}px`, height: `${viewSize.height}px` }} onDblClick={onDoubleClick}>
      <canvas
        ref={canvasRef}
        tabIndex={-1}
        data-annotation-canvas=""
        style={{
          position: "absolute", left: `${backed.x}px`, top: `${backed.y}px`, width: `${backed.width}px`, height: `${backed.height}px`,
          touchAction: "none", outline: "none",
        }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerCancel}
        onLostPointerCapture={() => {
          if (holdsPointer(st.phase)) onPointerCancel();
        }}
        onPointerLeave={() => {
          if (st.brush && !holdsPointer(st.phase)) {
            st.brush = null;
            paint();
          }
        }}
      />
      {labelDots}
      {field}
    </div>
  );
}

export { calloutBadge, nextCalloutNumber };
export type { ExportResult };
