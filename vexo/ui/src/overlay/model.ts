// The overlay's page state: one mutable record that the view's hooks read and change through
// `update`, which asks the view to render again. Its `state` moves only through `go`.
import { invoke, DEFAULT_RECORDING_OPTIONS, type RecordingOptions } from "../ipc";
import type { AnnotationMark, AnnotationTool } from "../annotation/model";
import type { QrScanResult } from "../views/qr/qr-model";
import type { RawPixels } from "../picture/frozen-picture";
import type { Rect } from "../picture/geometry";
import type { Gesture } from "./gestures";
import type { LoupeSample } from "./loupe-sample";
import type { Support } from "./record-options";
import { transition, type Mode, type OverlayEvent, type OverlayState } from "./state";

export interface CaptureInfo {
  captureId: string;
  initialMode?: Mode | null;
  displayWidth: number;
  displayHeight: number;
  scale: number;
  windowRects: Rect[];
}

export interface Model extends Gesture {
  info: CaptureInfo | null;
  // The frozen picture, drawn into a canvas, and its rows for the loupe.
  image: HTMLCanvasElement | null;
  pixels: RawPixels | null;
  state: OverlayState;
  mode: Mode;
  selection: Rect | null;
  hovered: Rect | null;
  // The last press and whether the pointer went 3 px from it since: a double-click needs both.
  press: { x: number; y: number } | null;
  pressMoved: boolean;
  busy: boolean;
  errorText: string | null;
  sample: LoupeSample | null;
  feedback: { hex: string; failed: boolean } | null;
  tool: AnnotationTool;
  // When the key that chose the tool was pressed (its event's time); none for a tool clicked.
  toolChosenAt?: number;
  selectedMark: AnnotationMark | null;
  textEditing: boolean;
  hasAnnotations: boolean;
  canUndo: boolean;
  canRedo: boolean;
  nextCalloutNumber: number;
  // The dimension inputs replace the size label.
  sizeControlsOpen: boolean;
  // The core can capture scrolling content on this desktop (`platform_capabilities`).
  scrollingCapture: boolean;
  // The capture toolbar or its options panel is being dragged: Escape is theirs.
  toolbarDragging: boolean;
  // The running QR scan, its answer, and the state its results return to.
  qr: { requestId: string; scan: QrScanResult | null; failed: boolean; back: "selecting" | "annotating" } | null;
  recordOptions: RecordingOptions;
  // Counts selections: each new one opens the options panel afresh.
  selectionSerial: number;
  support: Support;
  trayRecordingControls: boolean;
}

export function initialModel(): Model {
  return {
    info: null, image: null, pixels: null, state: "mode-select", mode: "screenshot", selection: null, hovered: null,
    drag: null, resize: null, move: null, press: null, pressMoved: false, busy: false, errorText: null, sample: null,
    feedback: null, tool: "select", selectedMark: null, textEditing: false, hasAnnotations: false, canUndo: false, canRedo: false,
    nextCalloutNumber: 1, toolbarDragging: false, qr: null, recordOptions: { ...DEFAULT_RECORDING_OPTIONS }, selectionSerial: 0,
    support: { systemAudio: false, microphone: false, clickHighlights: false }, trayRecordingControls: false,
    sizeControlsOpen: false, scrollingCapture: false,
  };
}

// The live record and the ways to change it.
export interface Store {
  readonly m: { current: Model };
  update(change: (model: Model) => void): void;
  // A selection gesture's move: drawn at once by `paintMove` where the view can, else rendered.
  move(change: (model: Model) => void): void;
  paintMove: ((model: Model) => MovePaint) | null;
}

// How a move was drawn: fully, with a render to follow at the next frame, or not at all.
export type MovePaint = "painted" | "follow" | "render";

// Moves the model to the state the event leads to; a refused event changes nothing.
export function go(model: Model, event: OverlayEvent): boolean {
  const next = transition(model.state, event);
  if (next) model.state = next;
  return next !== null;
}

// The overlay's bounds: the captured display once known, the window until then.
export function boundsOf(model: Model): Rect {
  const info = model.info;
  return info ? { x: 0, y: 0, width: info.displayWidth, height: info.displayHeight } : { x: 0, y: 0, width: window.innerWidth, height: window.innerHeight };
}

export function scaleOf(model: Model): number {
  const s = model.info?.scale;
  return typeof s === "number" && Number.isFinite(s) && s > 0 ? s : 1;
}

export function logFailure(message: string) {
  invoke("log_frontend_error", { message }).catch(() => {});
}

export function inEditable(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : null;
  return !!el && (!!el.closest("input, textarea, select, [contenteditable='true'], [role='textbox'], [role='dialog']"));
}

export const IS_APPLE = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);
