// The screenshot editor: one library image with its annotation document on the annotation canvas.
// The user crops, adds or changes marks, and saves over the item (Save, Enter) or to a file of
// their choice (Save As…); it also reads the QR codes of the saved image. Read-only for an image
// that carries recognised text.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { ItemProps } from "../router";
import { currentWindow, events, ipc, isStaleEditorError, listen as listenToCore, type AssetDto, type Unlisten } from "../ipc";
import { translate } from "../i18n";
import { Icon } from "../components/VexoIcons";
import { isComposing } from "../components/text-composition";
import { useImageViewport } from "../components/useImageViewport";
import { AnnotationCanvas, type AnnotationCanvasApi } from "../annotation/AnnotationCanvas";
import { AnnotationToolbarButton } from "../annotation/AnnotationToolbarButton";
import { ToolOptionsPanel } from "../annotation/ToolOptionsPanel";
import { CAPTURE_TOOLS } from "../annotation/Toolbar";
import { useAnnotationAppearance } from "../annotation/appearance";
import { nextCalloutNumber } from "../annotation/callouts";
import type { Rect } from "../annotation/geometry";
import type { AnnotationMark, AnnotationTool } from "../annotation/model";
import { QrOverlay } from "./qr/QrOverlay";
import { TextDialog } from "./text/TextDialog";
import { zoomText } from "./pin-rules";
import type { QrScanResult } from "./qr/qr-model";
import {
  type CropGesture, type CropHistory, type EditorBaseline, type EditorTextDraft, CROP_HANDLE_REACH, applyCropGesture, cropGestureAt, cropMinimum,
  effectiveCrop, hasUnsavedChanges, recordCropChange, redoCrop, undoCrop,
} from "./editor-rules";
import "./EditorWindow.css";
import { listen } from "../components/listen";
import { useInteractionLock } from "../components/useInteractionLock";
import { loadEditorPicture, type Loaded } from "./editor-load";

type EditorTool = AnnotationTool | "crop";

const STALE = "The screenshot changed. Close and reopen the editor.";
const SAVE_FAILED = "Couldn't save the edited image. Try again.";
const INVALID_PROJECT = "Editable data couldn't be loaded. The current image is still available.";
const QR_FAILED = "QR recognition failed.";
const TEXT_FAILED = "Can't read this file.";
const VIEW_HINT = "Scroll to view. Pinch or hold Ctrl/Command and scroll to zoom. Hold Space and drag to pan.";

const TOOL_GROUPS: ReadonlyArray<ReadonlyArray<{ tool: EditorTool; icon: string; title: string; key: string }>> = (() => {
  const t = (tool: AnnotationTool) => CAPTURE_TOOLS.find((entry) => entry.tool === tool)!;
  return [
    [t("select"), { tool: "crop", icon: "crop", title: "Crop (C)", key: "C" }],
    [t("pen"), t("rectangle"), t("line"), t("arrow")],
    [t("text"), t("callout"), t("label")],
    [t("mosaic"), t("watermark")],
  ];
})();
const KEY_TOOLS: Record<string, EditorTool> = Object.fromEntries(TOOL_GROUPS.flat().map((entry) => [entry.key.toLowerCase(), entry.tool]));

function inField(target: EventTarget | null): boolean {
  const element = target as HTMLElement | null;
  if (!element || !element.tagName) return false;
  return /^(INPUT|TEXTAREA|SELECT)$/.test(element.tagName) || element.isContentEditable;
}

export default function EditorWindow({ id }: ItemProps) {
  const query = useMemo(() => new URLSearchParams(typeof location === "undefined" ? "" : location.search), []);
  const [readOnly, setReadOnly] = useState(query.get("readonly") === "1");
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [marks, setMarks] = useState<readonly AnnotationMark[]>([]);
  const [baseline, setBaseline] = useState<EditorBaseline>({ marks: [], crop: null });
  const [revision, setRevision] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [tool, setToolState] = useState<EditorTool>("select");
  const [selectedMark, setSelectedMark] = useState<AnnotationMark | null>(null);
  const [textDraft, setTextDraft] = useState<EditorTextDraft | null>(null);
  const [optionsOpen, setOptionsOpen] = useState(true);
  const [calloutNumber, setCalloutNumber] = useState(1);
  const [crop, setCrop] = useState<Rect | null>(null);
  const [cropHistory, setCropHistory] = useState<CropHistory>({ undo: [], redo: [] });
  const [history, setHistory] = useState({ canUndo: false, canRedo: false, hasAnnotations: false });
  const [busy, setBusy] = useState(false);
  const [qrRequest, setQrRequest] = useState<string | null>(null);
  const [qrScan, setQrScan] = useState<QrScanResult | null>(null);
  const [qrError, setQrError] = useState<string | null>(null);
  const [pendingQr, setPendingQr] = useState(query.get("qr") === "1");
  const [closeDialog, setCloseDialog] = useState(false);
  // The text dialog's item, and whether its record is being fetched; either keeps QR and the
  // viewport still.
  const [textItem, setTextItem] = useState<AssetDto | null>(null);
  const [textLoading, setTextLoading] = useState(false);
  const textBusy = textLoading || textItem !== null;
  const lock = useInteractionLock();
  const api = useRef<AnnotationCanvasApi | null>(null);
  const qrRef = useRef<string | null>(null);
  const closing = useRef(false);
  const cropDrag = useRef<{ pointer: number; gesture: CropGesture; from: { x: number; y: number }; start: Rect | null; last: Rect | null } | null>(null);
  const pictureRef = useRef<HTMLDivElement | null>(null);
  const [appearance, setAppearance] = useAnnotationAppearance({
    get: ipc.getAnnotationAppearance,
    set: ipc.setAnnotationAppearance,
    listen: events.annotationAppearanceChanged,
  });

  const scanning = qrRequest !== null;
  const doc = loaded?.document ?? null;
  const currentCrop = effectiveCrop(crop, doc);
  const dirty = hasUnsavedChanges(readOnly, marks, currentCrop, baseline, textDraft);
  const viewport = useImageViewport(loaded ? loaded.size : null, id, busy || textBusy);
  const layout = viewport.layout;

  // The latest values for the window-wide handlers.
  const live = useRef({} as Record<string, unknown>);

  // ---- loading --------------------------------------------------------------------------------
  useEffect(() => {
    setLoaded(null);
    setMarks([]);
    setBaseline({ marks: [], crop: null });
    setCrop(null);
    setCropHistory({ undo: [], redo: [] });
    setRevision(null);
    setError(null);
    setTextDraft(null);
    return loadEditorPicture(id, {
      project(readOnly, invalid) {
        setReadOnly(readOnly);
        if (invalid) setError(INVALID_PROJECT);
      },
      failed: () => setError(STALE),
      loaded(picture, revision) {
        const document = picture.document;
        setLoaded(picture);
        setMarks(document.marks);
        setBaseline({ marks: document.marks, crop: null });
        setHistory({ canUndo: false, canRedo: false, hasAnnotations: document.marks.length > 0 });
        setCalloutNumber(nextCalloutNumber(document.marks));
        setRevision(revision);
      },
    });
  }, [id]);

  // ---- closing --------------------------------------------------------------------------------
  const closeWindow = async () => {
    closing.current = true;
    try {
      await currentWindow.destroy();
    } catch {
      closing.current = false;
      setCloseDialog(true);
    }
  };
  const requestClose = () => {
    if (busy || lock.locked) return;
    if (dirty) setCloseDialog(true);
    else void closeWindow();
  };

  // ---- tools ----------------------------------------------------------------------------------
  const chooseTool = (next: EditorTool) => {
    setOptionsOpen(true);
    if (readOnly || scanning) return;
    const canvas = api.current;
    canvas?.finishAppearanceAdjustment();
    if (next === "watermark") {
      setToolState(next);
      canvas?.editWatermark();
      return;
    }
    canvas?.commitTextEditing();
    if (next !== "select") canvas?.clearSelection();
    setToolState(next);
    if (next === "crop" && !crop && doc) setCrop({ x: 0, y: 0, width: doc.canvas.width, height: doc.canvas.height });
  };
  useEffect(() => setOptionsOpen(true), [tool, selectedMark?.id]);

  const cancelCrop = () => {
    setCrop(null);
    setCropHistory({ undo: [], redo: [] });
    if (tool === "crop") setToolState("select");
  };
  const stepCrop = (redo: boolean) => {
    const step = (redo ? redoCrop : undoCrop)(cropHistory, crop);
    if (!step) return;
    setCrop(step.selection);
    setCropHistory(step.history);
  };
  const undo = () => (tool === "crop" ? stepCrop(false) : api.current?.undo());
  const redo = () => (tool === "crop" ? stepCrop(true) : api.current?.redo());

  // ---- saving ---------------------------------------------------------------------------------
  const save = async (action: "save" | "saveAs") => {
    if (readOnly || scanning || !lock.acquire()) return;
    setBusy(true);
    try {
      setError(null);
      if (!revision) return setError(STALE);
      const result = await api.current?.exportResult(crop);
      if (!result) return setError(SAVE_FAILED);
      let saveToken: string | null = null;
      if (action === "saveAs") {
        saveToken = await ipc.saveFileDialog(`vexo-${id}.png`);
        if (saveToken === null) return;
      }
      const answer = await ipc.updateAsset(id, result.png, result.document, {
        action, revisionSha256: revision, cropPixels: result.cropPixels, saveToken,
      });
      setRevision(answer.revisionSha256);
      if (!answer.actionSucceeded) return setError(SAVE_FAILED);
      if (action === "save") {
        setBaseline({ marks: result.document.marks, crop: result.cropPixels });
        lock.release();
        setBusy(false);
        void closeWindow();
      }
    } catch (failure) {
      if (isStaleEditorError(failure)) {
        setRevision(null);
        setError(STALE);
      } else setError(SAVE_FAILED);
    } finally {
      lock.release();
      setBusy(false);
    }
  };

  // ---- QR -------------------------------------------------------------------------------------
  const cancelQr = () => {
    const request = qrRef.current;
    qrRef.current = null;
    setQrRequest(null);
    setQrScan(null);
    setQrError(null);
    if (request) ipc.cancelQr(request).catch(() => undefined);
  };
  const startQr = () => {
    if (!loaded || !revision || textBusy || lock.locked || scanning) return false;
    const request = crypto.randomUUID();
    qrRef.current = request;
    setQrRequest(request);
    setQrScan(null);
    setQrError(null);
    const size = loaded.size;
    ipc.scanQr(request, null, id, revision).then(
      (scan) => {
        if (qrRef.current !== request) return;
        const result = scan as QrScanResult;
        if (result.width !== size.width || result.height !== size.height) {
          setError(STALE);
          cancelQr();
          return;
        }
        setQrScan({ ...result, requestId: request });
      },
      (failure) => {
        if (qrRef.current !== request) return;
        setQrError(isStaleEditorError(failure) ? STALE : QR_FAILED);
      },
    );
    return true;
  };
  useEffect(() => {
    if (pendingQr && startQr()) setPendingQr(false);
  }, [pendingQr, loaded, revision, busy, textBusy]);
  useEffect(() => {
    const take = () => ipc.takeEditorQrRequest().then((pending) => pending === true && setPendingQr(true), () => undefined);
    void take();
    const subscriptions: Array<Promise<Unlisten>> = [listenToCore("editor-recognize-qr", () => void take())];
    // The title bar's close button comes here instead of closing the window.
    subscriptions.push(listenToCore("editor-close-requested", () => !closing.current && (live.current.requestClose as () => void)()));
    for (const s of subscriptions) s.catch(() => undefined);
    return () => subscriptions.forEach((s) => void s.then((off) => off(), () => undefined));
  }, []);

  const openText = async () => {
    if (!loaded || busy || scanning || textBusy) return;
    setTextLoading(true);
    try {
      setTextItem(await ipc.getAsset(id));
    } catch {
      setError(TEXT_FAILED);
    } finally {
      setTextLoading(false);
    }
  };

  const closeAction = () => (scanning ? cancelQr() : requestClose());

  live.current = { closeDialog, textOpen: textItem !== null, busy, keepEditing: () => setCloseDialog(false), requestClose, closeAction, save, tool, readOnly, scanning, undo, redo, chooseTool, cancelCrop };

  // ---- keys -----------------------------------------------------------------------------------
  useEffect(() => {
    // Ctrl/Cmd+W before any other handler.
    const onCloseKey = (event: KeyboardEvent) => {
      if (isComposing(event) || !(event.ctrlKey || event.metaKey) || event.altKey || event.key.toLowerCase() !== "w") return;
      event.preventDefault();
      event.stopPropagation();
      if (!event.repeat && !closing.current) (live.current.requestClose as () => void)();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || isComposing(event)) return;
      // The close dialog is modal: the window's keys wait, and Escape closes it.
      if (live.current.closeDialog) {
        if (event.key === "Escape" && !live.current.busy) (live.current.keepEditing as () => void)();
        return;
      }
      // The text dialog keeps its keys; with the focus strayed from it, the window's wait too.
      if (live.current.textOpen || inField(event.target)) return;
      const l = live.current as {
        scanning: boolean; readOnly: boolean; tool: EditorTool; closeAction: () => void; save: (a: "save") => Promise<void>;
        undo: () => void; redo: () => void; chooseTool: (t: EditorTool) => void; cancelCrop: () => void;
      };
      if (l.scanning) {
        if (event.key === "Escape") {
          event.preventDefault();
          l.closeAction();
        }
        return;
      }
      if (lock.locked) return event.preventDefault();
      if (l.readOnly) {
        if (event.key === "Escape") {
          event.preventDefault();
          l.closeAction();
        }
        return;
      }
      const mod = event.ctrlKey || event.metaKey;
      if (event.key === "Escape") {
        event.preventDefault();
        return l.tool === "crop" ? l.cancelCrop() : l.closeAction();
      }
      if (event.key === "Enter") {
        const onButton = (event.target as HTMLElement | null)?.tagName === "BUTTON";
        if (event.repeat || onButton) return;
        event.preventDefault();
        return void l.save("save");
      }
      if (mod && !event.altKey && event.key.toLowerCase() === "z") {
        event.preventDefault();
        return event.shiftKey ? l.redo() : l.undo();
      }
      if ((event.key === "Delete" || event.key === "Backspace") && !mod && !event.altKey) {
        if (l.tool === "crop") return;
        event.preventDefault();
        return api.current?.deleteSelection();
      }
      if (!mod && !event.altKey && event.key.length === 1) {
        const next = KEY_TOOLS[event.key.toLowerCase()];
        if (!next) return;
        event.preventDefault();
        l.chooseTool(next);
      }
    };
    const stopCloseKey = listen(window, { keydown: onCloseKey }, true);
    const stopKeys = listen(window, { keydown: onKey });
    return () => {
      stopCloseKey();
      stopKeys();
    };
  }, []);

  // ---- crop overlay ---------------------------------------------------------------------------
  const cropActive = tool === "crop" && !busy && !scanning && !readOnly;
  const toCanvas = (event: PointerEvent) => {
    const box = pictureRef.current!.getBoundingClientRect();
    return { x: ((event.clientX - box.left) * doc!.canvas.width) / box.width, y: ((event.clientY - box.top) * doc!.canvas.height) / box.height };
  };
  const onCropDown = (event: PointerEvent) => {
    if (!cropActive || !doc || event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    const point = toCanvas(event);
    const reach = (CROP_HANDLE_REACH * doc.canvas.width) / Math.max(1, layout.width);
    cropDrag.current = { pointer: event.pointerId, gesture: cropGestureAt(crop, point, reach), from: point, start: crop, last: crop };
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
  };
  const onCropMove = (event: PointerEvent) => {
    const drag = cropDrag.current;
    if (!drag || drag.pointer !== event.pointerId || !doc) return;
    const next = applyCropGesture(drag.gesture, drag.start, drag.from, toCanvas(event), doc.canvas, cropMinimum(doc));
    // A rectangle under the minimum is not taken: the selection stays as it was at the press.
    drag.last = next ?? drag.start;
    setCrop(drag.last);
  };
  const onCropEnd = (event: PointerEvent) => {
    const drag = cropDrag.current;
    if (!drag || drag.pointer !== event.pointerId) return;
    cropDrag.current = null;
    setCropHistory((h) => recordCropChange(h, drag.start, drag.last));
  };

  // ---- view -----------------------------------------------------------------------------------
  const picture = loaded ? { left: layout.x, top: layout.y, width: layout.width, height: layout.height } : null;
  const stageRef = useRef<HTMLDivElement | null>(null);
  const canvasDisabled = readOnly || busy || tool === "crop" || scanning;
  const toolOptionsEnabled = !readOnly && tool !== "crop" && (tool !== "select" || selectedMark !== null) && !scanning;
  const optionsShown = optionsOpen && toolOptionsEnabled && !!loaded;
  const cropLabel = currentCrop ?? (crop && doc ? { width: doc.sourcePixels.width, height: doc.sourcePixels.height } : null);

  const button = (icon: string, title: string, onClick: () => void, extra: Partial<{ shortcut: string; active: boolean; disabled: boolean; primary: boolean }> = {}) => (
    <AnnotationToolbarButton icon={icon} title={title} onClick={onClick} {...extra} />
  );

  return (
    <div
      data-view="editor"
      class={`editor-window${busy ? " editor-window--busy" : ""}`}
      aria-busy={busy ? "true" : undefined}
      {...(busy ? { inert: true } : {})}
    >
      <div class="editor-window__toolbar" role="toolbar" style={{ opacity: busy ? 0.62 : 1 }}>
        {!readOnly && (
          <div class="editor-window__tools" {...(scanning ? { inert: true } : {})}>
            {TOOL_GROUPS.map((group, index) => (
              <div key={index} class="editor-window__group" role="group" aria-label={index === 1 ? translate("Annotations") : undefined}>
                {group.map((entry) => button(entry.icon, entry.title, () => chooseTool(entry.tool), { shortcut: entry.key, active: tool === entry.tool }))}
              </div>
            ))}
            <div class="editor-window__group" role="group">
              {button("arrow.uturn.backward", "Undo", undo, { shortcut: "Mod+Z", disabled: tool === "crop" ? cropHistory.undo.length === 0 : !history.canUndo })}
              {button("arrow.uturn.forward", "Redo", redo, { shortcut: "Mod+Shift+Z", disabled: tool === "crop" ? cropHistory.redo.length === 0 : !history.canRedo })}
              {button("trash", "Clear Annotations", () => api.current?.clearAnnotations(), { disabled: tool === "crop" || !history.hasAnnotations })}
            </div>
          </div>
        )}
        <div class="editor-window__actions">
          {crop && !readOnly && <button type="button" class="editor-window__text-button" onClick={cancelCrop}>{translate("Cancel crop")}</button>}
          {!readOnly && button("slider.horizontal.3", "Tool options", () => setOptionsOpen((open) => !open), { active: optionsShown, disabled: !toolOptionsEnabled })}
          {button("qrcode", "Recognize QR Codes", () => (scanning ? cancelQr() : void startQr()), { active: scanning, disabled: !loaded || busy || textBusy })}
          {!readOnly && button("text.viewfinder", "Recognize Saved Image Locally", () => void openText(), { disabled: !loaded || busy || scanning })}
          {!readOnly && button("doc.on.doc", "Save As…", () => void save("saveAs"), { disabled: scanning })}
          {button("xmark", readOnly ? "Close" : "Cancel (Esc)", closeAction, { shortcut: "Escape" })}
          {!readOnly && button("checkmark", "Save", () => void save("save"), { shortcut: "Enter", primary: true, disabled: scanning })}
        </div>
      </div>

      {error && (
        <div class="editor-window__error" role="alert">
          <span>{translate(error)}</span>
          <button type="button" aria-label={translate("Close")} onClick={() => setError(null)}><Icon name="xmark" size={12} /></button>
        </div>
      )}

      <div ref={stageRef} class="editor-window__stage">
        <div
          ref={viewport.containerRef}
          class="editor-window__viewport"
          aria-label={translate("Image")}
          style={{ cursor: viewport.cursor }}
          onPointerDown={viewport.handlers.onPointerDown}
          onPointerMove={viewport.handlers.onPointerMove}
          onPointerUp={viewport.handlers.onPointerUp}
          onPointerCancel={viewport.handlers.onPointerCancel}
          onScroll={viewport.handlers.onScroll}
        >
          <div class="editor-window__surface" style={{ width: `${layout.surface.width}px`, height: `${layout.surface.height}px` }}>
            {loaded && picture && (
              <div
                ref={pictureRef}
                class="editor-window__picture"
                style={{
                  left: `${picture.left}px`, top: `${picture.top}px`, width: `${picture.width}px`, height: `${picture.height}px`,
                  backgroundImage: scanning ? `url(${loaded.url})` : undefined,
                }}
              >
                {!scanning && (
                  <AnnotationCanvas
                    key={`${id}:${loaded.url}`}
                    image={loaded.image}
                    region={{ x: 0, y: 0, width: loaded.size.width, height: loaded.size.height }}
                    displaySize={loaded.size}
                    viewSize={{ width: picture.width, height: picture.height }}
                    visibleViewport={viewport.visibleViewport}
                    initialDocument={loaded.document}
                    tool={tool === "crop" ? "select" : tool}
                    appearance={appearance}
                    mosaicShape={appearance.mosaicShape}
                    calloutNumber={calloutNumber}
                    interactionDisabled={canvasDisabled || lock.locked}
                    apiRef={api}
                    onSelectionInfo={(mark) => setSelectedMark(mark)}
                    onDocumentChange={(next) => {
                      setMarks(next);
                      setCalloutNumber(nextCalloutNumber(next));
                    }}
                    onHistoryChange={(canUndo, canRedo, hasAnnotations) => setHistory({ canUndo, canRedo, hasAnnotations })}
                    onTextDraftChange={setTextDraft}
                    onError={(message) => setError(message)}
                    onCancel={requestClose}
                  />
                )}
                {crop && doc && !scanning && (
                  <CropOverlay
                    crop={crop}
                    canvas={doc.canvas}
                    active={cropActive}
                    label={cropLabel ? `${cropLabel.width} × ${cropLabel.height}` : ""}
                    onPointerDown={onCropDown}
                    onPointerMove={onCropMove}
                    onPointerEnd={onCropEnd}
                  />
                )}
                {!crop && cropActive && (
                  <div class="editor-window__crop-catch" aria-label={translate("Crop area")} onPointerDown={onCropDown} onPointerMove={onCropMove} onPointerUp={onCropEnd} onPointerCancel={onCropEnd} />
                )}
              </div>
            )}
          </div>
        </div>
        {optionsShown && (
          <div class="editor-window__options">
            <ToolOptionsPanel
              tool={tool as AnnotationTool}
              selected={selectedMark}
              appearance={appearance}
              disabled={busy}
              nextNumber={calloutNumber}
              onNextNumber={setCalloutNumber}
              onCalloutEdit={(fields, liveChange) => api.current?.updateSelectedCallout(fields, liveChange)}
              onChange={(patch, liveChange) => {
                setError(null);
                setAppearance(patch);
                api.current?.updateSelectionAppearance(patch, liveChange);
              }}
              onFinish={() => api.current?.finishAppearanceAdjustment()}
              onDelete={() => api.current?.deleteSelection()}
              onEditText={() => api.current?.editSelectedText()}
              onEditWatermark={() => api.current?.editWatermark()}
              panelChrome={
                <button type="button" class="editor-window__hide-options" aria-label={translate("Hide tool options")} onClick={() => setOptionsOpen(false)}>
                  <Icon name="xmark" size={12} />
                </button>
              }
            />
          </div>
        )}
        {scanning && picture && (
          <QrOverlay
            scan={qrScan}
            failed={qrError !== null}
            error={qrError}
            selection={{ x: picture.left - viewport.scroll.x, y: picture.top - viewport.scroll.y, width: picture.width, height: picture.height }}
            sourceRect={{ x: picture.left - viewport.scroll.x, y: picture.top - viewport.scroll.y, width: picture.width, height: picture.height }}
            bounds={{ left: 0, top: 0, width: viewport.containerSize.width, height: viewport.containerSize.height }}
            scale={1}
            onRetry={() => {
              cancelQr();
              setPendingQr(true);
            }}
            onClose={cancelQr}
            onOpened={cancelQr}
          />
        )}
      </div>

      <div class="editor-window__viewbar" role="group" aria-label={translate("Zoom")}>
        <button type="button" aria-label={translate("Zoom out")} title={translate("Zoom out")} disabled={!loaded} onClick={() => viewport.zoomBy(0.8)}>
          <Icon name="minus" size={14} />
        </button>
        <span class="editor-window__zoom">{zoomText(loaded ? layout.zoom : null)}</span>
        <button type="button" aria-label={translate("Zoom in")} title={translate("Zoom in")} disabled={!loaded} onClick={() => viewport.zoomBy(1.25)}>
          <Icon name="plus" size={14} />
        </button>
        <span class="editor-window__divider" />
        <button type="button" disabled={!loaded} aria-pressed={viewport.mode === "width"} onClick={() => viewport.changeView("width")}>{translate("Fit width")}</button>
        <button type="button" disabled={!loaded} aria-pressed={viewport.mode === "fit"} onClick={() => viewport.changeView("fit")}>{translate("Fit image")}</button>
        <button type="button" disabled={!loaded} aria-pressed={Math.abs(layout.zoom - 1) < 0.001} onClick={() => viewport.changeView("manual", 1)}>{translate("Actual size")}</button>
        <button type="button" class="editor-window__info" aria-label={translate(VIEW_HINT)} title={translate(VIEW_HINT)}>
          <Icon name="info.circle" size={14} />
        </button>
      </div>

      {textItem ? <TextDialog item={textItem} onClose={() => setTextItem(null)} /> : null}
      {closeDialog && (
        <CloseDialog
          busy={busy}
          error={error}
          onKeep={() => setCloseDialog(false)}
          onDiscard={() => void closeWindow()}
          onSave={() => {
            if (scanning) cancelQr();
            void save("save");
          }}
        />
      )}
    </div>
  );
}

function CropOverlay(props: {
  crop: Rect;
  canvas: { width: number; height: number };
  active: boolean;
  label: string;
  onPointerDown: (event: PointerEvent) => void;
  onPointerMove: (event: PointerEvent) => void;
  onPointerEnd: (event: PointerEvent) => void;
}) {
  const { crop, canvas, active } = props;
  const pct = (v: number, of: number) => `${(v / of) * 100}%`;
  const box = { left: pct(crop.x, canvas.width), top: pct(crop.y, canvas.height), width: pct(crop.width, canvas.width), height: pct(crop.height, canvas.height) };
  const handles = ["topLeft", "top", "topRight", "right", "bottomRight", "bottom", "bottomLeft", "left"];
  return (
    <div
      class={`editor-window__crop${active ? " is-active" : ""}`}
      aria-label={translate("Crop area")}
      data-crop={`${Math.round(crop.x)},${Math.round(crop.y)},${Math.round(crop.width)},${Math.round(crop.height)}`}
      style={{ pointerEvents: active ? "auto" : "none" }}
      onPointerDown={props.onPointerDown}
      onPointerMove={props.onPointerMove}
      onPointerUp={props.onPointerEnd}
      onPointerCancel={props.onPointerEnd}
    >
      <div class="editor-window__crop-box" style={{ ...box, boxShadow: `0 0 0 9999px rgba(0, 0, 0, ${active ? 0.5 : 0.25})`, borderColor: `rgba(255, 255, 255, ${active ? 0.96 : 0.7})` }}>
        {active && handles.map((h) => <span key={h} class={`editor-window__handle editor-window__handle--${h}`} />)}
        {active && props.label && <span class="editor-window__crop-size">{props.label}</span>}
      </div>
    </div>
  );
}

function CloseDialog(props: { busy: boolean; error: string | null; onKeep: () => void; onDiscard: () => void; onSave: () => void }) {
  const keep = useRef<HTMLButtonElement | null>(null);
  useLayoutEffect(() => keep.current?.focus(), []);
  return (
    <div class="editor-window__dialog-backdrop">
      <div
        class="editor-window__dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="editor-close-title"
        onKeyDown={(event) => {
          event.stopPropagation();
          if (event.key === "Escape" && !props.busy) props.onKeep();
        }}
      >
        <h2 id="editor-close-title">{translate("Save changes before closing?")}</h2>
        <p>{translate("Your image has unsaved changes. Save them, discard them, or keep editing.")}</p>
        {props.error && <p class="editor-window__dialog-error">{translate(props.error)}</p>}
        <div class="editor-window__dialog-buttons">
          <button ref={keep} type="button" disabled={props.busy} onClick={props.onKeep}>{translate("Keep editing")}</button>
          <button type="button" disabled={props.busy} onClick={props.onDiscard}>{translate("Discard unsaved changes & close")}</button>
          <button type="button" class="is-primary" disabled={props.busy} onClick={props.onSave}>{translate(props.busy ? "Saving edit…" : "Save & close")}</button>
        </div>
      </div>
    </div>
  );
}
