// The toast window's view: a passive notice (1.2 s, click-through), a completion card with its
// actions (8 s), and the undo bar after Trash (3 s). The core opens the window with the first
// content in the query and sends later ones as events; every dismissal hides the window.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { ToastProps } from "../router";
import { failureText, systemReason } from "../errors";
import { translate } from "../i18n";
import { currentWindow, events, ipc, resourceUrl, type GifConversionState } from "../ipc";
import { gifConversionLabel } from "../components/gif-conversion";
import { Icon } from "../components/VexoIcons";
import { watchDrawnRegion } from "../drawn-region";
import { useGifConversion } from "./toast-gif";
import "./ToastWindow.css";
import { listen } from "../components/listen";

export const kNoticeMs = 1200;
export const kCardMs = 8000;
export const kUndoMs = 3000;
const kActionGapMs = 450;
const kCopiedFlashMs = 1400;

interface Notice {
  id: string;
  title: string;
  symbol: string;
}
export interface Completion {
  id: string;
  phase: "processing" | "ready" | "failed";
  assetId: string | null;
  kind: "image" | "video" | "gif";
  title: string;
  detail: string;
  gifEligible: boolean;
  copied: boolean;
}
type Action = "open" | "copy" | "pin" | "gif" | "trash" | "undo" | "cancel-gif" | "library";

const yes = (value: string | null) => value === "1" || value === "true";

export function completionFrom(raw: Record<string, unknown>): Completion {
  const text = (key: string) => (typeof raw[key] === "string" ? (raw[key] as string) : "");
  const phase = text("phase");
  const assetId = raw.assetId;
  const kind = text("kind");
  return {
    id: text("id") || "initial-completion",
    phase: phase === "processing" || phase === "failed" ? phase : "ready",
    assetId: typeof assetId === "string" && assetId !== "" && assetId !== "null" ? assetId : null,
    kind: kind === "video" || kind === "gif" ? kind : "image",
    title: text("title"),
    detail: text("detail"),
    gifEligible: raw.gifEligible === true,
    copied: raw.copied === true,
  };
}

function completionFromQuery(query: URLSearchParams): Completion | null {
  if (query.get("mode") !== "completion") return null;
  const raw: Record<string, unknown> = {};
  for (const key of ["id", "phase", "assetId", "kind", "title", "detail"]) raw[key] = query.get(key) ?? "";
  raw.gifEligible = yes(query.get("gifEligible"));
  raw.copied = yes(query.get("copied"));
  return completionFrom(raw);
}

const ignore = (promise: Promise<unknown>) => void promise.catch(() => undefined);

// Sizes are page pixels; the window's units are as many times more as the desktop's text
// resolution zooms the page (the window's width in both tells how many).
const sizeTo = (width: number, height: number) => {
  const zoom = window.outerWidth / window.innerWidth;
  const k = Number.isFinite(zoom) && zoom > 0 ? zoom : 1;
  return currentWindow.setSize(width * k, height * k);
};

export default function ToastWindow(props: ToastProps) {
  const query = new URLSearchParams(window.location.search);
  const initialCard = completionFromQuery(query);
  const [notice, setNotice] = useState<Notice | null>(
    !initialCard && props.title ? { id: "initial", title: props.title, symbol: props.symbol ?? "" } : null,
  );
  const [card, setCard] = useState<Completion | null>(initialCard);
  const [undo, setUndo] = useState<Completion | null>(null);
  const [queued, setQueued] = useState<Completion | null>(null);
  const [running, setRunning] = useState<Action | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [copiedFlash, setCopiedFlash] = useState(false);
  const [gif, setGif] = useState<GifConversionState | null>(null);
  const [failedHeight, setFailedHeight] = useState(0);
  const inFlight = useRef(false);
  const nextActionAt = useRef(0);
  const generation = useRef(0);
  const undoRef = useRef(undo);
  undoRef.current = undo;
  const queuedRef = useRef(queued);
  queuedRef.current = queued;
  const failedRef = useRef<HTMLDivElement>(null);

  const resetAction = () => {
    generation.current += 1;
    inFlight.current = false;
    setRunning(null);
    setActionError(null);
    setCopiedFlash(false);
  };
  // Content the core sent since the last dismissal began.
  const arrivals = useRef(0);
  // Hidden before its content goes: the page drawn empty for a frame would show the window black
  // without a compositor. Content that came meanwhile stays.
  const dismiss = () => {
    const mine = arrivals.current;
    resetAction();
    nextActionAt.current = 0;
    void currentWindow.hide().catch(() => undefined).then(() => {
      if (arrivals.current !== mine) return;
      setNotice(null);
      setCard(null);
      setUndo(null);
      setQueued(null);
    });
  };
  const closeUndo = () => {
    const next = queuedRef.current;
    setUndo(null);
    setQueued(null);
    if (!next) return dismiss();
    resetAction();
    setGif(null);
    setCard(next);
  };
  const dismissRef = useRef(dismiss);
  dismissRef.current = dismiss;
  const closeUndoRef = useRef(closeUndo);
  closeUndoRef.current = closeUndo;

  useEffect(() => watchDrawnRegion(), []);

  // Events from the core.
  useEffect(() => {
    const stops = [
      events.toast((payload) => {
        arrivals.current += 1;
        const p = (payload ?? {}) as Record<string, unknown>;
        if (undoRef.current) {
          ignore(sizeTo(360, 60));
          ignore(currentWindow.setIgnoreCursorEvents(false));
          return;
        }
        setUndo(null);
        setQueued(null);
        setCard(null);
        resetAction();
        setNotice({ id: String(p.id ?? ""), title: String(p.title ?? ""), symbol: String(p.symbol ?? "") });
      }),
      events.completionPreview((payload) => {
        arrivals.current += 1;
        const next = completionFrom((payload ?? {}) as Record<string, unknown>);
        if (undoRef.current) {
          setQueued(next);
          ignore(sizeTo(360, 60));
          ignore(currentWindow.setIgnoreCursorEvents(false));
          return;
        }
        setNotice(null);
        setGif(null);
        resetAction();
        setCard(next);
      }),
      events.toastDismiss(() => dismissRef.current()),
    ];
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      if (undoRef.current) closeUndoRef.current();
      else if (cardRef.current) dismissRef.current();
    };
    const stopKeys = listen(window, { keydown: onKey });
    return () => {
      for (const stop of stops) void stop.then((unlisten) => unlisten());
      stopKeys();
    };
  }, []);
  const cardRef = useRef(card);
  cardRef.current = card;

  // The GIF conversion of a processing card's item.
  const watchedItem = card?.phase === "processing" ? card.assetId : null;
  useGifConversion(watchedItem, setGif);

  // Size and mouse pass-through follow what is shown.
  const clickable =
    undo !== null || (card !== null && (card.phase !== "processing" || gif?.isConverting === true));
  useEffect(() => {
    ignore(currentWindow.setIgnoreCursorEvents(!clickable));
  }, [clickable]);
  useEffect(() => {
    if (undo) ignore(sizeTo(360, 60));
    else if (card?.phase === "failed" && card.assetId) ignore(sizeTo(360, 224));
    else if (card?.phase === "failed") {
      if (failedHeight > 0) ignore(sizeTo(360, Math.min(224, Math.max(112, failedHeight + 12))));
    } else if (card) ignore(sizeTo(360, 124));
  }, [undo, card, failedHeight]);
  useLayoutEffect(() => {
    const node = failedRef.current;
    if (!node || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setFailedHeight(node.offsetHeight));
    observer.observe(node);
    setFailedHeight(node.offsetHeight);
    return () => observer.disconnect();
  }, [card?.phase === "failed" && !card.assetId ? card.id : null]);

  // Timers, restarted whenever the content or the running action changes.
  useEffect(() => {
    if (running) return;
    if (notice && !card && !undo) {
      const timer = setTimeout(() => dismissRef.current(), kNoticeMs);
      return () => clearTimeout(timer);
    }
    if (undo) {
      const timer = setTimeout(() => {
        if (!inFlight.current) closeUndoRef.current();
      }, kUndoMs);
      return () => clearTimeout(timer);
    }
    if (card && card.phase === "ready") {
      const timer = setTimeout(() => {
        if (!inFlight.current) dismissRef.current();
      }, kCardMs);
      return () => clearTimeout(timer);
    }
    return;
  }, [notice, card, undo, running]);

  const run = async (action: Action, work: () => Promise<unknown>, then: () => void) => {
    const now = Date.now();
    if (inFlight.current || now < nextActionAt.current) return;
    inFlight.current = true;
    nextActionAt.current = now + kActionGapMs;
    const mine = generation.current;
    setRunning(action);
    setActionError(null);
    try {
      await work();
      if (generation.current === mine) then();
    } catch (error) {
      if (generation.current !== mine) return;
      const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
      const known = systemReason(message);
      setActionError(known ? translate(known) : message || translate("The action could not be completed."));
    } finally {
      if (generation.current === mine) {
        inFlight.current = false;
        setRunning(null);
      }
    }
  };

  if (undo) {
    return (
      <div data-view="toast" class="toast-undo vexo-dark" data-drawn>
        <Icon name="trash" size={14} />
        <span class={actionError ? "toast-warning" : ""}>{actionError ?? translate("Moved to Trash")}</span>
        <button type="button" class="vexo-button vexo-button--primary toast-accent" disabled={running !== null}
          onClick={() => void run("undo", () => ipc.restoreAsset(undo.assetId ?? ""), () => closeUndoRef.current())}>
          {translate("Undo")}
        </button>
      </div>
    );
  }

  if (card) {
    const item = card.assetId;
    const busy = running !== null;
    const previewName = card.kind === "video" ? "Open recording preview" : card.kind === "gif" ? "Open GIF preview" : "Edit screenshot";
    const detail =
      actionError ??
      (card.phase === "processing" && gif
        ? gifConversionLabel(gif)
        : card.phase === "failed"
          ? failureText(card.detail)
          : translate(card.detail));
    const copyLabel = copiedFlash ? translate("Copied") : card.kind !== "image" ? translate("Copy File") : card.copied ? translate("Copy Again") : translate("Copy");
    return (
      <div data-view="toast" class={"toast-card vexo-dark toast-" + card.phase} data-drawn ref={card.phase === "failed" && !item ? failedRef : undefined}>
        <button type="button" class="toast-preview" aria-label={translate(previewName)} title={translate(previewName)}
          disabled={!item || card.phase === "processing" || busy}
          onClick={() => item && void run("open", () => (card.kind === "image" ? ipc.openEditor(item) : ipc.openAsset(item)), () => dismissRef.current())}>
          {card.phase === "failed" && !item ? (
            <Icon name="exclamationmark.triangle.fill" size={28} />
          ) : !item || card.phase === "processing" ? (
            <span class="toast-spinner" aria-hidden="true" />
          ) : (
            // A still picture for every kind: the toast window stays resident, and a video element
            // would hold its decoder there.
            <img src={resourceUrl("thumbnail", [item])} alt="" />
          )}
          {item && card.kind !== "image" && card.phase !== "processing" && <span class="toast-play" aria-hidden="true" />}
        </button>
        <div class="toast-body">
          <div role={card.phase === "failed" ? "alert" : "status"} aria-live={card.phase === "failed" ? undefined : "polite"}>
            <div class="toast-title">{translate(card.title)}</div>
            <div class={"toast-detail" + (actionError ? " toast-warning" : "")}>{detail}</div>
          </div>
          {card.phase === "processing" && gif && typeof gif.progress === "number" && (
            <progress aria-label={translate("Creating GIF…")} max={1} value={gif.progress} />
          )}
          <div class="toast-buttons">
            {card.phase === "processing" && item && gif?.isConverting && (
              <button type="button" class="vexo-button vexo-button--secondary" disabled={busy || gif.phase === "saving" || gif.phase === "cancelling"}
                onClick={() => void run("cancel-gif", () => ipc.cancelGifConversion(item), () => undefined)}>
                {gif.phase === "cancelling" ? translate("Cancelling…") : translate("Cancel")}
              </button>
            )}
            {card.phase === "ready" && item && (
              <>
                <button type="button" class="vexo-button vexo-button--primary toast-accent" disabled={busy}
                  onClick={() => void run("copy", () => ipc.copyAsset(item), () => {
                    setCopiedFlash(true);
                    setCard((c) => (c && c.id === card.id ? { ...c, copied: true } : c));
                    setTimeout(() => setCopiedFlash(false), kCopiedFlashMs);
                  })}>
                  {copiedFlash && <Icon name="checkmark" size={12} />}
                  {copyLabel}
                </button>
                {card.kind === "image" && (
                  <button type="button" class="vexo-button vexo-button--secondary" title={translate("Pin Screenshot on Top")} disabled={busy}
                    onClick={() => void run("pin", () => ipc.pinAsset(item), () => dismissRef.current())}>
                    {translate("Pin")}
                  </button>
                )}
                {card.kind === "video" && card.gifEligible && (
                  <button type="button" class="vexo-button vexo-button--secondary" title={translate("Convert to GIF")} disabled={busy}
                    onClick={() => void run("gif", () => ipc.convertToGif(item), () => undefined)}>
                    GIF
                  </button>
                )}
                <button type="button" class="vexo-button vexo-button--destructive toast-destructive" title={translate("Move to Trash")} aria-label={translate("Move to Trash")} disabled={busy}
                  onClick={() => void run("trash", () => ipc.moveToTrash(item), () => {
                    setUndo(card);
                    setCard(null);
                  })}>
                  {translate("Trash")}
                </button>
              </>
            )}
            {card.phase === "failed" && (
              <>
                {item ? (
                  <button type="button" class="vexo-button vexo-button--secondary" disabled={busy} onClick={() => void run("gif", () => ipc.convertToGif(item), () => undefined)}>
                    {translate("Retry")}
                  </button>
                ) : (
                  <button type="button" class="vexo-button vexo-button--secondary" disabled={busy} onClick={() => void run("library", () => ipc.openLibrary(), () => dismissRef.current())}>
                    {translate("Open Library")}
                  </button>
                )}
                <button type="button" class="vexo-button vexo-button--secondary" onClick={() => dismissRef.current()}>{translate("Close")}</button>
              </>
            )}
          </div>
        </div>
      </div>
    );
  }

  return (
    <div data-view="toast" class="toast-notice-frame">
      {notice && (
        <div class="toast-notice" data-drawn>
          {notice.symbol && <Icon name={notice.symbol} size={14} />}
          <span>{translate(notice.title)}</span>
        </div>
      )}
    </div>
  );
}
