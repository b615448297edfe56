// One library item in a window of its own: a picture fitted into the window (never enlarged), or a
// video with its player and editor. A missing or unreadable file offers what can be done about it;
// closing waits for the video editor to save its edit, and never happens while an export runs.
import { useEffect, useRef, useState } from "preact/hooks";
import type { ItemProps } from "../router";
import { translate } from "../i18n";
import { Icon } from "../components/VexoIcons";
import { isComposing } from "../components/text-composition";
import { keepingKeys, ModalFrame } from "../components/ModalFrame";
import { currentWindow, events, ipc, itemFileUrl, listen as listenToCore, mediaCrossOrigin, type AssetDto } from "../ipc";
import { stateForAvailability, type ViewerState } from "./viewer/viewer-state";
import { installCopyShortcut, pageHasTextSelection } from "./viewer/viewer-copy-shortcut";
import { NO_VIDEO_CAPABILITIES, videoCapabilitiesFrom, type VideoCapabilities } from "./video/project";
import { VideoEditor, type ClosePreparation } from "./video/VideoEditor";
import { TextDialog } from "./text/TextDialog";
import "./viewer/ViewerWindow.css";
import { listen } from "../components/listen";

const VIEWER_CLOSE_REQUESTED = "viewer-close-requested";

type CloseDialog = null | "export" | "save";

function safeUrl(id: string, playback: boolean): string | null {
  try {
    return itemFileUrl(id, playback);
  } catch {
    return null;
  }
}

export default function ViewerWindow({ id }: ItemProps) {
  const [state, setState] = useState<ViewerState>({ kind: "loading" });
  const [mediaRevision, setMediaRevision] = useState(0);
  const [video, setVideo] = useState<AssetDto | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [copying, setCopying] = useState(false);
  const [editing, setEditing] = useState(false);
  const [caps, setCaps] = useState<VideoCapabilities>(NO_VIDEO_CAPABILITIES);
  const [prep, setPrep] = useState<ClosePreparation | null>(null);
  const [confirmRemove, setConfirmRemove] = useState(false);
  const [dialog, setDialog] = useState<CloseDialog>(null);
  const [preparing, setPreparing] = useState(false);
  const [textOpen, setTextOpen] = useState(false);
  const seq = useRef(0);
  const closing = useRef(false);
  const live = useRef({ state, video, prep, copying, editing, busy, dialog, textOpen });
  live.current = { state, video, prep, copying, editing, busy, dialog, textOpen };
  const dialogRef = useRef<HTMLDivElement | null>(null);

  const exporting = prep?.busy === true;

  const load = async (): Promise<boolean> => {
    const mine = ++seq.current;
    setState({ kind: "loading" });
    setConfirmRemove(false);
    setNotice(null);
    if (!live.current.video) setEditing(false);
    try {
      const item = await ipc.getAsset(id);
      if (mine !== seq.current) return false;
      if (item.kind === "video") {
        live.current.video = item;
        setVideo(item);
      }
      setState({ kind: "ready", item });
      return true;
    } catch {
      let status: string | null = null;
      try {
        status = (await ipc.getAssetAvailability(id))?.status ?? null;
      } catch {
        status = null;
      }
      if (mine === seq.current) setState(stateForAvailability(status, live.current.video));
      return false;
    }
  };

  useEffect(() => {
    void ipc
      .platformCapabilities()
      .then((answer) => setCaps(videoCapabilitiesFrom(answer)))
      .catch(() => undefined);
    void load();
    const off = events.assetContentChanged((changed) => {
      if (changed !== id) return;
      if (live.current.video) {
        seq.current += 1;
        setState({ kind: "playbackFailed", item: live.current.video });
        setNotice("The original video changed. The saved edit has been kept and cannot be applied to this file.");
      } else {
        setMediaRevision((r) => r + 1);
        void load();
      }
    });
    return () => {
      seq.current += 1;
      void off.then((stop) => stop()).catch(() => undefined);
    };
  }, [id]);

  const onMediaError = async () => {
    const shown = live.current.state;
    if (shown.kind !== "ready") return;
    const mine = seq.current;
    let status: string | null = null;
    try {
      status = (await ipc.getAssetAvailability(id))?.status ?? null;
    } catch {
      status = null;
    }
    const now = live.current.state;
    if (mine === seq.current && now.kind === "ready" && now.item === shown.item) setState(stateForAvailability(status, shown.item));
  };

  // The video editor's edit is saved and checked first; then the item loads and its media again.
  const reload = async () => {
    const editor = live.current.prep;
    if (editor && !(await editor.prepareReload().catch(() => false))) {
      setNotice((current) => current ?? "Couldn't save your latest changes");
      return;
    }
    if (await load()) {
      seq.current += 1;
      setMediaRevision((r) => r + 1);
    }
  };

  const retry = async () => {
    if (live.current.busy || exporting) return;
    setBusy(true);
    try {
      await reload();
    } finally {
      setBusy(false);
    }
  };

  const restore = async () => {
    if (live.current.busy || exporting) return;
    setBusy(true);
    setNotice(null);
    let linked = false;
    try {
      linked = (await ipc.restoreMissingAsset(id)) === true;
    } catch {
      setNotice("Couldn't restore this file");
    }
    try {
      if (linked) await reload();
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    if (live.current.busy || exporting) return;
    setBusy(true);
    setNotice(null);
    try {
      const editor = live.current.prep;
      if (editor && !(await editor.prepareClose().catch(() => false))) {
        setNotice("Couldn't save your latest changes");
        return;
      }
      try {
        await ipc.removeMissingAsset(id);
      } catch {
        setNotice("Couldn't update this item");
        return;
      }
      closing.current = true;
      void currentWindow.destroy().catch(() => undefined);
    } finally {
      setBusy(false);
    }
  };

  const copy = async (file: boolean) => {
    const shown = live.current.state;
    if (shown.kind !== "ready" || live.current.copying || live.current.editing) return;
    const mine = seq.current;
    setCopying(true);
    live.current.copying = true;
    try {
      await (file ? ipc.copyAssetFile(shown.item.id) : ipc.copyAsset(shown.item.id));
    } catch {
      if (mine === seq.current) setNotice("Couldn't copy this capture.");
    } finally {
      live.current.copying = false;
      setCopying(false);
    }
  };

  // The close guard: an export holds the window open; otherwise the edit is saved first.
  const requestClose = async (force = false) => {
    if (closing.current) return;
    if (!force && live.current.prep?.busy) {
      setDialog("export");
      return;
    }
    closing.current = true;
    if (!force) {
      setPreparing(true);
      let saved = false;
      try {
        saved = live.current.prep ? await live.current.prep.prepareClose() : true;
      } catch {
        saved = false;
      }
      setPreparing(false);
      if (!saved) {
        closing.current = false;
        live.current.dialog = "save";
        setDialog("save");
        return;
      }
    }
    void currentWindow.destroy().catch(() => {
      closing.current = false;
    });
  };
  const requestCloseRef = useRef(requestClose);
  requestCloseRef.current = requestClose;

  useEffect(() => {
    if (dialog === "export" && !exporting) setDialog(null);
  }, [dialog, exporting]);

  useEffect(() => {
    const onCapture = (event: KeyboardEvent) => {
      if (event.defaultPrevented || isComposing(event)) return;
      if ((event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "w") {
        event.preventDefault();
        event.stopPropagation();
        if (!live.current.dialog) void requestCloseRef.current();
      }
    };
    const onKey = (event: KeyboardEvent) => {
      // Escape belongs to an open dialog, even when the focus has strayed from it.
      if (event.defaultPrevented || isComposing(event) || event.key !== "Escape" || live.current.dialog || live.current.textOpen) return;
      event.preventDefault();
      void requestCloseRef.current();
    };
    const stopCapture = listen(window, { keydown: onCapture }, true);
    const stopKeys = listen(window, { keydown: onKey });
    const off = listenToCore(VIEWER_CLOSE_REQUESTED, () => {
      if (!live.current.dialog) void requestCloseRef.current();
    });
    const stopCopy = installCopyShortcut(window, {
      canCopy: () => live.current.state.kind === "ready" && !live.current.copying && !live.current.editing && !live.current.textOpen,
      hasTextSelection: pageHasTextSelection,
      copy: () => void copy(false),
    });
    return () => {
      stopCapture();
      stopKeys();
      stopCopy();
      void off.then((stop) => stop()).catch(() => undefined);
    };
  }, []);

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
    if (!hasTextItem) setTextOpen(false);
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
                <button type="button" class="vexo-button vexo-button--secondary" disabled={disabled} onClick={() => void restore()}>
                  {translate("Restore File…")}
                </button>
                <button type="button" class="vexo-button vexo-button--destructive" disabled={disabled} onClick={() => setConfirmRemove(true)}>
                  {translate("Remove Record")}
                </button>
              </>
            )}
            {state.kind === "missing" && confirmRemove && (
              <>
                <button type="button" class="vexo-button vexo-button--secondary" disabled={disabled} onClick={() => setConfirmRemove(false)}>
                  {translate("Cancel")}
                </button>
                <button type="button" class="vexo-button vexo-button--destructive-fill" disabled={disabled} onClick={() => void remove()}>
                  {translate("Remove Record")}
                </button>
              </>
            )}
            {(state.kind === "unreadable" || state.kind === "playbackFailed") && (
              <button type="button" class="vexo-button vexo-button--secondary" disabled={disabled} onClick={() => void retry()}>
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
        <Picture item={state.item} revision={mediaRevision} onError={() => void onMediaError()} />
      )}
      {state.kind === "ready" && state.item.kind !== "video" && (
        <div class="viewer__actions">
          {copyButtons}
          {textItem && (
            <button type="button" class="vexo-button vexo-button--secondary viewer__text" onClick={() => setTextOpen(true)}>
              <Icon name="text.viewfinder" size={14} />
              <span>{translate(typeof textItem.ocrText === "string" ? "Read Text" : "Recognize Text Locally")}</span>
            </button>
          )}
        </div>
      )}
      {textOpen && textItem ? <TextDialog item={textItem} onClose={() => setTextOpen(false)} /> : null}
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
          onEditingChange={setEditing}
          onClosePreparation={setPrep}
          onClose={() => void requestClose()}
          onMediaError={() => void onMediaError()}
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
          onKeyDown={keepingKeys(() => setDialog(null), () => !preparing)}
        >
          {dialog === "export" ? (
            <>
              <strong id="viewer-dialog-title">{translate("Export in progress")}</strong>
              <p>{translate("Cancel the export or wait for it to finish before closing.")}</p>
              <div class="viewer__buttons">
                <button type="button" class="vexo-button vexo-button--primary" onClick={() => setDialog(null)}>
                  {translate("Keep editing")}
                </button>
              </div>
            </>
          ) : (
            <>
              <strong id="viewer-dialog-title">{translate("Couldn't save your latest changes")}</strong>
              <p>{translate("Keep this window open to retry saving. Closing now will discard only the changes that have not been saved.")}</p>
              <div class="viewer__buttons">
                <button type="button" class="vexo-button vexo-button--secondary" disabled={preparing} onClick={() => setDialog(null)}>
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
                    setDialog(null);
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
