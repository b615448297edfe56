// The capture overlay: the frozen screen at full size, where the user picks a mode, drags a region
// or clicks a window, adjusts it by its handles, reads pixels through the loupe, and confirms
// (Enter, double-click) or cancels (Esc, right-click). What is drawn over the selection and what
// the confirmed PNG holds comes from the canvas slot. The page state and its rules live in
// ../overlay: the state machine, the gestures, the keys, the start and the endings.
import { useEffect, useLayoutEffect, useMemo, useReducer, useRef } from "preact/hooks";
import { currentWindow, ipc, events, listen } from "../ipc";
import { translate } from "../i18n";
import type { Rect } from "../picture/geometry";
import { Dimming } from "../overlay/Dimming";
import { shownArea } from "../overlay/gestures";
import { type CanvasSlot, type OverlayCanvasHandle } from "../annotation/canvas-slot";
import { OverlayAnnotationCanvas } from "../annotation/OverlayAnnotationCanvas";
import { Toolbar } from "../annotation/Toolbar";
import { ToolOptionsPanel } from "../annotation/ToolOptionsPanel";
import { useAnnotationAppearance } from "../annotation/appearance";
import { useInteractionLock } from "../components/useInteractionLock";
import { OcrResultPanel, RemoteOcrConsentPanel } from "../overlay/OcrPanels";
import { QrOverlay } from "./qr/QrOverlay";
import { nextCalloutNumber } from "../annotation/callouts";
import { RecordOptionsPanel } from "../overlay/RecordOptionsPanel";
import { boundsOf, initialModel, logFailure, scaleOf, type Model, type Store } from "../overlay/model";
import type { Mode, OverlayState } from "../overlay/state";
import { Loupe, useLoupe } from "../overlay/Loupe";
import { useOverlayKeys } from "../overlay/keys";
import { gridOf, useSelectionPointer } from "../overlay/pointer";
import { useCaptureStart } from "../overlay/start";
import { useOverlayActions } from "../overlay/actions";
import { canvasMounted, scrollCaptureUnavailable, useFinish } from "../overlay/finish";
import { SelectionMarks } from "../overlay/SelectionMarks";
import { nextFrame, useMovePainter } from "../overlay/move-painter";
import "./OverlayWindow.css";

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

const toRect = (r: DOMRect): Rect => ({ x: r.left, y: r.top, width: r.width, height: r.height });

// The page state and the render it asks for on each change.
function useStore(): Store {
  const m = useRef<Model>(initialModel());
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const store = useRef<Store>({
    m,
    update: (change) => {
      change(m.current);
      rerender(0);
    },
    move: (change) => {
      change(m.current);
      const paint = store.paintMove?.(m.current) ?? "render";
      if (paint === "render") rerender(0);
      else if (paint === "follow") follow.request();
    },
    paintMove: null,
  }).current;
  const follow = useMemo(() => nextFrame(() => rerender(0)), []);
  return store;
}

export default function OverlayWindow({ canvasSlot }: { canvasSlot?: CanvasSlot } = {}) {
  const Canvas = canvasSlot ?? OverlayAnnotationCanvas;
  const store = useStore();
  const { m, update } = store;
  const lock = useInteractionLock();
  const canvasHandle = useRef<OverlayCanvasHandle | null>(null);
  const modeSelector = useRef<HTMLDivElement>(null);
  const [appearance, setAppearance, finishAppearanceGesture] = useAnnotationAppearance({
    get: ipc.getAnnotationAppearance,
    set: ipc.setAnnotationAppearance,
    listen: events.annotationAppearanceChanged,
  });
  const act = useOverlayActions(store, lock);
  const { ocr, annotationApi, switchMode, cancel } = act;
  // A trigger of another mode while this overlay is open (a second `vexo --record`) switches it.
  const switchTo = useRef(switchMode);
  switchTo.current = switchMode;
  useEffect(() => {
    let alive = true;
    let stop: (() => void) | null = null;
    listen("overlay-mode", (payload) => {
      const mode = (payload as { mode?: unknown } | null)?.mode;
      if (mode === "screenshot" || mode === "record" || mode === "ocr") switchTo.current(mode);
    }).then(
      (unlisten) => (alive ? (stop = unlisten) : unlisten()),
      () => undefined,
    );
    return () => {
      alive = false;
      stop?.();
    };
  }, []);
  const mounted = useCaptureStart(store, act.leave);
  const { confirm, startScrollCapture, startRecording, changeRecordOptions } = useFinish(store, lock, mounted, canvasHandle);
  const loupeControl = useLoupe(store);
  const annotation = () => annotationApi.current;
  useOverlayKeys(store, lock, {
    ...act,
    confirm: () => void confirm(),
    startRecording: () => void startRecording(),
    recognizeLocally: () => void ocr.local(),
    annotation,
    loupe: loupeControl,
  });
  const painters = useMovePainter(store);
  const pointer = useSelectionPointer(store, lock, { ...act, confirm: () => void confirm(), annotation, loupe: loupeControl });

  const model = m.current;
  // In Record mode the countdown is made while the region is chosen, so Start finds it drawn.
  const countdownAsked = useRef<string | null>(null);
  const captureId = model.info && model.image ? model.info.captureId : null;
  useEffect(() => {
    if (model.mode !== "record" || !captureId || countdownAsked.current === captureId) return;
    countdownAsked.current = captureId;
    ipc.prepareCountdown().catch((error) => logFailure(`prepare_countdown rejected: ${error}`));
  }, [model.mode, captureId]);
  const b = boundsOf(model);
  const shown = shownArea(model.selection, model, model.hovered, b, gridOf(model));
  const ocrBusyHint = OCR_HINTS[model.state];
  const ocrStarted = model.mode === "ocr" && model.state.startsWith("ocr-");
  const showHint = !!ocrBusyHint || (!model.selection && model.state !== "ocr-result" && model.state !== "qr-result");
  const hint = ocrBusyHint ?? (model.drag?.moved && !model.selection ? RELEASE_HINTS[model.mode] : HINTS[model.mode]);
  const modeSelectorRect = model.state !== "ocr-result" && modeSelector.current ? toRect(modeSelector.current.getBoundingClientRect()) : null;
  const cursor = model.busy ? "progress" : model.state === "selecting" || model.state === "record-options" ? "crosshair" : "default";

  return (
    <div
      data-view="overlay"
      class="vexo-overlay"
      data-state={model.state}
      data-mode={model.mode}
      aria-busy={model.busy}
      style={{ width: `${b.width}px`, height: `${b.height}px`, cursor, background: model.image ? "#141414" : "transparent" }}
      {...pointer}
      onPointerLeave={loupeControl.clear}
    >
      {model.info && model.image && <FrozenCanvas canvas={model.image} />}
      <Dimming shown={shown.rect} bounds={b} alpha={shown.rect ? (shown.live ? 0.48 : 0.34) : 0.25} painter={painters.dimming} />
      <SelectionMarks
        shown={shown.rect}
        live={shown.live}
        selection={model.selection}
        state={model.state}
        ocrStarted={ocrStarted}
        sizeControlsOpen={model.sizeControlsOpen}
        gesture={model}
        busy={model.busy}
        bounds={b}
        scale={scaleOf(model)}
        onApplyDimension={act.applyDimension}
        painter={painters.marks}
      />
      {model.image && model.info && model.selection && canvasMounted(model) && (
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
            toolChosenAt: model.toolChosenAt,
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
          setTool={act.chooseTool}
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
          scrollCaptureUnavailable={scrollCaptureUnavailable(model)}
          onOcr={act.recognizeFromToolbar}
          onQr={act.startQr}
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
          scale={scaleOf(model)}
          onClose={act.closeQr}
          onOpened={() => currentWindow.close().catch((error) => logFailure(`QR window close rejected: ${error}`))}
        />
      )}
      {model.state === "ocr-result" && (
        <OcrResultPanel
          placing={{ selection: model.selection, bounds: b, modeSelector: null }}
          text={ocr.resultText}
          saved={ocr.resultSaved}
          error={ocr.resultError}
          onReselect={act.reselect}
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
      <Loupe model={model} control={loupeControl} />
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

