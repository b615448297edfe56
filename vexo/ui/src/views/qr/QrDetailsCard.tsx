// One QR code's details: its text, kind, destination and warnings, and the actions on it. The
// saved variant serves the QR Favorites list (copy, open, copy the picture, move to the trash).
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { MoreActions } from "../text/RecordSelection";
import { hasRightToLeftOverride, isDoubtful, qrKind, type QrCodeView } from "./qr-model";
import "./qr.css";

export type QrCardAction = "open" | "copy" | "favorite" | "unfavorite" | "copyImage" | "remove";

export interface QrDetailsCardProps {
  code: QrCodeView;
  saved?: boolean;
  favorite?: boolean;
  autoSaving?: boolean;
  disabled?: boolean;
  meta?: string;
  preview?: ComponentChildren;
  note?: string | null;
  onAction(action: QrCardAction): Promise<unknown>;
}

const SUCCESS: Record<QrCardAction, string> = {
  copy: "Copied to Clipboard",
  copyImage: "Copied to Clipboard",
  favorite: "Saved to QR Favorites",
  remove: "Moved to Trash",
  unfavorite: "Moved to Trash",
  open: "Link opened",
};

export function QrDetailsCard({ code, saved, favorite, autoSaving, disabled, meta, preview, note, onAction }: QrDetailsCardProps) {
  const [running, setRunning] = useState(false);
  const [feedback, setFeedback] = useState<string | null>(null);
  const doubtful = code.text !== null && isDoubtful(code);
  const busy = running || !!disabled;

  const run = async (action: QrCardAction) => {
    if (running) return;
    setRunning(true);
    setFeedback(null);
    try {
      await onAction(action);
      setFeedback(SUCCESS[action]);
    } catch (error) {
      setFeedback(typeof error === "string" ? error : "Could not complete this QR action.");
    } finally {
      setRunning(false);
    }
  };

  const actions =
    code.text === null ? null : saved ? (
      <div class="qr-card__actions">
        <button type="button" class="vexo-button vexo-button--primary" disabled={busy} onClick={() => void run("copy")}>
          {translate("Copy Text")}
        </button>
        {code.url ? (
          <button type="button" class="vexo-button vexo-button--secondary" disabled={busy} onClick={() => void run("open")}>
            {translate("Open Link")}
          </button>
        ) : null}
        <button type="button" class="vexo-button vexo-button--secondary" disabled={busy} onClick={() => void run("copyImage")}>
          {translate("Copy QR Image")}
        </button>
      </div>
    ) : (
      <div class="qr-card__actions">
        {code.url ? (
          <button type="button" class="vexo-button vexo-button--primary" disabled={busy} onClick={() => void run("open")}>
            {translate("Open Link")}
          </button>
        ) : null}
        <button type="button" class={`vexo-button ${code.url ? "vexo-button--secondary" : "vexo-button--primary"}`} disabled={busy} onClick={() => void run("copy")}>
          {translate("Copy Text")}
        </button>
        <button
          type="button"
          class="vexo-button vexo-button--secondary"
          disabled={busy || autoSaving}
          aria-pressed={favorite ? "true" : "false"}
          onClick={() => void run(favorite ? "unfavorite" : "favorite")}
        >
          {translate(autoSaving ? "Saving…" : favorite ? "Remove Favorite" : "Save QR Code")}
        </button>
      </div>
    );

  return (
    <section class={`qr-card${saved ? " qr-card--saved" : ""}`} data-saved={saved ? "true" : undefined}>
      <header class="qr-card__header">
        <Icon name="qrcode" size={15} />
        <h2 class="qr-card__caption">{translate(code.text === null ? "QR Content" : qrKind(code))}</h2>
        {saved && code.text !== null ? (
          <MoreActions disabled={busy}>
            <button type="button" role="menuitem" onClick={() => void run("remove")}>
              {translate("Move to Trash")}
            </button>
          </MoreActions>
        ) : null}
      </header>
      {meta ? <div class="qr-card__meta">{meta}</div> : null}
      {preview}
      <div class="qr-card__content" tabIndex={0}>
        {code.text ?? translate("This QR code could not be decoded. Try a clearer image.")}
      </div>
      {code.text !== null && code.host ? (
        <div class="qr-card__destination">
          {translate("Destination")}
          {": "}
          <bdi>{code.host}</bdi>
        </div>
      ) : null}
      {code.text !== null && doubtful ? (
        <div class="qr-card__warning" role="note">
          {translate("Review this content carefully. This link may be unsafe.")}
        </div>
      ) : code.text !== null && hasRightToLeftOverride(code.text) ? (
        <div class="qr-card__warning" role="note">
          {translate("Review this content carefully.")}
        </div>
      ) : null}
      {code.text !== null && doubtful && !code.url ? (
        <div class="qr-card__note">{translate("Only explicit HTTP or HTTPS links without credentials can be opened.")}</div>
      ) : null}
      {actions}
      {note || feedback ? (
        <div class="qr-card__feedback" role="status">
          {note ? <div>{translate(note)}</div> : null}
          {feedback ? <div>{translate(feedback)}</div> : null}
        </div>
      ) : null}
    </section>
  );
}
