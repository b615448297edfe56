// One library item in a window of its own: a picture fitted into the window (never enlarged), or a
// video with its player and editor. A missing or unreadable file offers what can be done about it;
// closing waits for the video editor to save its edit, and never happens while an export runs.
import { useEffect, useMemo, useRef } from "preact/hooks";
import { useSyncExternalStore } from "preact/compat";
import type { ItemProps } from "../router";
import { translate } from "../i18n";
import { Icon } from "../components/VexoIcons";
import { isComposing } from "../components/text-composition";
import { keepingKeys, ModalFrame } from "../components/ModalFrame";
import { ipc, itemFileUrl, listen as listenToCore, mediaCrossOrigin, type AssetDto } from "../ipc";
import { installCopyShortcut, pageHasTextSelection } from "./viewer/viewer-copy-shortcut";
import { createViewerStore } from "./viewer/viewer-store";
import { VideoEditor } from "./video/VideoEditor";
import { TextDialog } from "./text/TextDialog";
import "./viewer/ViewerWindow.css";
import { listen } from "../components/listen";

const VIEWER_CLOSE_REQUESTED = "viewer-close-requested";

function safeUrl(id: string, playback: boolean): string | null {
  try {
    return itemFileUrl(id, playback);
  } catch {
    return null;
  }
}

export default function ViewerWindow({ id }: ItemProps) {
  const store = useMemo(() => createViewerStore(id), [id]);
  const { state, mediaRevision, video, notice, busy, copying, editing, caps, prep, confirmRemove, dialog, preparing, textOpen } =
    useSyncExternalStore(store.subscribe, store.get);
  const dialogRef = useRef<HTMLDivElement | null>(null);
  const exporting = prep?.busy === true;
  const { copy, requestClose } = store;

  useEffect(() => store.start(), [store]);

  useEffect(() => {
    if (dialog === "export" && !exporting) store.setDialog(null);
  }, [dialog, exporting]);

  useEffect(() => {
    const onCapture = (event: KeyboardEvent) => {
      if (event.defaultPrevented || isComposing(event)) return;
      if ((event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "w") {
        event.preventDefault();
        event.stopPropagation();
        store.closeUnlessDialog();
      }
    };
    const onKey = (event: KeyboardEvent) => {
      // Escape belongs to an open dialog, even when the focus has strayed from it.
      const { dialog, textOpen } = store.get();
      if (event.defaultPrevented || isComposing(event) || event.key !== "Escape" || dialog || textOpen) return;
      event.preventDefault();
      void requestClose();
    };
    const stopCapture = listen(window, { keydown: onCapture }, true);
    const stopKeys = listen(window, { keydown: onKey });
    const off = listenToCore(VIEWER_CLOSE_REQUESTED, () => store.closeUnlessDialog());
    const stopCopy = installCopyShortcut(window, {
      canCopy: () => {
        const { state, copying, editing, textOpen } = store.get();
        return state.kind === "ready" && !copying && !editing && !textOpen;
      },
      hasTextSelection: pageHasTextSelection,
      copy: () => void copy(false),
    });
    return () => {
      stopCapture();
      stopKeys();
      stopCopy();
      void off.then((stop) => stop()).catch(() => undefined);
    };
  }, [store]);

  const record = state.kind === "loading" ? null : state.item;
  const disabled = busy || exporting;
  const copyButtons = (
    <>
      <button type="button" class="vexo-button vexo-button--secondary viewer__copy" disabled={copying || editing} onClick={() => void copy(false)}>
        <Icon name="doc.on.doc" size={14} />
        <span>{translate("Copy")}</span>
      </button>
      <button type="button" class="vexo-button vexo-button--secondary viewer__copy-file" disabled={copying || editing} onClick={() => void copy(true)}>
        <span>{translate("Copy File")}</span>
      </button>
    </>
  );
  const videoUrl = video ? safeUrl(video.id, true) : null;
  const readyVideo = state.kind === "ready" && state.item.kind === "video";
  // Text is read from screenshots only: not from GIFs, videos or items in the trash.
  const textItem = state.kind === "ready" && state.item.kind === "image" && !state.item.trashedAt ? state.item : null;
  const hasTextItem = textItem !== null;
  useEffect(() => {
    // A reload or a failure takes the picture away, and its text dialog with it.
    if (!hasTextItem) store.setTextOpen(false);
  }, [hasTextItem]);

  const message = (() => {
    if (state.kind === "missing") return confirmRemove ? "Remove this record?" : "File missing";
    if (state.kind === "unreadable")
      return state.availabilityUnknown ? "Couldn't load this item" : state.libraryUnavailable ? "Library unavailable" : "Can't read this file";
    if (state.kind === "playbackFailed") return state.item.kind === "video" ? "Couldn't play this video." : "Couldn't open this image.";
    return null;
  })();
  const showInFolder =
    (state.kind === "unreadable" && state.item !== null && !state.libraryUnavailable) || state.kind === "playbackFailed";

  return (
    <div class="viewer vexo-dark" data-view="viewer" data-state={state.kind}>
      {state.kind === "loading" && <div class="viewer__centre">{translate("Loading…")}</div>}
      {message && (
        <div class="viewer__centre viewer__problem" role="alert">
          <strong class="viewer__title">{translate(message)}</strong>
          {notice && <div class="viewer__notice-line">{translate(notice)}</div>}
          <div class="viewer__buttons">
            {state.kind === "missing" && !confirmRemove && (
              <>
                <button type="button" class="vexo-button vexo-button--secondary" disabled={disabled} onClick={() => void store.restore()}>
                  {translate("Restore File…")}
                </button>
                <button type="button" class="vexo-button vexo-button--destructive" disabled={disabled} onClick={() => store.setConfirmRemove(true)}>
                  {translate("Remove Record")}
                </button>
              </>
            )}
            {state.kind === "missing" && confirmRemove && (
              <>
                <button type="button" class="vexo-button vexo-button--secondary" disabled={disabled} onClick={() => store.setConfirmRemove(false)}>
                  {translate("Cancel")}
                </button>
                <button type="button" class="vexo-button vexo-button--destructive-fill" disabled={disabled} onClick={() => void store.remove()}>
                  {translate("Remove Record")}
                </button>
              </>
            )}
            {(state.kind === "unreadable" || state.kind === "playbackFailed") && (
              <button type="button" class="vexo-button vexo-button--secondary" disabled={disabled} onClick={() => void store.retry()}>
                {translate("Retry")}
              </button>
            )}
            {showInFolder && record && (
              <button type="button" class="vexo-button vexo-button--secondary" onClick={() => void ipc.revealAsset(record.id).catch(() => undefined)}>
                {translate("Show in Folder")}
              </button>
            )}
          </div>
        </div>
      )}
      {state.kind === "ready" && state.item.kind !== "video" && (
        <Picture item={state.item} revision={mediaRevision} onError={() => void store.mediaError()} />
      )}
      {state.kind === "ready" && state.item.kind !== "video" && (
        <div class="viewer__actions">
          {copyButtons}
          {textItem && (
            <button type="button" class="vexo-button vexo-button--secondary viewer__text" onClick={() => store.setTextOpen(true)}>
              <Icon name="text.viewfinder" size={14} />
              <span>{translate(typeof textItem.ocrText === "string" ? "Read Text" : "Recognize Text Locally")}</span>
            </button>
          )}
        </div>
      )}
      {textOpen && textItem ? <TextDialog item={textItem} onClose={() => store.setTextOpen(false)} /> : null}
      {video && videoUrl && (
        <VideoEditor
          id={video.id}
          url={videoUrl}
          crossOrigin={mediaCrossOrigin(videoUrl)}
          mediaRevision={mediaRevision}
          suspended={state.kind !== "ready"}
          editable={caps.videoEditing && (video.trashedAt === null || video.trashedAt === undefined)}
          caps={caps}
          previewActions={copyButtons}
          onEditingChange={store.setEditing}
          onClosePreparation={store.setPrep}
          onClose={() => void requestClose()}
          onMediaError={() => void store.mediaError()}
        />
      )}
      {state.kind === "ready" && notice && <div class="viewer__notice">{translate(notice)}</div>}
      {!readyVideo && (
        <>
          <button
            type="button"
            class="vexo-icon-button viewer__close"
            aria-label={translate("Close · Esc")}
            title={translate("Close · Esc")}
            onClick={() => void requestClose()}
          >
            <Icon name="xmark" />
          </button>
          <div class="viewer__hint">{translate("Esc to close")}</div>
        </>
      )}
      {dialog && (
        <ModalFrame
          backdropClass="viewer__scrim"
          className="viewer__dialog"
          labelledBy="viewer-dialog-title"
          dialogRef={dialogRef}
          onKeyDown={keepingKeys(() => store.setDialog(null), () => !preparing)}
        >
          {dialog === "export" ? (
            <>
              <strong id="viewer-dialog-title">{translate("Export in progress")}</strong>
              <p>{translate("Cancel the export or wait for it to finish before closing.")}</p>
              <div class="viewer__buttons">
                <button type="button" class="vexo-button vexo-button--primary" onClick={() => store.setDialog(null)}>
                  {translate("Keep editing")}
                </button>
              </div>
            </>
          ) : (
            <>
              <strong id="viewer-dialog-title">{translate("Couldn't save your latest changes")}</strong>
              <p>{translate("Keep this window open to retry saving. Closing now will discard only the changes that have not been saved.")}</p>
              <div class="viewer__buttons">
                <button type="button" class="vexo-button vexo-button--secondary" disabled={preparing} onClick={() => store.setDialog(null)}>
                  {translate("Keep editing")}
                </button>
                <button
                  type="button"
                  class="vexo-button vexo-button--primary"
                  disabled={preparing}
                  onClick={() => void requestClose()}
                >
                  {translate(preparing ? "Saving edit…" : "Retry saving & close")}
                </button>
                <button
                  type="button"
                  class="vexo-button vexo-button--destructive"
                  disabled={preparing}
                  onClick={() => {
                    store.setDialog(null);
                    void requestClose(true);
                  }}
                >
                  {translate("Discard unsaved changes & close")}
                </button>
              </div>
            </>
          )}
        </ModalFrame>
      )}
    </div>
  );
}

// The picture scaled down to fit the window, keeping its proportions; never enlarged.
function Picture({ item, revision, onError }: { item: AssetDto; revision: number; onError: () => void }) {
  const base = safeUrl(item.id, false);
  if (!base) return null;
  return (
    <div class="viewer__stage">
      <img class="viewer__picture" src={`${base}?v=${revision}`} alt={item.title ?? item.filename} draggable={false} onError={onError} />
    </div>
  );
}
