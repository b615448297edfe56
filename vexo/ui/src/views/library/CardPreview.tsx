// A card's preview box: created only while the card lies within 400 px of the visible area; a
// failed preview asks about the file and shows its state with Retry or Restore File…. Every kind
// shows a still thumbnail: a live video element per card kept a decoder and its buffers in the
// web process long after the card was gone.
import { useEffect, useState, type MutableRef } from "preact/hooks";
import { ipc, resourceUrl, type AssetDto } from "../../ipc";
import { translate } from "../../i18n";
import type { CardContext } from "./model";

export interface CardPreviewProps {
  item: AssetDto;
  availability: string | undefined;
  revision: number;
  card: MutableRef<HTMLElement | null>;
  context: CardContext;
}

export function CardPreview({ item, availability, revision, card, context }: CardPreviewProps) {
  const [near, setNear] = useState(false);
  const [failed, setFailed] = useState(false);
  const [checking, setChecking] = useState(false);
  const [restoring, setRestoring] = useState(false);

  useEffect(() => {
    const element = card.current;
    if (!element) return;
    const observer = new IntersectionObserver(
      (entries) => {
        // A grid hidden behind another section keeps its previews for when it shows again.
        if (element.getClientRects().length === 0) return;
        setNear(entries.some((entry) => entry.isIntersecting));
      },
      { root: context.scrollRoot, rootMargin: "400px 0px" },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [context.scrollRoot]);

  // A new revision starts the preview over.
  useEffect(() => setFailed(false), [revision]);

  const askAvailability = async () => {
    setChecking(true);
    try {
      const answer = await ipc.getAssetAvailability(item.id);
      context.reportAvailability(item.id, revision, answer?.status ?? "unreadable");
      if (answer?.status === "ready") return true;
    } catch {
      // Failing to ask leaves "Preview unavailable" with Retry.
    } finally {
      setChecking(false);
    }
    return false;
  };
  const onError = () => {
    setFailed(true);
    void askAvailability();
  };
  const retry = async () => {
    if (await askAvailability()) setFailed(false);
  };
  const restore = async () => {
    setRestoring(true);
    try {
      await context.restoreMissing(item);
    } finally {
      setRestoring(false);
    }
  };

  const state =
    availability === "missing"
      ? "missing"
      : availability === "libraryUnavailable"
        ? "library"
        : availability !== undefined && availability !== "ready"
          ? "unreadable"
          : failed && !checking
            ? "failed"
            : "content";

  return (
    <div class="library-card__preview">
      {!near ? null : state === "missing" ? (
        <div class="library-card__state">
          <span>{translate("File missing")}</span>
          <button type="button" class="vexo-button vexo-button--secondary" disabled={restoring} onClick={() => void restore()}>
            {translate("Restore File…")}
          </button>
        </div>
      ) : state === "library" ? (
        <div class="library-card__state">{translate("Library unavailable")}</div>
      ) : state === "unreadable" || state === "failed" ? (
        <div class="library-card__state">
          <span>{translate(state === "failed" ? "Preview unavailable" : "Can't read this file")}</span>
          <button type="button" class="vexo-button vexo-button--secondary" disabled={checking} onClick={() => void retry()}>
            {translate("Retry")}
          </button>
        </div>
      ) : item.kind === "video" ? (
        <>
          <img key={revision} class="library-card__media" src={resourceUrl("thumbnail", [item.id], [["v", revision]])} alt="" draggable={false} onError={onError} />
          <span class="library-card__play" aria-hidden="true" />
        </>
      ) : (
        <>
          <img key={revision} class="library-card__media" src={resourceUrl("thumbnail", [item.id], [["v", revision]])} alt="" draggable={false} onError={onError} />
          {item.kind === "gif" ? <span class="library-card__gif">GIF</span> : null}
        </>
      )}
    </div>
  );
}
