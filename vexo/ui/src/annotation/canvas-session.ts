// What the annotation canvas holds between events: the document's history, the selection, the
// pointer phase with its gesture, the open editor and the pending double-click, and the steps on
// them that pointer events, the text field and the host's calls take. The component keeps only
// the elements and the props (handed in through `CanvasHost`).
import type { Ref } from "preact";
import type { PictureSource } from "../picture/frozen-picture";
import { type Point, type Rect, type Size, clampPoint } from "./geometry";
import { type Tolerance, markHandleAt, tolerance, topmostAt } from "./marks";
import {
  type AnnotationAppearance, type AnnotationDocument, type AnnotationMark, type AnnotationTool, type CalloutMark, type MosaicShape,
  type TextMark, type WatermarkMark, DEFAULT_APPEARANCE, cloneMark, isBlank,
} from "./model";
import { AnnotationHistory } from "./history";
import { validateDocument, watermarkLimitError } from "./document";
import { fitCallout } from "./callouts";
import { type AppearancePatch, applyAppearance, convertShape, newMarkId } from "./edit";
import { type ExportResult, type FlattenInput, type RowsExport, decodeImage, flattenAnnotationRows, flattenAnnotations } from "./flatten";
import { createTool, type ToolEnv } from "./tools";
import { type Phase, transition } from "./tools/phases";
import {
  type Editing, type MarkChange, autosize, calloutEditor, commitEdit, domMeasurer, markFromEditing, newTextEditor, newWatermark, textEditor,
  watermarkEditor, watermarkToEdit, watermarkTypingError,
} from "./text-editing";
import { CLICK_SLOP, type Gesture, doubleClickEdits, grabResult, hoverCursor, routePress } from "./pointer-routing";
import { type CanvasFrame, clearUpper, layered, newLayers, paintCanvas, paintLayers, shownMarks } from "./canvas-paint";
import { type FieldKeyAction, calloutPadding, inPaddingBand } from "./AnnotationTextField";
import { translate } from "../i18n";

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
  // The same picture as RGBA rows, not encoded.
  exportRows(crop?: Rect | null): Promise<RowsExport | null>;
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
  // When the input that chose `tool` was made (its event's time stamp): a press made before it
  // (whose event came later, as the engine may hand on a key ahead of queued pointer events)
  // still draws with the tool before.
  toolChosenAt?: number;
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

// What the session reads of the component, anew at each use.
export interface CanvasHost {
  props(): AnnotationCanvasProps;
  canvas(): HTMLCanvasElement | null;
  // The layer over it that the draft and the chrome are drawn on, when there is one.
  upper?(): HTMLCanvasElement | null;
  // The element the whole view spans, against which pointer positions are taken.
  view(): HTMLElement | null;
  field(): HTMLTextAreaElement | null;
  rerender(): void;
}

interface Press {
  clientX: number;
  clientY: number;
  moved: boolean;
  box: DOMRect;
}

// A click that may be the first of a double-click finishing the editor on blank canvas, with what
// it changed so the double-click can take it back.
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

export class CanvasSession {
  readonly history = new AnnotationHistory();
  selectedId: number | null = null;
  phase: Phase = "idle";
  gesture: Gesture | null = null;
  live: { index: number; mark: AnnotationMark } | null = null;
  draft: AnnotationMark | null = null;
  press: Press | null = null;
  editing: Editing | null = null;
  adjustment: { index: number; original: AnnotationMark } | null = null;
  lastWatermarkId: number | null = null;
  finish: FinishClick | null = null;
  // The click before the last one: the first click of a double-click.
  firstFinish: FinishClick | null = null;
  pendingFinish: FinishClick | null = null;
  brush: Point | null = null;
  // The tools before the current one, oldest first, each with the time its successor was chosen:
  // presses made before a tool key that the engine handed on ahead of them (several keys may be).
  toolsBefore: Array<{ tool: AnnotationTool; until: number }> = [];
  loadedRevision: number | undefined;
  // A callout pressed without a change, with the element's box at the press: a double-click
  // after the element moved still finds it there.
  pressedCallout: { id: number; box: DOMRect } | null = null;
  // A press on the description field's padding band, until it becomes a drag of the label.
  band: { pointerId: number; clientX: number; clientY: number; box: DOMRect; start: Point } | null = null;
  readonly api: AnnotationCanvasApi;

  constructor(private readonly host: CanvasHost) {
    const props = host.props();
    if (props.initialDocument) this.history.load(validateDocument(props.initialDocument).marks);
    this.loadedRevision = props.documentRevision;
    this.api = canvasApi(this);
  }

  // ---- what the props say ------------------------------------------------------------------

  private get props(): AnnotationCanvasProps {
    return this.host.props();
  }

  get canvasSize(): Size {
    const p = this.props;
    return p.initialDocument?.canvas ?? { width: p.region.width, height: p.region.height };
  }

  get viewSize(): Size {
    const p = this.props;
    return p.viewSize ?? { width: p.region.width, height: p.region.height };
  }

  tol(): Tolerance {
    return tolerance(this.canvasSize, this.viewSize);
  }

  marks(): readonly AnnotationMark[] {
    return this.history.elements;
  }

  selectedIndex(): number {
    return this.selectedId === null ? -1 : this.marks().findIndex((m) => m.id === this.selectedId);
  }

  blocked(): boolean {
    return !!this.props.interactionDisabled;
  }

  private appearance(): AnnotationAppearance {
    return this.props.appearance ?? DEFAULT_APPEARANCE;
  }

  // ---- state changes -----------------------------------------------------------------------

  // Every change of the gesture or of the text editor moves the pointer phase with it.
  setGesture(g: Gesture | null): void {
    this.gesture = g;
    this.phase = transition(this.phase, g === null ? "release" : g.type === "draw" ? "draw" : "grab");
  }

  setEditing(e: Editing | null): void {
    this.editing = e;
    this.phase = transition(this.phase, e === null ? "close" : "open");
  }

  report(): void {
    const p = this.props;
    const list = this.marks();
    const e = this.editing;
    p.onDocumentChange?.(list);
    p.onHistoryChange?.(this.history.canUndo, this.history.canRedo, list.length > 0 || e !== null);
    p.onSelectionInfo?.(e ? markFromEditing(e) : list[this.selectedIndex()] ?? null, e !== null);
    p.onTextDraftChange?.(e ? { mark: isBlank(e.text) ? null : markFromEditing(e), previousId: e.id, editing: true } : null);
    this.host.rerender();
  }

  select(id: number | null): void {
    if (this.selectedId === id) return;
    this.selectedId = id;
    this.props.onSelectionChange?.(id);
  }

  error(message: string): void {
    this.props.onError?.(translate(message));
  }

  private watermarkFailure(index: number, next: AnnotationMark): string | null {
    if (next.kind !== "watermark") return null;
    return watermarkLimitError(this.marks().map((m, i) => (i === index ? next : m)), { x: 0, y: 0, ...this.canvasSize });
  }

  // A new document from the props: everything under way is dropped.
  loadRevision(): void {
    const p = this.props;
    this.loadedRevision = p.documentRevision;
    this.history.load(p.initialDocument ? validateDocument(p.initialDocument).marks : []);
    this.selectedId = null;
    this.setGesture(null);
    this.draft = null;
    this.setEditing(null);
    this.finish = this.firstFinish = null;
    this.pressedCallout = null;
    this.band = null;
  }

  // ---- text editing ------------------------------------------------------------------------

  private open(e: Editing): void {
    this.setEditing(e);
    autosize(e, this.canvasSize, domMeasurer);
    this.report();
  }

  openTextEditor(mark: TextMark | null, index: number | null, at: Point): void {
    const ui = this.tol().radial;
    if (mark) return this.open(textEditor(mark, index, this.canvasSize, ui));
    const e = newTextEditor(newMarkId(this.marks()), at, this.props.tool === "label", this.appearance(), this.canvasSize, ui);
    this.select(null);
    this.open(e);
  }

  openCalloutEditor(mark: CalloutMark, index: number): void {
    this.setEditing(calloutEditor(mark, index, this.canvasSize, domMeasurer, this.tol().radial));
    this.select(mark.id);
    this.report();
  }

  openWatermarkEditor(given: WatermarkMark | null, at: Point | null): void {
    const list = this.marks();
    const ui = this.tol().radial;
    let mark = watermarkToEdit(list, given, list[this.selectedIndex()], this.lastWatermarkId);
    let index = mark ? list.indexOf(mark) : null;
    if (!mark) {
      mark = newWatermark(newMarkId(list), at, this.appearance(), this.canvasSize, ui);
      index = null;
      const failure = watermarkLimitError([...list, mark], { x: 0, y: 0, ...this.canvasSize });
      if (failure) return this.error(failure);
    }
    this.setEditing(watermarkEditor(mark, index, this.canvasSize, ui));
    this.lastWatermarkId = mark.id;
    this.select(index === null ? null : mark.id);
    this.report();
  }

  private applyChange(change: MarkChange): void {
    if (change.op === "append") this.history.append(change.mark);
    else if (change.op === "replace") this.history.replace(change.index, change.mark);
    else this.history.remove(change.index);
  }

  // Returns false while the editor must stay open (a refused watermark).
  commitEditing(): boolean {
    const e = this.editing;
    if (!e) return true;
    const result = commitEdit(e, this.marks(), this.canvasSize, domMeasurer);
    if (result.refused !== undefined) {
      this.error(result.refused);
      return false;
    }
    if (result.change) this.applyChange(result.change);
    if (result.created) this.props.onMarkCreated?.(result.created);
    if (result.select !== undefined) this.select(result.select);
    this.setEditing(null);
    this.report();
    return true;
  }

  cancelEditing(): boolean {
    if (!this.editing) return false;
    this.setGesture(null);
    this.draft = null;
    this.setEditing(null);
    this.report();
    return true;
  }

  // Typing into the field; false when the text is refused.
  typeText(value: string): boolean {
    const e = this.editing;
    this.finish = this.firstFinish = null;
    if (!e) return true;
    const failure = watermarkTypingError(e, value, this.marks(), this.canvasSize);
    if (failure) {
      this.error(failure);
      return false;
    }
    e.text = value;
    autosize(e, this.canvasSize, domMeasurer);
    this.report();
    return true;
  }

  fieldKey(action: FieldKeyAction | null): void {
    this.finish = this.firstFinish = null;
    if (action === "cancel") this.cancelEditing();
    else if (action === "host-cancel") this.props.onCancel?.();
    else if (action === "commit") this.commitEditing();
    else if (action === "undo" || action === "redo") {
      this.commitEditing();
      if (action === "redo") this.api.redo();
      else this.api.undo();
    }
  }

  // ---- appearance adjustments --------------------------------------------------------------

  finishAdjustment(): void {
    const a = this.adjustment;
    if (!a) return;
    this.adjustment = null;
    const list = this.marks();
    if (a.index < list.length && JSON.stringify(list[a.index]) !== JSON.stringify(a.original)) this.history.commitOverwrite(a.index, a.original);
    this.report();
  }

  applyToSelection(change: (mark: AnnotationMark) => AnnotationMark | null, live: boolean): void {
    const index = this.selectedIndex();
    if (index < 0) return;
    const list = this.marks();
    const next = change(list[index]);
    if (!next) return;
    const failure = this.watermarkFailure(index, next);
    if (failure) return this.error(failure);
    if (!this.adjustment || this.adjustment.index !== index) {
      this.finishAdjustment();
      this.adjustment = { index, original: cloneMark(list[index]) };
    }
    this.history.overwrite(list.map((m, i) => (i === index ? next : m)));
    if (!live) this.finishAdjustment();
    else this.report();
  }

  updateSelectionAppearance(patch: AppearancePatch, live: boolean): void {
    const e = this.editing;
    const canvas = this.canvasSize, radial = this.tol().radial;
    if (!e) return this.applyToSelection((m) => applyAppearance(m, patch, canvas, domMeasurer, radial), live);
    if (e.kind === "watermark" && e.watermark) {
      const wm = applyAppearance({ ...e.watermark, text: e.text }, patch, canvas, domMeasurer, radial) as WatermarkMark;
      e.watermark = wm;
      e.fontSize = wm.fontSize;
      e.color = wm.color;
    } else if (e.kind === "callout" && e.callout) {
      e.callout = applyAppearance({ ...e.callout, text: e.text }, patch, canvas, domMeasurer, radial) as CalloutMark;
      e.fontSize = e.callout.fontSize;
      e.color = e.callout.color;
    } else {
      if (patch.colorPreset) e.color = patch.colorPreset;
      if (patch.textBackgroundStyle) e.background = patch.textBackgroundStyle;
      if (patch.textFontSize) e.fontSize = patch.textFontSize;
      if (e.labelDirection && patch.labelDirection) e.labelDirection = patch.labelDirection;
      autosize(e, canvas, domMeasurer);
    }
    this.report();
  }

  flipLabel(label: TextMark): void {
    if (this.blocked() || !this.commitEditing()) return;
    const index = this.marks().findIndex((x) => x.id === label.id);
    if (index < 0) return;
    const flipped = applyAppearance(label, { labelDirection: label.labelDirection === "left" ? "right" : "left" }, this.canvasSize, domMeasurer, this.tol().radial);
    this.history.replace(index, flipped);
    this.select(label.id);
    this.report();
  }

  // ---- pointer input -----------------------------------------------------------------------

  private viewBox(): DOMRect {
    return (this.host.view() ?? this.host.canvas()!).getBoundingClientRect();
  }

  pointAt(event: PointerEvent | MouseEvent, box?: DOMRect): Point {
    const r = box ?? this.viewBox();
    const canvas = this.canvasSize;
    const p = {
      x: ((event.clientX - r.left) * canvas.width) / Math.max(1, r.width),
      y: ((event.clientY - r.top) * canvas.height) / Math.max(1, r.height),
    };
    return clampPoint(p, { x: 0, y: 0, width: canvas.width, height: canvas.height });
  }

  private toolEnv(): ToolEnv {
    const p = this.props;
    return {
      canvas: this.canvasSize, appearance: this.appearance(), radial: this.tol().radial,
      calloutNumber: p.calloutNumber ?? 1, mosaicShape: p.mosaicShape ?? "brush",
    };
  }

  // The tool `previous` gave way at `at` (a key's time; none for a tool chosen by a click, which
  // follows every press before it).
  chooseTool(previous: AnnotationTool, at: number | undefined): void {
    if (at === undefined) this.toolsBefore = [];
    else this.toolsBefore = [...this.toolsBefore.filter((t) => t.until < at).slice(-31), { tool: previous, until: at }];
  }

  // The tool in use when the input `event` was made.
  toolAt(event: Event): AnnotationTool {
    // Time stamps count whole milliseconds: a press in the key's own one came before it.
    return this.toolsBefore.find((t) => event.timeStamp <= t.until)?.tool ?? this.props.tool;
  }

  // Every press starts a click: the one before becomes the first click of a possible double-click.
  beginClick(): void {
    this.firstFinish = this.finish;
    this.finish = null;
  }

  private rememberFinish(event: PointerEvent, p: Point): void {
    const list = this.marks(), t = this.tol(), sel = list[this.selectedIndex()];
    const eligible = !!this.props.onFinishOnBlankDoubleClick && event.button === 0 && event.target === this.host.canvas() &&
      !this.blocked() && !this.editing && topmostAt(list, p, t) < 0 && !(sel && markHandleAt(sel, p, t));
    this.pendingFinish = eligible
      ? { tool: this.toolAt(event), marks: list.map(cloneMark), restore: this.history.checkpoint(), clientX: event.clientX, clientY: event.clientY, point: p, moved: false, openedEditor: false }
      : null;
  }

  pointerDown(event: PointerEvent): void {
    if (event.button !== 0 || this.blocked()) return;
    // The canvas takes the focus itself; the default would take it back from a field opened here.
    event.preventDefault();
    const canvas = this.host.canvas()!;
    const box = this.viewBox();
    const p = this.pointAt(event, box);
    this.beginClick();
    this.rememberFinish(event, p);
    this.press = { clientX: event.clientX, clientY: event.clientY, moved: false, box };
    this.finishAdjustment();
    canvas.setPointerCapture?.(event.pointerId);
    const wasEditing = this.editing !== null;
    const editedWatermarkId = this.editing?.kind === "watermark" ? this.editing.id : null;
    if (this.editing) {
      if (this.fieldComposing()) return this.setGesture(null);
      if (!this.commitEditing()) return;
    }
    canvas.focus();
    const list = this.marks();
    const tool = this.toolAt(event);
    const route = routePress({ tool, marks: list, selected: list[this.selectedIndex()], point: p, tol: this.tol(), wasEditing, editedWatermarkId });
    if (route.type === "deselect") {
      this.select(null);
      return this.report();
    }
    if (route.type === "open-watermark") return this.openWatermarkEditor(null, p);
    if (route.type === "open-text") {
      this.openTextEditor(null, null, p);
      if (this.pendingFinish) this.pendingFinish.openedEditor = true;
      return;
    }
    if (route.type === "grab") {
      this.select(route.id);
      this.setGesture(route.grab);
      if (route.grab.type === "move") canvas.style.cursor = "grabbing";
      return this.report();
    }
    if (route.requiresDrag) this.select(null);
    const node = createTool(tool);
    this.draft = node.down({ point: p, moved: false, requiresDrag: route.requiresDrag }, this.toolEnv());
    this.setGesture({ type: "draw", tool: node });
    this.report();
  }

  pointerMove(event: PointerEvent): void {
    const press = this.press;
    if (press && !press.moved && Math.hypot(event.clientX - press.clientX, event.clientY - press.clientY) >= CLICK_SLOP) {
      press.moved = true;
      this.phase = transition(this.phase, "slop");
      if (this.pendingFinish) this.pendingFinish.moved = true;
    }
    if (this.blocked()) return;
    const p = this.pointAt(event, press?.box);
    const g = this.gesture;
    if (!g) {
      this.brush = this.props.tool === "mosaic" && (this.props.mosaicShape ?? "brush") === "brush" ? p : null;
      this.updateHoverCursor(p);
      if (this.brush) this.paint();
      return;
    }
    if (g.type === "draw") {
      const draft = g.tool.move({ point: p, moved: !!press?.moved }, this.toolEnv());
      if (!draft) return;
      this.draft = draft;
      if (g.tool.kind === "mosaic") this.brush = p;
      return this.paint();
    }
    if (g.original.kind === "callout" && !press?.moved) return;
    const next = grabResult(g, p, this.canvasSize, domMeasurer, this.tol().radial);
    if (!next) return;
    const failure = this.watermarkFailure(g.index, next);
    if (failure) return this.error(failure);
    this.live = { index: g.index, mark: next };
    this.paint();
  }

  pointerUp(event: PointerEvent): void {
    if (event.button !== 0) return;
    const g = this.gesture;
    const press = this.press;
    const canvas = this.host.canvas();
    canvas?.releasePointerCapture?.(event.pointerId);
    if (canvas) canvas.style.cursor = "";
    this.finish = this.pendingFinish && !this.pendingFinish.moved ? this.pendingFinish : null;
    this.pendingFinish = null;
    if (!g || this.blocked()) return;
    this.setGesture(null);
    this.live = null;
    const p = this.pointAt(event, press?.box);
    if (g.type === "draw") {
      this.draft = null;
      const made = g.tool.up({ point: p, moved: !!press?.moved }, this.toolEnv());
      if (made) {
        const mark = { ...made, id: newMarkId(this.marks()) } as AnnotationMark;
        this.history.append(mark);
        this.select(mark.id);
        this.props.onMarkCreated?.(mark);
        if (mark.kind === "callout") {
          this.openCalloutEditor(mark, this.marks().length - 1);
          if (this.finish) this.finish.openedEditor = true;
          return;
        }
      }
      return this.report();
    }
    const next = grabResult(g, p, this.canvasSize, domMeasurer, this.tol().radial);
    const movedEnough = g.original.kind === "callout" ? !!press?.moved : Math.hypot(p.x - g.start.x, p.y - g.start.y) >= 1;
    if (next && movedEnough && JSON.stringify(next) !== JSON.stringify(g.original)) {
      if (!this.watermarkFailure(g.index, next)) this.history.replace(g.index, next);
    } else if (g.original.kind === "callout" && press) {
      this.pressedCallout = { id: g.original.id, box: press.box };
    }
    this.report();
  }

  pointerCancel(): void {
    if (this.gesture?.type === "draw") this.gesture.tool.cancel();
    this.setGesture(null);
    this.live = null;
    this.draft = null;
    this.press = null;
    this.finish = this.firstFinish = null;
    this.pendingFinish = null;
    this.report();
  }

  // Leaving the canvas hides the mosaic brush unless a gesture holds the pointer.
  pointerLeave(holding: boolean): void {
    if (!this.brush || holding) return;
    this.brush = null;
    this.paint();
  }

  doubleClick(event: MouseEvent): void {
    if (this.blocked()) return;
    const tool = this.props.tool;
    const p = this.pointAt(event);
    const finish = this.firstFinish;
    this.finish = this.firstFinish = null;
    const handler = this.props.onFinishOnBlankDoubleClick;
    if (handler && finish && finish.tool === tool && !finish.moved && !this.press?.moved &&
      Math.hypot(event.clientX - finish.clientX, event.clientY - finish.clientY) <= CLICK_SLOP &&
      topmostAt(finish.marks, p, this.tol()) < 0 && (!this.editing || (finish.openedEditor && this.editing.text === ""))) {
      finish.restore();
      this.setGesture(null);
      this.setEditing(null);
      this.draft = null;
      this.select(null);
      this.report();
      handler();
      return;
    }
    if (!doubleClickEdits(tool) || this.press?.moved) return;
    const list = this.marks();
    const index = topmostAt(list, p, this.tol());
    const hit = list[index];
    const remembered = (tool === "select" || tool === "callout") && hit?.kind !== "callout" ? this.rememberedCalloutAt(event) : -1;
    if (remembered >= 0) {
      if (this.editing && !this.commitEditing()) return;
      const callout = this.marks()[remembered];
      if (callout?.kind === "callout") this.openCalloutEditor(callout, remembered);
      return;
    }
    if (!hit) return;
    if (this.editing && this.editing.id === hit.id) return;
    if (this.editing && !this.commitEditing()) return;
    if (hit.kind === "text") this.openTextEditor(hit, index, p);
    else if (hit.kind === "callout") this.openCalloutEditor(hit, index);
    else if (hit.kind === "watermark") this.openWatermarkEditor(hit, null);
  }

  // The index of the callout last pressed without a change when the element has moved since and
  // the double-click, taken at the element's old place, still lands on it; else -1.
  private rememberedCalloutAt(event: MouseEvent): number {
    const pressed = this.pressedCallout;
    if (!pressed || !this.host.canvas()) return -1;
    const now = this.viewBox(), then = pressed.box;
    const moved = Math.max(Math.abs(now.left - then.left), Math.abs(now.top - then.top), Math.abs(now.width - then.width), Math.abs(now.height - then.height));
    if (moved <= 0.5) return -1;
    const list = this.marks();
    const index = list.findIndex((m) => m.id === pressed.id);
    if (index < 0 || topmostAt([list[index]], this.pointAt(event, then), this.tol()) < 0) return -1;
    this.pressedCallout = null;
    return index;
  }

  private updateHoverCursor(p: Point): void {
    const canvas = this.host.canvas();
    if (!canvas) return;
    const list = this.marks();
    canvas.style.cursor = hoverCursor({ tool: this.props.tool, blocked: this.blocked(), marks: list, selected: list[this.selectedIndex()], point: p, tol: this.tol() });
  }

  // Whether an input method is composing in the field: its text is not final yet.
  fieldComposing(): boolean {
    return this.host.field()?.dataset.composing === "true";
  }

  focusField(): void {
    this.host.field()?.focus();
  }

  // ---- the callout field's band: a drag on it moves the label ------------------------------

  private bandWidth(): number {
    const e = this.editing;
    return e ? e.uiScale + calloutPadding(e) : 0;
  }

  bandPress(event: PointerEvent): void {
    this.beginClick();
    const field = event.currentTarget as HTMLElement;
    if (this.editing?.kind !== "callout" || event.button !== 0 || this.blocked() || !inPaddingBand(event, field, this.bandWidth())) return;
    // Dragging the band moves the label: keep the caret where it is.
    event.preventDefault();
    const box = this.viewBox();
    field.setPointerCapture?.(event.pointerId);
    this.band = { pointerId: event.pointerId, clientX: event.clientX, clientY: event.clientY, box, start: this.pointAt(event, box) };
  }

  bandMove(event: PointerEvent): void {
    const field = event.currentTarget as HTMLElement;
    const band = this.band;
    const e = this.editing;
    if (!band || band.pointerId !== event.pointerId) {
      if (e?.kind === "callout") field.style.cursor = inPaddingBand(event, field, this.bandWidth()) ? "move" : "text";
      return;
    }
    if (Math.hypot(event.clientX - band.clientX, event.clientY - band.clientY) < CLICK_SLOP) return;
    this.band = null;
    const id = e?.id;
    if (this.blocked() || !this.commitEditing()) return;
    const index = this.marks().findIndex((m) => m.id === id);
    const callout = this.marks()[index];
    if (callout?.kind !== "callout") return;
    // The canvas takes the pointer over from the field that is about to close.
    this.host.canvas()?.setPointerCapture?.(event.pointerId);
    this.press = { clientX: band.clientX, clientY: band.clientY, moved: true, box: band.box };
    this.setGesture({ type: "resize", index, original: cloneMark(callout), handle: "label", start: band.start });
    this.pointerMove(event);
  }

  bandRelease(event: PointerEvent): void {
    if (this.band?.pointerId === event.pointerId) this.band = null;
  }

  // ---- drawing and export ------------------------------------------------------------------

  paint(): void {
    const canvas = this.host.canvas();
    if (!canvas) return;
    const p = this.props;
    const frame: CanvasFrame = {
      image: p.image, region: p.region, canvas: this.canvasSize, view: this.viewSize, display: p.displaySize ?? this.canvasSize,
      visible: p.visibleViewport, shown: shownMarks(this.marks(), this.live, this.editing), selectedIndex: this.selectedIndex(),
      editing: this.editing, draft: this.draft, brush: this.brush && p.tool === "mosaic" ? this.brush : null,
      brushDiameter: this.appearance().mosaicBrushDiameter, onLiveMarks: p.onLiveMarks,
    };
    const upper = this.host.upper?.() ?? null;
    // A render of the host that changes nothing drawn (its busy state, a panel) keeps the pixels:
    // repainting a large selection costs a good part of a second. The marks are compared by
    // identity (the list and its marks are new objects on every change), the open editor, which
    // changes in place, by value.
    const key = { ...frame, shown: null, editing: this.editing ? JSON.stringify(this.editing) : null, dpr: window.devicePixelRatio || 1, width: canvas.width, height: canvas.height, upper };
    const last = this.painted;
    if (last && last.canvas === canvas && sameFrame(last.key, key) && last.shown.length === frame.shown.length &&
      last.shown.every((m, i) => m === frame.shown[i])) return;
    let drawn: boolean;
    if (upper && layered(frame)) {
      drawn = paintLayers(canvas, upper, frame, this.layers);
    } else {
      clearUpper(upper, this.layers);
      drawn = paintCanvas(canvas, frame);
    }
    if (!drawn) return;
    this.painted = { canvas, key: { ...key, width: canvas.width, height: canvas.height }, shown: frame.shown };
    p.onFrame?.(canvas);
  }

  private painted: { canvas: HTMLCanvasElement; key: FrameKey; shown: readonly AnnotationMark[] } | null = null;
  private readonly layers = newLayers();

  async exportResult(crop?: Rect | null): Promise<ExportResult | null> {
    const input = await this.exportInput(crop);
    return input && flattenAnnotations(input, (message) => this.error(message));
  }

  async exportRows(crop?: Rect | null): Promise<RowsExport | null> {
    const input = await this.exportInput(crop);
    return input && flattenAnnotationRows(input, (message) => this.error(message));
  }

  private async exportInput(crop?: Rect | null): Promise<FlattenInput | null> {
    const p = this.props;
    if (!(await decodeImage(p.image))) return null;
    this.finishAdjustment();
    if (!this.commitEditing() || this.editing) return null;
    const canvasSize = this.canvasSize;
    return { image: p.image, region: p.region, display: p.displaySize ?? canvasSize, canvasSize, loadedPixels: p.initialDocument?.sourcePixels, marks: this.marks(), crop };
  }

  // Drops a gesture under way, as the host's undo and redo do first.
  private settle(): void {
    this.setGesture(null);
    this.draft = null;
    this.commitEditing();
    this.finishAdjustment();
  }

  step(back: boolean): void {
    if (this.blocked()) return;
    this.settle();
    const p = this.props;
    const hook = back ? p.onUndo : p.onRedo;
    if (hook) hook();
    else if (back) this.history.undo();
    else this.history.redo();
    this.select(null);
    this.report();
  }
}

type FrameKey = Record<string, unknown>;

// Two frames alike field by field (sizes and rectangles by value, the rest by identity).
function sameFrame(a: FrameKey, b: FrameKey): boolean {
  const keys = Object.keys(b);
  if (keys.length !== Object.keys(a).length) return false;
  return keys.every((k) => {
    const x = a[k], y = b[k];
    if (x === y) return true;
    if (!x || !y || typeof x !== "object" || typeof y !== "object" || "nodeType" in x || "nodeType" in y) return false;
    const xs = x as Record<string, unknown>, ys = y as Record<string, unknown>;
    const fields = Object.keys(ys);
    return fields.length === Object.keys(xs).length && fields.every((f) => xs[f] === ys[f]);
  });
}

// The operations the host calls, bound to the session.
function canvasApi(s: CanvasSession): AnnotationCanvasApi {
  const allowed = () => !s.blocked();
  return {
    undo: () => s.step(true),
    redo: () => s.step(false),
    clearAnnotations() {
      if (!allowed()) return;
      s.setGesture(null);
      s.adjustment = null;
      if (s.marks().length > 0 || s.editing) {
        s.setEditing(null);
        s.history.clear();
        s.select(null);
      }
      s.report();
    },
    deleteSelection() {
      if (!allowed()) return;
      const id = s.editing ? s.editing.id : s.selectedId;
      s.setEditing(null);
      const index = s.marks().findIndex((m) => m.id === id);
      if (index >= 0) s.history.remove(index);
      s.select(null);
      s.report();
    },
    commitTextEditing() {
      if (s.fieldComposing()) return false;
      s.commitEditing();
      return s.editing === null;
    },
    cancelTextEditing: () => s.cancelEditing(),
    editSelectedText() {
      if (!allowed()) return;
      const index = s.selectedIndex();
      const m = s.marks()[index];
      if (!m) return;
      if (m.kind === "text") s.openTextEditor(m, index, { x: m.rect.x, y: m.rect.y });
      else if (m.kind === "callout") s.openCalloutEditor(m, index);
      else if (m.kind === "watermark") s.openWatermarkEditor(m, null);
    },
    editWatermark() {
      if (!allowed()) return;
      if (s.editing?.kind === "watermark") return s.focusField();
      if (!s.commitEditing()) return;
      s.openWatermarkEditor(null, null);
    },
    clearSelection() {
      s.finishAdjustment();
      s.select(null);
      s.report();
    },
    cancelInteraction() {
      const any = s.gesture !== null || s.editing !== null || s.draft !== null;
      s.setGesture(null);
      s.draft = null;
      s.live = null;
      s.setEditing(null);
      s.report();
      return any;
    },
    updateSelectionAppearance: (patch, live) => s.updateSelectionAppearance(patch, live),
    updateSelectedCallout(fields, live) {
      const e = s.editing;
      if (e?.kind === "callout" && e.callout) {
        e.callout = { ...e.callout, ...fields };
        s.report();
        return;
      }
      s.applyToSelection((m) => (m.kind === "callout" ? fitCallout({ ...m, ...fields }, s.canvasSize, domMeasurer, s.tol().radial) : null), live);
    },
    finishAppearanceAdjustment: () => s.finishAdjustment(),
    setMosaicShape: (shape) => s.applyToSelection((m) => (m.kind === "mosaic" ? convertShape(m, shape) : null), false),
    beginTextFontSizeAdjustment: () => s.finishAdjustment(),
    setTextFontSizeLive: (size) => s.updateSelectionAppearance({ textFontSize: size }, true),
    endTextFontSizeAdjustment: () => s.finishAdjustment(),
    exportResult: (crop) => s.exportResult(crop),
    exportRows: (crop) => s.exportRows(crop),
  };
}
