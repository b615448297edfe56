// What the overlay's controls do to its page state: choosing a region, a mode or a tool, typing a
// size, scanning QR codes, recognising text and cancelling. Each state change goes through `go`.
import { useMemo, useRef } from "preact/hooks";
import { ipc } from "../ipc";
import type { InteractionLock } from "../components/useInteractionLock";
import { newRequestId } from "../components/request-id";
import type { AnnotationCanvasApi } from "../annotation/AnnotationCanvas";
import type { AnnotationTool } from "../annotation/model";
import type { QrScanResult } from "../views/qr/qr-model";
import { applyPhysicalLength, isLargeEnough, type Rect } from "../picture/geometry";
import { OcrFlow } from "./ocr-flow";
import { boundsOf, go, logFailure, scaleOf, type Store } from "./model";
import { transition, type Mode } from "./state";

export function useOverlayActions({ m, update }: Store, lock: InteractionLock) {
  const rerender = () => update(() => {});
  const annotationApi = useRef<AnnotationCanvasApi | null>(null);
  const ocr = useMemo(() => new OcrFlow({ setState: (step) => update((model) => go(model, { kind: "ocr", step })), changed: rerender, log: logFailure }), []);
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

  const cancel = () => {
    ocr.cancel();
    dropQr();
    ipc.cancelCapture().catch(() => {});
  };
  // The view goes: nothing it started may answer into it.
  const leave = () => {
    ocr.cancel();
    dropQr();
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

  // A typed width or height: the selection keeps its centre and stays on the screen.
  const applyDimension = (axis: "width" | "height", physical: number) => {
    const model = m.current;
    if (!model.selection || !model.sizeControlsOpen || lock.locked || model.drag || model.move || model.resize) return;
    const next = applyPhysicalLength(model.selection, axis, physical, boundsOf(model), scaleOf(model));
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
  const chooseTool = (tool: AnnotationTool, at?: number) => {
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
      mm.toolChosenAt = at;
    });
    // The watermark editor opens once the canvas takes input.
    if (tool === "watermark") requestAnimationFrame(() => annotationApi.current?.editWatermark());
  };
  // The toolbar's Recognize Text: the appearance adjustment ends and the text is committed first.
  const recognizeFromToolbar = () => {
    const api = annotationApi.current;
    api?.finishAppearanceAdjustment();
    if (api && !api.commitTextEditing()) return;
    switchMode("ocr");
  };

  return {
    ocr, annotationApi, startOcr, startQr, closeQr, cancel, leave, makeSelection, applyDimension, switchMode, reselect, chooseTool,
    recognizeFromToolbar,
  };
}
