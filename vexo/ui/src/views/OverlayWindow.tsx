// The capture overlay: the frozen screen at full size, where the user picks a mode, drags a region
// or clicks a window, adjusts it by its handles, reads pixels through the loupe, and confirms
// (Enter, double-click) or cancels (Esc, right-click). What is drawn over the selection and what
// the confirmed PNG holds comes from the canvas slot.
import { useEffect, useLayoutEffect, useMemo, useReducer, useRef } from "preact/hooks";
import { invoke, ipc, events, listen, currentWindow, DEFAULT_RECORDING_OPTIONS, type RecordingOptions } from "../ipc";
import { translate } from "../i18n";
import {
  clampPoint,
  contains,
  handleAt,
  handlePoint,
  hexColor,
  HANDLES,
  imagePixelAt,
  isLargeEnough,
  loupePanelPosition,
  moveRect,
  selectionFromPoints,
  resizeRect,
  sizeLabelBox,
  sizeLabelText,
  windowAt,
  applyPhysicalLength,
  expectedSourcePixels,
  type Handle,
  type Point,
  type Rect,
} from "../overlay/geometry";
import { DimensionInputs } from "../overlay/DimensionInputs";
import { loadFrozenPicture, sampleSquare, type RawPixels } from "../overlay/frozen-picture";
import { Dimming } from "../overlay/Dimming";
import { saveFailureText } from "../overlay/save-failure";
import { SCROLL_HAS_MARKS, SCROLL_UNAVAILABLE, scrollCaptureErrorText } from "../overlay/scroll-capture";
import { type CanvasSlot, type OverlayCanvasHandle } from "../overlay/canvas-slot";
import { OverlayAnnotationCanvas } from "../annotation/OverlayAnnotationCanvas";
import type { AnnotationCanvasApi } from "../annotation/AnnotationCanvas";
import { Toolbar, toolForKey } from "../annotation/Toolbar";
import { ToolOptionsPanel } from "../annotation/ToolOptionsPanel";
import { useAnnotationAppearance } from "../annotation/appearance";
import { OcrFlow } from "../overlay/ocr-flow";
import { newRequestId } from "../components/request-id";
import { useInteractionLock } from "../components/useInteractionLock";
import { OcrResultPanel, RemoteOcrConsentPanel } from "../overlay/OcrPanels";
import { QrOverlay } from "./qr/QrOverlay";
import type { QrScanResult } from "./qr/qr-model";
import { nextCalloutNumber } from "../annotation/callouts";
import type { AnnotationDocument, AnnotationMark, AnnotationTool } from "../annotation/model";
import { RecordOptionsPanel } from "../overlay/RecordOptionsPanel";
import { startFailureText, type Support } from "../overlay/record-options";
import { takesGestures, transition, type Mode, type OverlayEvent, type OverlayState } from "../overlay/state";
import "./OverlayWindow.css";


interface CaptureInfo {
  captureId: string;
  initialMode?: Mode | null;
  displayWidth: number;
  displayHeight: number;
  scale: number;
  windowRects: Rect[];
}

interface LoupeSample {
  point: Point;
  pixel: Point;
  hex: string;
  preview: ImageData;
}

interface Model {
  info: CaptureInfo | null;
  // The frozen picture, drawn into a canvas, and its rows for the loupe.
  image: HTMLCanvasElement | null;
  pixels: RawPixels | null;
  state: OverlayState;
  mode: Mode;
  selection: Rect | null;
  hovered: Rect | null;
  drag: { start: Point; current: Point; moved: boolean } | null;
  resize: Handle | null;
  move: { start: Point; original: Rect } | null;
  press: Point | null;
  pressMoved: boolean;
  busy: boolean;
  errorText: string | null;
  sample: LoupeSample | null;
  feedback: { hex: string; failed: boolean } | null;
  tool: AnnotationTool;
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

const TOKEN = /^[0-9a-f]{32}$/;
const MODES: Array<[Mode, string]> = [["screenshot", "Screenshot"], ["record", "Record"], ["ocr", "OCR"]];
const HINTS: Record<Mode, string> = {
  screenshot: "Drag to choose a capture area   ·   Click a window   ·   Esc to cancel",
  record: "Drag to choose a recording area   ·   Click a window   ·   Esc to cancel",
  ocr: "Drag to choose text to recognize   ·   Esc to cancel",
};
const RELEASE_HINTS: Record<Mode, string> = {
  screenshot: "Release to show tools",
  record: "Release for recording settings",
  ocr: "Release to recognize text",
};
const OCR_HINTS: Partial<Record<OverlayState, string>> = { "ocr-preparing": "Preparing Text…", "ocr-recognizing": "Recognizing Text…" };
const IS_APPLE = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);

// The document of a selection without marks, as the canvas would flatten it.
function unmarkedDocument(selection: Rect, pixels: RawPixels, info: CaptureInfo): AnnotationDocument {
  const display = { width: info.displayWidth, height: info.displayHeight };
  return {
    schemaVersion: 1,
    canvas: { width: selection.width, height: selection.height },
    sourcePixels: expectedSourcePixels({ width: pixels.width, height: pixels.height }, display, selection),
    marks: [],
  };
}

const toRect = (r: DOMRect): Rect => ({ x: r.left, y: r.top, width: r.width, height: r.height });

function logFailure(message: string) {
  invoke("log_frontend_error", { message }).catch(() => {});
}

// Moves the model to the state the event leads to; a refused event changes nothing.
function go(model: Model, event: OverlayEvent): boolean {
  const next = transition(model.state, event);
  if (next) model.state = next;
  return next !== null;
}

function inEditable(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : null;
  return !!el && (!!el.closest("input, textarea, select, [contenteditable='true'], [role='textbox'], [role='dialog']"));
}

export default function OverlayWindow({ canvasSlot }: { canvasSlot?: CanvasSlot } = {}) {
  const Canvas = canvasSlot ?? OverlayAnnotationCanvas;
  const m = useRef<Model>({
    info: null, image: null, pixels: null, state: "mode-select", mode: "screenshot", selection: null, hovered: null,
    drag: null, resize: null, move: null, press: null, pressMoved: false, busy: false, errorText: null, sample: null,
    feedback: null, tool: "select", selectedMark: null, textEditing: false, hasAnnotations: false, canUndo: false, canRedo: false,
    nextCalloutNumber: 1, toolbarDragging: false, qr: null, recordOptions: { ...DEFAULT_RECORDING_OPTIONS }, selectionSerial: 0,
    support: { systemAudio: false, microphone: false, clickHighlights: false }, trayRecordingControls: false,
    sizeControlsOpen: false, scrollingCapture: false,
  });
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const lock = useInteractionLock();
  const canvasHandle = useRef<OverlayCanvasHandle | null>(null);
  const failed = useRef(false);
  const mounted = useRef(true);
  const pendingPoint = useRef<Point | null>(null);
  const frame = useRef(0);
  const copying = useRef(false);
  const annotationApi = useRef<AnnotationCanvasApi | null>(null);
  const modeSelector = useRef<HTMLDivElement>(null);
  const [appearance, setAppearance, finishAppearanceGesture] = useAnnotationAppearance({
    get: ipc.getAnnotationAppearance,
    set: ipc.setAnnotationAppearance,
    listen: events.annotationAppearanceChanged,
  });

  const update = (change: (model: Model) => void) => {
    change(m.current);
    rerender(0);
  };
  const ocr = useMemo(
    () => new OcrFlow({ setState: (step) => update((model) => go(model, { kind: "ocr", step })), changed: () => rerender(0), log: logFailure }),
    [],
  );
  const startOcr = () => {
    const selection = m.current.selection;
    if (selection && isLargeEnough(selection)) void ocr.start(selection);
  };
  // Ends a QR scan: the core is told, and its late answer is dropped.
  const dropQr = () => {
    const qr = m.current.qr;
    m.current.qr = null;
    if (qr) ipc.cancelQr(qr.requestId).catch(() => {});
    return qr;
  };
  const startQr = () => {
    const model = m.current;
    if (!model.selection || lock.locked || !transition(model.state, { kind: "scan-qr" })) return;
    dropQr();
    annotationApi.current?.commitTextEditing();
    const requestId = newRequestId();
    const selection = model.selection;
    update((mm) => {
      mm.qr = { requestId, scan: null, failed: false, back: mm.state === "annotating" ? "annotating" : "selecting" };
      go(mm, { kind: "scan-qr" });
    });
    ipc.scanQr(requestId, selection, null).then(
      (answer) => m.current.qr?.requestId === requestId && update((mm) => mm.qr && (mm.qr.scan = answer as QrScanResult)),
      () => m.current.qr?.requestId === requestId && update((mm) => mm.qr && (mm.qr.failed = true)),
    );
  };
  const closeQr = () => {
    const qr = dropQr();
    update((mm) => go(mm, { kind: "close-qr", back: qr?.back ?? "selecting" }));
  };
  const bounds = (): Rect => {
    const info = m.current.info;
    return info ? { x: 0, y: 0, width: info.displayWidth, height: info.displayHeight } : { x: 0, y: 0, width: window.innerWidth, height: window.innerHeight };
  };
  const scale = () => {
    const s = m.current.info?.scale;
    return typeof s === "number" && Number.isFinite(s) && s > 0 ? s : 1;
  };

  const cancel = () => {
    ocr.cancel();
    dropQr();
    ipc.cancelCapture().catch(() => {});
  };
  const fail = (text: string) => {
    if (failed.current) return;
    failed.current = true;
    logFailure(text);
    ipc.cancelCapture().catch(() => currentWindow.close().catch(() => {}));
  };

  // Start-up: the capture and its frozen picture. A window made ahead of time (standby) has no
  // token yet: it says it waits, and the core hands it one capture. The window is hidden until
  // the picture is in place (overlay_painted below), so this runs as a layout effect: a hidden
  // page may never reach its next animation frame.
  useLayoutEffect(() => {
    mounted.current = true;
    const query = new URLSearchParams(window.location.search);
    let stopListening: (() => void) | null = null;
    let started = false;
    const begin = (token: unknown) => {
      if (started || !mounted.current) return;
      if (typeof token !== "string" || !TOKEN.test(token)) return fail("overlay capture token is missing or invalid");
      started = true;
      startCaptureWith(token);
    };
    if (query.get("standby") === "1") {
      listen("overlay-capture", (payload) => begin((payload as { token?: unknown } | null)?.token)).then(
        (unlisten) => {
          if (!mounted.current) return unlisten();
          stopListening = unlisten;
          ipc.overlayStandbyReady().catch((error) => logFailure(`overlay_standby_ready rejected: ${error}`));
        },
        (error) => logFailure(`overlay could not wait for its capture: ${error}`),
      );
    } else {
      begin(query.get("captureToken"));
    }
    return () => {
      mounted.current = false;
      stopListening?.();
      ocr.cancel();
      dropQr();
      cancelAnimationFrame(frame.current);
    };
  }, []);
  const startCaptureWith = (token: string) => {
    ipc.startCapture().then(
      (answer) => {
        if (!mounted.current) return;
        const info = answer as CaptureInfo;
        update((model) => {
          model.info = info;
          model.mode = info.initialMode ?? "screenshot";
        });
      },
      (error) => {
        logFailure(`overlay startCapture rejected: ${error}`);
        currentWindow.close().catch(() => {});
      },
    );
    loadFrozenPicture(token).then(
      (picture) => {
        if (!mounted.current) return;
        update((model) => {
          model.image = picture.canvas;
          model.pixels = picture.pixels;
        });
      },
      (error) => fail(String(error)),
    );
    ipc.getRecordingOptions().then(
      (options) => {
        if (mounted.current && options && typeof options === "object") update((model) => (model.recordOptions = { ...DEFAULT_RECORDING_OPTIONS, ...options }));
      },
      () => {},
    );
    Promise.all([ipc.platformCapabilities().catch(() => null), ipc.micSupported().catch(() => false)]).then(([caps, mic]) => {
      if (!mounted.current) return;
      const c = (caps && typeof caps === "object" ? caps : {}) as Record<string, unknown>;
      update((model) => {
        model.support = { systemAudio: c.systemAudio === true, microphone: mic === true && c.microphone === true, clickHighlights: c.clickHighlights === true };
        model.trayRecordingControls = c.manualUpdates === true;
        model.scrollingCapture = c.scrollingCapture === true;
      });
    });
  };
  // The frozen picture is in the page: the core shows the window now, so its first frame is it.
  const painted = useRef(false);
  useLayoutEffect(() => {
    if (painted.current || !m.current.info || !m.current.image) return;
    painted.current = true;
    ipc.overlayPainted().catch((error) => logFailure(`overlay_painted rejected: ${error}`));
  });

  const canvasMounted = () => {
    const { selection, state, image } = m.current;
    return !!image && !!selection && isLargeEnough(selection) && (state === "annotating" || state === "selecting" || state === "qr-result");
  };

  const confirm = async (pin = false) => {
    if (!lock.acquire()) return;
    update((model) => {
      model.busy = true;
      model.errorText = null;
      model.sample = null;
    });
    try {
      const handle = canvasMounted() ? canvasHandle.current : null;
      if (!handle) return logFailure("complete: annotation canvas not mounted");
      const selection = m.current.selection;
      if (!selection) return logFailure("complete: annotation selection not available");
      // Without marks the page draws nothing the frozen picture does not hold: the core cuts it.
      const { pixels, info, hasAnnotations, textEditing } = m.current;
      const unmarked = !hasAnnotations && !textEditing && !!pixels && !!info;
      const result = unmarked ? null : await handle.exportResult();
      if (!unmarked && !result) return logFailure("complete: exportResult returned no data");
      let confirmed = false;
      try {
        if (result) await ipc.confirmCapture(result.png, { selection, document: result.document }, pin);
        else await ipc.confirmFrozenCapture({ selection, document: unmarkedDocument(selection, pixels!, info!) }, pin);
        confirmed = true;
        await currentWindow.close();
      } catch (error) {
        logFailure(`confirm_capture rejected: ${error}`);
        if (!confirmed && mounted.current) update((model) => (model.errorText = saveFailureText(error)));
      }
    } finally {
      lock.release();
      if (mounted.current) update((model) => (model.busy = false));
    }
  };

  // The core closes this overlay and opens the scrolling-capture windows in its place.
  const scrollCaptureUnavailable = (): string | null => {
    const model = m.current;
    if (!model.scrollingCapture) return SCROLL_UNAVAILABLE;
    return model.hasAnnotations || model.textEditing ? SCROLL_HAS_MARKS : null;
  };
  const startScrollCapture = async () => {
    const { info, selection } = m.current;
    if (!info || !selection || scrollCaptureUnavailable() || !lock.acquire()) return;
    update((model) => {
      model.busy = true;
      model.errorText = null;
    });
    try {
      await invoke("start_scroll_capture", { captureId: info.captureId, selection });
    } catch (error) {
      logFailure(`start_scroll_capture rejected: ${error}`);
      if (mounted.current) update((model) => (model.errorText = scrollCaptureErrorText(error)));
    } finally {
      lock.release();
      if (mounted.current) update((model) => (model.busy = false));
    }
  };

  // Record mode asks for its options; text recognition opens its own panel once it exists.
  const makeSelection = (rect: Rect) => {
    update((model) => {
      model.selection = rect;
      model.selectionSerial += 1;
      model.hovered = null;
      model.tool = "select";
      model.sizeControlsOpen = false;
      go(model, { kind: "select", mode: model.mode });
    });
    if (m.current.mode === "ocr") startOcr();
  };

  // The core ends the screenshot session and closes this overlay once the countdown opens.
  const startRecording = async () => {
    const { selection, recordOptions } = m.current;
    if (!selection || !lock.acquire()) return;
    update((model) => {
      model.busy = true;
      model.errorText = null;
    });
    try {
      await ipc.startRecordingFlow(selection, recordOptions);
    } catch (error) {
      if (mounted.current) update((model) => (model.errorText = startFailureText(error)));
    } finally {
      lock.release();
      if (mounted.current) update((model) => (model.busy = false));
    }
  };
  const changeRecordOptions = (options: RecordingOptions) => {
    update((model) => {
      model.errorText = null;
      model.recordOptions = options;
    });
    ipc.setRecordingOptions(options).catch(() => {});
  };

  // A typed width or height: the selection keeps its centre and stays on the screen.
  const applyDimension = (axis: "width" | "height", physical: number) => {
    const model = m.current;
    if (!model.selection || !model.sizeControlsOpen || lock.locked || model.drag || model.move || model.resize) return;
    const next = applyPhysicalLength(model.selection, axis, physical, bounds(), scale());
    if (next) update((mm) => (mm.selection = next));
  };

  const switchMode = (mode: Mode) => {
    if (lock.locked || m.current.mode === mode || !transition(m.current.state, { kind: "switch-mode", mode, selected: false })) return;
    ocr.cancel();
    dropQr();
    ocr.clearResult();
    update((model) => {
      model.mode = mode;
      model.sizeControlsOpen = false;
      model.tool = "select";
      model.drag = model.move = null;
      model.resize = null;
      model.hovered = null;
      if (!model.selection || !isLargeEnough(model.selection)) model.selection = null;
      go(model, { kind: "switch-mode", mode, selected: !!model.selection });
    });
    if (mode === "ocr") startOcr();
  };
  // Select Another Region, or a press on the background under the result.
  const reselect = () => {
    ocr.clearResult();
    update((model) => {
      model.selection = null;
      go(model, { kind: "reselect" });
    });
  };

  // Annotation tools: a tool button or key.
  const chooseTool = (tool: AnnotationTool) => {
    const api = annotationApi.current;
    api?.finishAppearanceAdjustment();
    const model = m.current;
    const annotate = tool !== "select" && model.state === "selecting" && !!model.selection && isLargeEnough(model.selection);
    if (tool !== "watermark") {
      api?.commitTextEditing();
      if (tool !== "select") api?.clearSelection();
    }
    update((mm) => {
      if (annotate && go(mm, { kind: "annotate" })) {
        // The selection is fixed once marks are drawn on it.
        mm.sizeControlsOpen = false;
      }
      mm.tool = tool;
    });
    // The watermark editor opens once the canvas takes input.
    if (tool === "watermark") requestAnimationFrame(() => annotationApi.current?.editWatermark());
  };

  // Loupe.
  const loupeActive = () => {
    const model = m.current;
    return !!model.info && !!model.image && model.mode === "screenshot" && (model.state === "mode-select" || model.state === "selecting") &&
      !model.busy && !model.drag && !model.move && !model.resize;
  };
  // Read from the frozen rows themselves: no canvas to draw into and read back on each move.
  const takeSample = (point: Point) => {
    const pixels = m.current.pixels;
    const pixel = pixels ? imagePixelAt(point, bounds(), pixels.width, pixels.height) : null;
    if (!pixels || !pixel) return update((model) => (model.sample = null));
    try {
      const preview = new ImageData(sampleSquare(pixels, pixel.x, pixel.y), 15, 15);
      const centre = (7 * 15 + 7) * 4;
      const hex = hexColor(preview.data[centre], preview.data[centre + 1], preview.data[centre + 2]);
      update((model) => (model.sample = { point, pixel, hex, preview }));
    } catch {
      update((model) => (model.sample = null));
    }
  };
  const requestSample = (point: Point) => {
    pendingPoint.current = point;
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const p = pendingPoint.current;
      pendingPoint.current = null;
      if (p && loupeActive()) takeSample(p);
    });
  };
  const clearSample = () => {
    pendingPoint.current = null;
    if (m.current.sample) update((model) => (model.sample = null));
  };
  const copyColor = (event: KeyboardEvent): boolean => {
    const mod = IS_APPLE ? event.metaKey : event.ctrlKey;
    if (event.key.toLowerCase() !== "c" || !mod || event.altKey || event.shiftKey || event.defaultPrevented || event.isComposing) return false;
    if (inEditable(event.target) || (window.getSelection()?.toString() ?? "") !== "") return false;
    if (!loupeActive()) return false;
    if (pendingPoint.current) {
      const p = pendingPoint.current;
      pendingPoint.current = null;
      takeSample(p);
    }
    const sample = m.current.sample;
    if (!sample) return false;
    event.preventDefault();
    if (event.repeat || copying.current) return true;
    copying.current = true;
    const hex = sample.hex;
    ipc.copyCaptureColor(hex).then(
      () => update((model) => (model.feedback = { hex, failed: false })),
      () => update((model) => (model.feedback = { hex, failed: true })),
    ).finally(() => (copying.current = false));
    return true;
  };

  // Keyboard.
  useEffect(() => {
    const onEscape = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.isComposing) return;
      // The QR results and the consent panel are dialogs of the overlay itself: Escape is its own.
      const own = m.current.state === "qr-result" || m.current.state === "ocr-consent";
      if (!own && inEditable(event.target)) return;
      // The toolbar's move handles end their own drags with Escape, an open choice menu closes.
      if (m.current.toolbarDragging || (event.target instanceof Element && event.target.closest("[data-move-handle]"))) return;
      if (document.querySelector('.vexo-choice-trigger[aria-expanded="true"]')) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (lock.locked) return;
      if (m.current.state === "qr-result") {
        closeQr();
        return;
      }
      if (m.current.state === "annotating" && m.current.textEditing) {
        annotationApi.current?.cancelTextEditing();
        return;
      }
      cancel();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.isComposing) return;
      if (lock.locked) {
        event.preventDefault();
        return;
      }
      const state = m.current.state;
      if (state === "qr-result" || state === "ocr-result" || event.defaultPrevented || inEditable(event.target)) return;
      if (copyColor(event)) return;
      const mod = IS_APPLE ? event.metaKey : event.ctrlKey;
      if ((event.key === "Delete" || event.key === "Backspace") && !mod && !event.altKey) {
        if (state === "annotating") {
          event.preventDefault();
          annotationApi.current?.deleteSelection();
        }
        return;
      }
      if (mod && !event.altKey && event.key.toLowerCase() === "z") {
        event.preventDefault();
        if (event.shiftKey) annotationApi.current?.redo();
        else annotationApi.current?.undo();
        return;
      }
      if (mod && event.key.toLowerCase() === "c") {
        event.preventDefault();
        if (state === "annotating") void confirm();
        return;
      }
      if ((event.key === "Enter" || event.key === "Return") && !event.repeat && state === "ocr-consent") {
        void ocr.local();
        return;
      }
      if ((event.key === "Enter" || event.key === "Return") && !event.repeat) {
        const focus = document.activeElement;
        if (focus && focus.closest("button, a, select, input")) return;
        const selection = m.current.selection;
        if (state === "record-options" && selection) {
          event.preventDefault();
          void startRecording();
          return;
        }
        if (state === "annotating" || (state === "selecting" && selection && isLargeEnough(selection) && m.current.mode === "screenshot"))
          void confirm();
        else if (state === "selecting" && m.current.mode === "ocr") startOcr();
        return;
      }
      const tool = !mod && !event.altKey && state !== "mode-select" && m.current.mode === "screenshot" ? toolForKey(event.code) : null;
      if (tool && m.current.selection) {
        event.preventDefault();
        chooseTool(tool);
      }
    };
    const onBlur = () => clearSample();
    window.addEventListener("keydown", onEscape, true);
    window.addEventListener("keydown", onKey);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("keydown", onEscape, true);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("blur", onBlur);
    };
  }, []);

  // Pointer on the background.
  const pointOf = (event: PointerEvent | MouseEvent): Point => clampPoint({ x: event.clientX, y: event.clientY }, bounds());
  const onPointerDown = (event: PointerEvent) => {
    clearSample();
    if (event.button !== 0) return;
    const model = m.current;
    if (model.busy || model.state === "annotating") return;
    if (model.state === "ocr-result") {
      reselect();
      return;
    }
    model.press = { x: event.clientX, y: event.clientY };
    model.pressMoved = false;
    if (!takesGestures(model.state)) return;
    const p = pointOf(event);
    try {
      (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
    } catch {
      // a pointer the browser does not track (a synthetic one) cannot be captured
    }
    update((mm) => {
      if ((mm.state === "selecting" || mm.state === "record-options") && mm.selection) {
        const handle = handleAt(p, mm.selection, 10);
        if (handle) {
          mm.resize = handle;
          mm.drag = { start: p, current: p, moved: false };
          return;
        }
        if (contains(mm.selection, p)) {
          mm.move = { start: p, original: mm.selection };
          return;
        }
      }
      mm.drag = { start: p, current: p, moved: false };
    });
  };
  const onPointerMove = (event: PointerEvent) => {
    const model = m.current;
    if (model.press && Math.hypot(event.clientX - model.press.x, event.clientY - model.press.y) >= 3) model.pressMoved = true;
    if (event.buttons === 0 && event.target === event.currentTarget) requestSample({ x: event.clientX, y: event.clientY });
    else clearSample();
    if (!takesGestures(model.state) || model.busy) return;
    const p = pointOf(event);
    if (!model.drag && !model.resize && !model.move) {
      const hovered = model.mode === "ocr" ? null : windowAt(p, model.info?.windowRects ?? [], bounds());
      const same = JSON.stringify(hovered) === JSON.stringify(model.hovered);
      if (!same) update((mm) => (mm.hovered = hovered));
      return;
    }
    update((mm) => {
      mm.hovered = null;
      if (mm.resize && mm.selection) {
        mm.selection = resizeRect(mm.selection, mm.resize, p, bounds(), 16);
      } else if (mm.move) {
        mm.selection = moveRect(mm.move.original, p.x - mm.move.start.x, p.y - mm.move.start.y, bounds());
      } else if (mm.drag) {
        mm.drag.current = p;
        if (mm.drag.moved || Math.hypot(p.x - mm.drag.start.x, p.y - mm.drag.start.y) >= 3) {
          mm.drag.moved = true;
          mm.selection = selectionFromPoints(mm.drag.start, p, bounds());
        }
      }
    });
  };
  const onPointerUp = (event: PointerEvent) => {
    if (event.button !== 0) return;
    const model = m.current;
    if (model.resize || model.move) {
      update((mm) => {
        mm.resize = null;
        mm.move = null;
        mm.drag = null;
      });
      return;
    }
    const drag = model.drag;
    if (!drag) return;
    const p = pointOf(event);
    update((mm) => (mm.drag = null));
    if (!drag.moved && Math.hypot(p.x - drag.start.x, p.y - drag.start.y) < 3) {
      if (model.mode === "ocr") return;
      const clicked = windowAt(p, model.info?.windowRects ?? [], bounds());
      if (clicked) makeSelection(clicked);
      return;
    }
    const rect = selectionFromPoints(drag.start, p, bounds());
    if (isLargeEnough(rect)) makeSelection(rect);
  };
  const onDoubleClick = (event: MouseEvent) => {
    const model = m.current;
    if (model.mode !== "screenshot" || model.state !== "selecting" || lock.locked || model.pressMoved || !model.selection) return;
    const p = pointOf(event);
    if (!contains(model.selection, p) || handleAt(p, model.selection, 10)) return;
    void confirm();
  };
  const onContextMenu = (event: MouseEvent) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target?.closest("input, textarea, select, [contenteditable='true'], button, a, .vexo-hud")) return;
    event.preventDefault();
    if (lock.locked) return;
    const model = m.current;
    if (model.state === "qr-result") {
      closeQr();
      return;
    }
    if (model.state === "annotating") {
      const api = annotationApi.current;
      if (model.textEditing) api?.commitTextEditing();
      else if (!api?.cancelInteraction()) {
        api?.finishAppearanceAdjustment();
        api?.clearSelection();
        update((mm) => (mm.tool = "select"));
      }
      return;
    }
    if (model.mode === "screenshot" && model.state === "selecting" && model.selection) {
      update((mm) => {
        mm.selection = null;
        go(mm, { kind: "drop-selection" });
      });
      return;
    }
    cancel();
  };

  const model = m.current;
  const b = bounds();
  const liveRect = model.selection ?? (model.drag?.moved ? selectionFromPoints(model.drag.start, model.drag.current, bounds()) : null);
  const shown = liveRect ?? model.hovered;
  const ocrBusyHint = OCR_HINTS[model.state];
  const ocrStarted = model.mode === "ocr" && model.state.startsWith("ocr-");
  const showHint = !!ocrBusyHint || (!model.selection && model.state !== "ocr-result" && model.state !== "qr-result");
  const hint = ocrBusyHint ?? (model.drag?.moved && !model.selection ? RELEASE_HINTS[model.mode] : HINTS[model.mode]);
  const modeSelectorRect = model.state !== "ocr-result" && modeSelector.current ? toRect(modeSelector.current.getBoundingClientRect()) : null;
  const cursor = model.busy ? "progress" : model.state === "selecting" || model.state === "record-options" ? "crosshair" : "default";
  const labelText = model.selection ? sizeLabelText(model.selection, scale()) : "";
  const labelBox = model.selection ? sizeLabelBox(model.selection, labelText, b) : null;
  const loupe = model.sample && loupeActive() ? model.sample : null;

  return (
    <div
      data-view="overlay"
      class="vexo-overlay"
      data-state={model.state}
      data-mode={model.mode}
      aria-busy={model.busy}
      style={{ width: `${b.width}px`, height: `${b.height}px`, cursor, background: model.image ? "#141414" : "transparent" }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerLeave={clearSample}
      onDblClick={onDoubleClick}
      onContextMenu={onContextMenu}
    >
      {model.info && model.image && <FrozenCanvas canvas={model.image} />}
      <Dimming shown={shown} bounds={b} alpha={shown ? (liveRect ? 0.48 : 0.34) : 0.25} />
      {shown && (
        <div
          class={`vexo-overlay__shown${liveRect ? "" : " vexo-overlay__shown--window"}`}
          data-selection={model.selection ? `${model.selection.x},${model.selection.y},${model.selection.width},${model.selection.height}` : undefined}
          style={{ left: `${shown.x}px`, top: `${shown.y}px`, width: `${shown.width}px`, height: `${shown.height}px` }}
        />
      )}
      {model.selection && model.state !== "annotating" && model.state !== "qr-result" && (
        <div class="vexo-overlay__frame" style={{ left: `${model.selection.x}px`, top: `${model.selection.y}px`, width: `${model.selection.width}px`, height: `${model.selection.height}px` }} />
      )}
      {model.selection && model.state !== "annotating" && model.state !== "qr-result" && !ocrStarted &&
        HANDLES.map((handle) => {
          const p = handlePoint(handle, model.selection!);
          return <div key={handle} class="vexo-overlay__handle" data-handle={handle} style={{ left: `${p.x - 5}px`, top: `${p.y - 5}px` }} />;
        })}
      {model.selection && model.sizeControlsOpen && model.state !== "annotating" && model.state !== "qr-result" && !ocrStarted && (
        <DimensionInputs
          selection={model.selection}
          bounds={b}
          scale={scale()}
          editable={!model.drag && !model.move && !model.resize && !model.busy}
          onApply={applyDimension}
        />
      )}
      {labelBox && !model.sizeControlsOpen && model.state !== "annotating" && !ocrStarted && (
        <div class="vexo-overlay__size" style={{ left: `${labelBox.x}px`, top: `${labelBox.y}px`, width: `${labelBox.width}px` }}>{labelText}</div>
      )}
      {model.image && model.info && model.selection && canvasMounted() && (
        <Canvas
          image={model.image}
          displaySize={{ width: b.width, height: b.height }}
          selection={model.selection}
          interactive={model.state === "annotating" && !model.busy}
          busy={model.busy}
          interactionLock={lock}
          onFinishOnBlankDoubleClick={() => model.mode === "screenshot" && void confirm()}
          onError={(message) => update((mm) => (mm.errorText = message))}
          register={(handle) => (canvasHandle.current = handle)}
          annotation={{
            tool: model.tool,
            appearance,
            calloutNumber: model.nextCalloutNumber,
            apiRef: annotationApi,
            onSelectionInfo: (mark, editing) => update((mm) => {
              mm.selectedMark = mark;
              mm.textEditing = editing;
            }),
            onDocumentChange: (marks) => update((mm) => (mm.nextCalloutNumber = nextCalloutNumber(marks))),
            onHistoryChange: (canUndo, canRedo, hasContent) => update((mm) => {
              mm.canUndo = canUndo;
              mm.canRedo = canRedo;
              mm.hasAnnotations = hasContent;
            }),
          }}
        />
      )}
      {model.selection && model.state === "annotating" && (
        <div class="vexo-overlay__frame vexo-overlay__frame--annotating" style={{ left: `${model.selection.x}px`, top: `${model.selection.y}px`, width: `${model.selection.width}px`, height: `${model.selection.height}px` }} />
      )}
      {model.selection && model.mode === "screenshot" && (model.state === "selecting" || model.state === "annotating") && (
        <Toolbar
          selection={model.selection}
          bounds={b}
          modeSelectorBounds={modeSelector.current ? toRect(modeSelector.current.getBoundingClientRect()) : null}
          tool={model.tool}
          setTool={chooseTool}
          appearance={appearance}
          setAppearance={(patch) => {
            update((mm) => (mm.errorText = null));
            setAppearance(patch);
          }}
          selectedMark={model.selectedMark}
          canUndo={model.canUndo}
          canRedo={model.canRedo}
          canSetSize={model.state === "selecting"}
          sizeControlsOpen={model.sizeControlsOpen}
          onToggleSize={() => update((mm) => (mm.sizeControlsOpen = !mm.sizeControlsOpen))}
          disabled={model.busy}
          onUndo={() => annotationApi.current?.undo()}
          onRedo={() => annotationApi.current?.redo()}
          onDone={() => void confirm()}
          onPin={() => void confirm(true)}
          onScrollCapture={() => void startScrollCapture()}
          scrollCaptureUnavailable={scrollCaptureUnavailable()}
          onOcr={() => {
            const api = annotationApi.current;
            api?.finishAppearanceAdjustment();
            if (api && !api.commitTextEditing()) return;
            switchMode("ocr");
          }}
          onQr={startQr}
          onCancel={cancel}
          onDraggingChange={(dragging) => (m.current.toolbarDragging = dragging)}
          renderStyleControls={({ chrome }) => (
            <ToolOptionsPanel
              tool={model.tool}
              selected={model.selectedMark}
              appearance={appearance}
              disabled={model.busy}
              nextNumber={model.nextCalloutNumber}
              onNextNumber={(value) => update((mm) => (mm.nextCalloutNumber = value))}
              onCalloutEdit={(fields, live) => annotationApi.current?.updateSelectedCallout(fields, live)}
              onChange={(patch, live) => {
                update((mm) => (mm.errorText = null));
                setAppearance(patch, live);
                annotationApi.current?.updateSelectionAppearance(patch, live);
              }}
              onFinish={() => {
                finishAppearanceGesture();
                annotationApi.current?.finishAppearanceAdjustment();
              }}
              onDelete={() => annotationApi.current?.deleteSelection()}
              onEditText={() => annotationApi.current?.editSelectedText()}
              onEditWatermark={() => annotationApi.current?.editWatermark()}
              panelChrome={chrome}
            />
          )}
        />
      )}
      {showHint && <div class="vexo-overlay__hint">{translate(hint)}</div>}
      {model.state === "qr-result" && model.qr && model.selection && (
        <QrOverlay
          scan={model.qr.scan}
          failed={model.qr.failed}
          selection={model.selection}
          bounds={{ left: b.x, top: b.y, width: b.width, height: b.height }}
          scale={scale()}
          onClose={closeQr}
          onOpened={() => currentWindow.close().catch((error) => logFailure(`QR window close rejected: ${error}`))}
        />
      )}
      {model.state === "ocr-result" && (
        <OcrResultPanel
          placing={{ selection: model.selection, bounds: b, modeSelector: null }}
          text={ocr.resultText}
          saved={ocr.resultSaved}
          error={ocr.resultError}
          onReselect={reselect}
          onClose={cancel}
        />
      )}
      {model.state === "ocr-consent" && ocr.prepared?.profile && (
        <RemoteOcrConsentPanel
          placing={{ selection: model.selection, bounds: b, modeSelector: modeSelectorRect }}
          prepared={ocr.prepared}
          remoteFailed={ocr.remoteFailed}
          onLocal={() => void ocr.local()}
          onSend={() => void ocr.remote()}
          onCancel={cancel}
        />
      )}
      {model.state !== "ocr-result" && model.state !== "qr-result" && (
        <div ref={modeSelector} class="vexo-hud vexo-mode-select" onPointerDown={(e) => e.stopPropagation()}>
          {MODES.map(([mode, label]) => (
            <button key={mode} type="button" class={mode === model.mode ? "active" : ""} aria-pressed={mode === model.mode} onClick={() => switchMode(mode)}>
              {translate(label)}
            </button>
          ))}
        </div>
      )}
      {model.mode === "record" && model.state === "record-options" && model.selection && (
        <RecordOptionsPanel
          key={model.selectionSerial}
          selection={model.selection}
          bounds={b}
          modeSelectorBounds={modeSelector.current ? toRect(modeSelector.current.getBoundingClientRect()) : null}
          adjusting={!!(model.drag || model.move || model.resize)}
          options={model.recordOptions}
          support={model.support}
          trayRecordingControls={model.trayRecordingControls}
          sizeControlsOpen={model.sizeControlsOpen}
          disabled={model.busy}
          onChange={changeRecordOptions}
          onStart={() => void startRecording()}
          onCancel={cancel}
        />
      )}
      {loupe && <Loupe sample={loupe} bounds={b} feedback={model.feedback} />}
      {model.errorText && (
        <div class="vexo-annotation-error" role="alert">
          <span>{translate(model.errorText)}</span>
          <button type="button" aria-label={translate("Close")} onClick={() => update((mm) => (mm.errorText = null))}>×</button>
        </div>
      )}
    </div>
  );
}

// The frozen picture's own canvas, placed once: it is never redrawn while the overlay lives.
function FrozenCanvas({ canvas }: { canvas: HTMLCanvasElement }) {
  const host = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (host.current && host.current.firstChild !== canvas) host.current.replaceChildren(canvas);
  }, [canvas]);
  return <div ref={host} class="vexo-overlay__frozen" />;
}

function Loupe({ sample, bounds, feedback }: { sample: LoupeSample; bounds: Rect; feedback: { hex: string; failed: boolean } | null }) {
  const canvas = useRef<HTMLCanvasElement | null>(null);
  useEffect(() => {
    const context = canvas.current?.getContext("2d");
    if (!context) return;
    const scratch = document.createElement("canvas");
    scratch.width = scratch.height = 15;
    scratch.getContext("2d")?.putImageData(sample.preview, 0, 0);
    context.imageSmoothingEnabled = false;
    context.clearRect(0, 0, 180, 180);
    context.drawImage(scratch, 0, 0, 180, 180);
    scratch.width = scratch.height = 0;
  }, [sample]);
  const at = loupePanelPosition(sample.point, bounds);
  const status = feedback && feedback.hex === sample.hex
    ? translate(feedback.failed ? "Could not copy color" : "Color copied")
    : translate(IS_APPLE ? "⌘C to copy color" : "Ctrl+C to copy color");
  return (
    <div class="vexo-hud vexo-loupe" style={{ left: `${at.x}px`, top: `${at.y}px` }}>
      <div class="vexo-loupe__preview">
        <canvas ref={canvas} width={180} height={180} />
        <div class="vexo-loupe__cross-h" />
        <div class="vexo-loupe__cross-v" />
        <div class="vexo-loupe__centre" />
      </div>
      <div class="vexo-loupe__row"><span>{translate("Coordinates")}</span><span>{`${sample.pixel.x}, ${sample.pixel.y}`}</span></div>
      <div class="vexo-loupe__row">
        <span>{translate("Color value")}</span>
        <span><i class="vexo-loupe__swatch" style={{ background: sample.hex }} />{sample.hex}</span>
      </div>
      <div class="vexo-loupe__status">{status}</div>
    </div>
  );
}
