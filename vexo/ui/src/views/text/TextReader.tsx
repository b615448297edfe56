// One recognised text: a heading with Copy Text and the owner's actions, the text itself (or the
// owner's editor in its place), and the picture it was read from behind a disclosure.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { ipc, resourceUrl } from "../../ipc";
import { translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import "./text.css";

export const isBlank = (text: string | null | undefined) => !text || text.trim() === "";

export interface TextReaderProps {
  text: string;
  imageId?: string | null;
  saved?: boolean;
  editor?: ComponentChildren;
  // Absent: the caption "Recognized Text"; null: no heading.
  heading?: ComponentChildren | null;
  actions?: ComponentChildren;
  feedback?: ComponentChildren;
  actionsDisabled?: boolean;
}

function CopyButton({ text, disabled, onFailed }: { text: string; disabled?: boolean; onFailed(failed: boolean): void }) {
  const [copied, setCopied] = useState(false);
  const ticket = useRef(0);
  useEffect(() => {
    ticket.current++;
    setCopied(false);
    onFailed(false);
  }, [text]);
  useEffect(() => () => void ticket.current++, []);
  const copy = () => {
    const mine = ++ticket.current;
    onFailed(false);
    ipc.copyHistoryText(text).then(
      () => mine === ticket.current && setCopied(true),
      () => mine === ticket.current && onFailed(true),
    );
  };
  const label = translate(copied ? "Text Copied" : "Copy Text");
  return (
    <button type="button" class="vexo-button vexo-button--secondary text-reader__copy" aria-label={label} disabled={disabled} onClick={copy}>
      <Icon name={copied ? "checkmark" : "doc.on.doc"} size={14} />
      <span class="text-reader__long">{label}</span>
      <span class="text-reader__short">{translate(copied ? "Copied" : "Copy")}</span>
    </button>
  );
}

function SourceImage({ id }: { id: string }) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [id]);
  const open = (event: Event) => {
    event.preventDefault();
    ipc.openAsset(id).catch(() => setFailed(true));
  };
  return (
    <details class="text-reader__source">
      <summary>
        <Icon name="photo.on.rectangle" size={14} />
        <span>{translate("View Source Image")}</span>
      </summary>
      {failed ? (
        <div class="text-reader__unreadable">{translate("Can't read this file")}</div>
      ) : (
        <a href="#" class="text-reader__picture" aria-label={translate("Open Source Image")} onClick={open}>
          <img src={resourceUrl("media", [id])} alt={translate("OCR Source Image")} onError={() => setFailed(true)} />
        </a>
      )}
    </details>
  );
}

export function TextReader({ text, imageId, saved = true, editor, heading, actions, feedback, actionsDisabled }: TextReaderProps) {
  const [copyFailed, setCopyFailed] = useState(false);
  const blank = isBlank(text);
  return (
    <div class="text-reader">
      <div class="text-reader__header">
        {heading === undefined ? <div class="text-reader__caption">{translate("Recognized Text")}</div> : heading}
        <div class="text-reader__actions">
          {!editor && !blank ? <CopyButton key={imageId ?? ""} text={text} disabled={actionsDisabled} onFailed={setCopyFailed} /> : null}
          {actions}
        </div>
      </div>
      {copyFailed ? <div class="text-reader__error" role="alert">{translate("Couldn't copy text.")}</div> : null}
      {feedback}
      {!saved && !blank ? <div class="text-reader__note" role="status">{translate("History wasn't saved. Copy the text before closing.")}</div> : null}
      {editor ? (
        editor
      ) : blank ? (
        <div class="text-reader__empty">{translate("No Text Found")}</div>
      ) : (
        <div class="text-reader__text" role="region" aria-label={translate("Recognized Text")} tabIndex={0}>
          {text}
        </div>
      )}
      {imageId ? <SourceImage key={imageId} id={imageId} /> : null}
    </div>
  );
}
