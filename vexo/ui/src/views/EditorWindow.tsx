// The screenshot editor: one library image with its annotation document on the annotation canvas.
// The user crops, adds or changes marks, and saves over the item (Save, Enter) or to a file of
// their choice (Save As…); it also reads the QR codes of the saved image. Read-only for an image
// that carries recognised text.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { ItemProps } from "../router";
import { currentWindow, events, ipc, listen as listenToCore, type AssetDto } from "../ipc";
import { translate } from "../i18n";
import { Icon } from "../components/VexoIcons";
import { useImageViewport } from "../components/useImageViewport";
import { AnnotationCanvas, type AnnotationCanvasApi } from "../annotation/AnnotationCanvas";
import { AnnotationToolbarButton } from "../annotation/AnnotationToolbarButton";
import { useAnnotationAppearance } from "../annotation/appearance";
import { nextCalloutNumber } from "../annotation/callouts";
import type { AnnotationMark, AnnotationTool } from "../annotation/model";
import { QrOverlay } from "./qr/QrOverlay";
import { TextDialog } from "./text/TextDialog";
import { type EditorTextDraft, effectiveCrop, hasUnsavedChanges } from "./editor-rules";
import "./EditorWindow.css";
import { useInteractionLock } from "../components/useInteractionLock";
import { loadEditorPicture, type Loaded } from "./editor-load";
import { CloseDialog, EditorCropLayer, EditorOptions, EditorTools, EditorViewbar, TOOL_GROUPS } from "./editor-parts";
import { useEditorQr } from "./editor-qr";
import { useEditorCrop } from "./editor-crop";
import { useEditorSave } from "./editor-save";
import { type EditorKeyTargets, type EditorTool, useEditorWindowKeys } from "./editor-keys";

const STALE = "The screenshot changed. Close and reopen the editor.";
const INVALID_PROJECT = "Editable data couldn't be loaded. The current image is still available.";
const TEXT_FAILED = "Can't read this file.";
const KEY_TOOLS: Record<string, EditorTool> = Object.fromEntries(TOOL_GROUPS.flat().map((entry) => [entry.key.toLowerCase(), entry.tool]));

export default function EditorWindow({ id }: ItemProps) {
  const query = useMemo(() => new URLSearchParams(typeof location === "undefined" ? "" : location.search), []);
  const [readOnly, setReadOnly] = useState(query.get("readonly") === "1");
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [marks, setMarks] = useState<readonly AnnotationMark[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [tool, setToolState] = useState<EditorTool>("select");
  const [selectedMark, setSelectedMark] = useState<AnnotationMark | null>(null);
  const [textDraft, setTextDraft] = useState<EditorTextDraft | null>(null);
  const [optionsOpen, setOptionsOpen] = useState(true);
  const [calloutNumber, setCalloutNumber] = useState(1);
  const [history, setHistory] = useState({ canUndo: false, canRedo: false, hasAnnotations: false });
  const [closeDialog, setCloseDialog] = useState(false);
  // The text dialog's item, and whether its record is being fetched; either keeps QR and the
  // viewport still.
  const [textItem, setTextItem] = useState<AssetDto | null>(null);
  const [textLoading, setTextLoading] = useState(false);
  const textBusy = textLoading || textItem !== null;
  const lock = useInteractionLock();
  const api = useRef<AnnotationCanvasApi | null>(null);
  const closing = useRef(false);
  const pictureRef = useRef<HTMLDivElement | null>(null);
  const [appearance, setAppearance] = useAnnotationAppearance({
    get: ipc.getAnnotationAppearance,
    set: ipc.setAnnotationAppearance,
    listen: events.annotationAppearanceChanged,
  });

  const doc = loaded?.document ?? null;
  const saving = useEditorSave({
    id, api, lock, allowed: () => !readOnly && !scanning, crop: () => crop, staleText: STALE, setError, closeWindow: () => void closeWindow(),
  });
  const { busy, revision, baseline, save } = saving;
  const qr = useEditorQr({
    id, loaded, revision, busy, textBusy, held: () => textBusy || lock.locked, initiallyPending: query.get("qr") === "1", staleText: STALE,
    onStale: () => setError(STALE),
  });
  const scanning = qr.scanning;
  const viewport = useImageViewport(loaded ? loaded.size : null, id, busy || textBusy);
  const layout = viewport.layout;
  const cropActive = tool === "crop" && !busy && !scanning && !readOnly;
  const cropping = useEditorCrop({ doc, active: cropActive, shownWidth: layout.width, picture: pictureRef });
  const { crop, history: cropHistory } = cropping;
  const currentCrop = effectiveCrop(crop, doc);
  const dirty = hasUnsavedChanges(readOnly, marks, currentCrop, baseline, textDraft);

  // The latest values for the window-wide handlers.
  const live = useRef<EditorKeyTargets | null>(null);

  // ---- loading --------------------------------------------------------------------------------
  useEffect(() => {
    setLoaded(null);
    setMarks([]);
    saving.setBaseline({ marks: [], crop: null });
    cropping.clear();
    saving.setRevision(null);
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
        saving.setBaseline({ marks: document.marks, crop: null });
        setHistory({ canUndo: false, canRedo: false, hasAnnotations: document.marks.length > 0 });
        setCalloutNumber(nextCalloutNumber(document.marks));
        saving.setRevision(revision);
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
    if (next === "crop") cropping.begin();
  };
  useEffect(() => setOptionsOpen(true), [tool, selectedMark?.id]);

  const cancelCrop = () => {
    cropping.clear();
    if (tool === "crop") setToolState("select");
  };
  const undo = () => (tool === "crop" ? cropping.step(false) : api.current?.undo());
  const redo = () => (tool === "crop" ? cropping.step(true) : api.current?.redo());

  // The title bar's close button comes here instead of closing the window.
  useEffect(() => {
    const off = listenToCore("editor-close-requested", () => !closing.current && live.current?.requestClose());
    off.catch(() => undefined);
    return () => void off.then((stop) => stop(), () => undefined);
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

  const closeAction = () => (scanning ? qr.cancel() : requestClose());

  live.current = {
    closeDialog, textOpen: textItem !== null, busy, scanning, readOnly, tool, keepEditing: () => setCloseDialog(false), requestClose, closeAction,
    save: () => void save("save"), undo, redo, deleteSelection: () => api.current?.deleteSelection(), chooseTool, cancelCrop,
  };
  useEditorWindowKeys(live as { current: EditorKeyTargets }, lock, closing, KEY_TOOLS);

  // ---- view -----------------------------------------------------------------------------------
  const picture = loaded ? { left: layout.x, top: layout.y, width: layout.width, height: layout.height } : null;
  const stageRef = useRef<HTMLDivElement | null>(null);
  const canvasDisabled = readOnly || busy || tool === "crop" || scanning;
  const toolOptionsEnabled = !readOnly && tool !== "crop" && (tool !== "select" || selectedMark !== null) && !scanning;
  const optionsShown = optionsOpen && toolOptionsEnabled && !!loaded;
  const cropLabel = currentCrop ?? (crop && doc ? doc.sourcePixels : null);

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
          <EditorTools
            tool={tool}
            scanning={scanning}
            canUndo={tool === "crop" ? cropHistory.undo.length > 0 : history.canUndo}
            canRedo={tool === "crop" ? cropHistory.redo.length > 0 : history.canRedo}
            canClear={tool !== "crop" && history.hasAnnotations}
            onTool={chooseTool}
            onUndo={undo}
            onRedo={redo}
            onClear={() => api.current?.clearAnnotations()}
          />
        )}
        <div class="editor-window__actions">
          {!readOnly && button("slider.horizontal.3", "Tool options", () => setOptionsOpen((open) => !open), { active: optionsShown, disabled: !toolOptionsEnabled })}
          {button("qrcode", "Recognize QR Codes", () => (scanning ? qr.cancel() : void qr.start()), { active: scanning, disabled: !loaded || busy || textBusy })}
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
        {/* Over the picture, not in the toolbar: a button joining the toolbar could wrap it and move the picture. */}
        {crop && !readOnly && <button type="button" class="editor-window__text-button editor-window__cancel-crop" onClick={cancelCrop}>{translate("Cancel crop")}</button>}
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
                {doc && !scanning && <EditorCropLayer crop={crop} canvas={doc.canvas} active={cropActive} label={cropLabel} handlers={cropping.handlers} />}
              </div>
            )}
          </div>
        </div>
        {optionsShown && (
          <EditorOptions
            tool={tool as AnnotationTool}
            selected={selectedMark}
            appearance={appearance}
            busy={busy}
            calloutNumber={calloutNumber}
            api={api}
            onNextNumber={setCalloutNumber}
            onAppearance={(patch) => {
              setError(null);
              setAppearance(patch);
            }}
            onHide={() => setOptionsOpen(false)}
          />
        )}
        {scanning && picture && (
          <QrOverlay
            scan={qr.scan}
            failed={qr.error !== null}
            error={qr.error}
            selection={{ x: picture.left - viewport.scroll.x, y: picture.top - viewport.scroll.y, width: picture.width, height: picture.height }}
            sourceRect={{ x: picture.left - viewport.scroll.x, y: picture.top - viewport.scroll.y, width: picture.width, height: picture.height }}
            bounds={{ left: 0, top: 0, width: viewport.containerSize.width, height: viewport.containerSize.height }}
            scale={1}
            onRetry={qr.retry}
            onClose={qr.cancel}
            onOpened={qr.cancel}
          />
        )}
      </div>

      <EditorViewbar viewport={viewport} loaded={!!loaded} />

      {textItem ? <TextDialog item={textItem} onClose={() => setTextItem(null)} /> : null}
      {closeDialog && (
        <CloseDialog
          busy={busy}
          error={error}
          onKeep={() => setCloseDialog(false)}
          onDiscard={() => void closeWindow()}
          onSave={() => {
            if (scanning) qr.cancel();
            void save("save");
          }}
        />
      )}
    </div>
  );
}
