// The overlay's text-recognition panels: the result (with Copy Text and Select Another Region) and
// the consent to send the selection to a remote profile. Both sit beside the selection.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { ipc, type PreparedOcrRequest } from "../ipc";
import { formatText, translate } from "../i18n";
import { Icon } from "../components/VexoIcons";
import { providerLabel } from "../components/providerLabel";
import { imageSizeLine } from "../components/ocr-image";
import "./ocr-panels.css";
import { useDialogFocusTrap } from "../components/useDialogFocusTrap";
import { isComposing } from "../components/text-composition";
import { CONSENT_PANEL_WIDTH, RESULT_PANEL_WIDTH, placeOcrPanel } from "./ocr-placement";
import { FAILED } from "./ocr-flow";
import type { Rect } from "../picture/geometry";

interface Placing {
  selection: Rect | null;
  bounds: Rect;
  modeSelector: Rect | null;
}

// Measures its content (rendered plus hidden overflow) on every size change and places itself.
function PlacedPanel({ width, placing, children, className, ...rest }: { width: number; placing: Placing; children: ComponentChildren; className: string } & Record<string, unknown>) {
  const ref = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState<number | null>(null);
  useLayoutEffect(() => {
    const node = ref.current;
    if (!node) return;
    const measure = () => setHeight(Math.ceil(node.scrollHeight));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(node);
    for (const child of node.children) observer.observe(child);
    return () => observer.disconnect();
  }, []);
  const at = placeOcrPanel({ panelWidth: width, measuredHeight: height, ...placing });
  return (
    <div
      ref={ref}
      class={`vexo-hud ${className}`}
      style={{ left: `${at.x}px`, top: `${at.y}px`, width: `${at.width}px`, maxHeight: `${at.maxHeight}px` }}
      onPointerDown={(event) => event.stopPropagation()}
      onContextMenu={(event) => event.stopPropagation()}
      {...rest}
    >
      {children}
    </div>
  );
}

export interface OcrResultPanelProps {
  placing: Placing;
  text: string;
  saved: boolean;
  error: string | null;
  onReselect(): void;
  onClose(): void;
}

export function OcrResultPanel({ placing, text, saved, error, onReselect, onClose }: OcrResultPanelProps) {
  const [copy, setCopy] = useState<"idle" | "copying" | "copied" | "failed">("idle");
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  const hasText = !error && text.trim() !== "";
  const title = error ? FAILED : hasText ? "Recognized Text" : "No Text Found";
  const copyText = () => {
    if (copy === "copying" || copy === "copied") return;
    setCopy("copying");
    ipc.copyText(text).then(
      () => alive.current && setCopy("copied"),
      () => alive.current && setCopy("failed"),
    );
  };
  return (
    <PlacedPanel width={RESULT_PANEL_WIDTH} placing={placing} className="vexo-ocr-panel vexo-ocr-result" role="region" aria-labelledby="vexo-ocr-result-title">
      <div class="vexo-ocr-panel__header">
        <Icon name="text.viewfinder" size={16} />
        <h2 id="vexo-ocr-result-title">{translate(title)}</h2>
        <button type="button" class="vexo-ocr-panel__close" aria-label={translate("Close")} title={translate("Close")} onClick={onClose}>
          <Icon name="xmark" size={12} />
        </button>
      </div>
      {hasText ? (
        <div class="vexo-ocr-result__text" role="region" aria-label={translate("Recognized Text")} tabIndex={0}>
          {text}
        </div>
      ) : null}
      {error && error !== title ? <div class="vexo-ocr-panel__message">{translate(error)}</div> : null}
      {hasText ? <div class="vexo-ocr-panel__message" role="status">{translate(saved ? "Saved to Text History" : "History wasn't saved. Copy the text before closing.")}</div> : null}
      {copy === "failed" ? <div class="vexo-ocr-panel__message vexo-ocr-panel__message--error" role="alert">{translate("Couldn't copy text.")}</div> : null}
      <div class="vexo-ocr-panel__footer">
        <button type="button" class={hasText ? "vexo-ocr-panel__secondary" : "vexo-ocr-panel__primary"} onClick={onReselect}>
          <Icon name="crop" size={14} />
          <span>{translate("Select Another Region")}</span>
        </button>
        {hasText ? (
          <button type="button" class="vexo-ocr-panel__primary" disabled={copy === "copying" || copy === "copied"} onClick={copyText}>
            <Icon name="doc.on.doc" size={14} />
            <span>{translate("Copy Text")}</span>
          </button>
        ) : null}
      </div>
    </PlacedPanel>
  );
}

export interface RemoteOcrConsentPanelProps {
  placing: Placing;
  prepared: PreparedOcrRequest;
  remoteFailed: boolean;
  onLocal(): void;
  onSend(): void;
  onCancel(): void;
}

export function RemoteOcrConsentPanel({ placing, prepared, remoteFailed, onLocal, onSend, onCancel }: RemoteOcrConsentPanelProps) {
  const dialog = useRef<HTMLDivElement>(null);
  const local = useRef<HTMLButtonElement>(null);
  useDialogFocusTrap(dialog, true);
  useLayoutEffect(() => local.current?.focus(), []);
  const profile = prepared.profile;
  if (!profile) return null;
  const onKeyDown = (event: KeyboardEvent) => {
    if (isComposing(event)) return;
    if ((event.key === "Enter" || event.key === "Return") && !event.repeat) {
      // Return means local, whichever button has the focus: nothing is sent by accident.
      event.preventDefault();
      event.stopPropagation();
      onLocal();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onCancel();
    }
  };
  return (
    <PlacedPanel width={CONSENT_PANEL_WIDTH} placing={placing} className="vexo-ocr-panel vexo-ocr-consent">
      <div ref={dialog} role="dialog" aria-modal="true" aria-labelledby="vexo-ocr-consent-title" tabIndex={-1} onKeyDown={onKeyDown}>
        <div class="vexo-ocr-panel__header">
          <span class="vexo-ocr-consent__badge">{translate("Image leaves this device")}</span>
          <button type="button" class="vexo-ocr-panel__close" aria-label={translate("Cancel")} title={translate("Cancel")} onClick={onCancel}>
            <Icon name="xmark" size={12} />
          </button>
        </div>
        <h2 id="vexo-ocr-consent-title">{translate("Send image for remote OCR?")}</h2>
        <p class="vexo-ocr-panel__message">{translate("Only this selected image will be sent after you click Send or Retry.")}</p>
        <dl class="vexo-ocr-consent__details">
          <dt>{translate("Profile")}</dt>
          <dd>{profile.name}</dd>
          <dt>{translate("Provider")}</dt>
          <dd>{providerLabel(profile.provider) ?? profile.provider}</dd>
          <dt>{translate("Destination")}</dt>
          <dd title={profile.origin}>{profile.origin}</dd>
          <dt>{translate("Model")}</dt>
          <dd>{profile.model}</dd>
          <dt>{translate("Image")}</dt>
          <dd>{imageSizeLine(prepared)}</dd>
        </dl>
        {remoteFailed ? <p class="vexo-ocr-panel__message vexo-ocr-panel__message--error" role="alert">{translate("Remote OCR failed. The image was not sent again.")}</p> : null}
        <p class="vexo-ocr-panel__hint">{translate("Press Return to use local OCR for this image only.")}</p>
        <div class="vexo-ocr-panel__footer">
          <button type="button" class="vexo-ocr-panel__secondary" onClick={onCancel}>
            {translate("Cancel")}
          </button>
          <span class="vexo-ocr-panel__spacer" />
          <button ref={local} type="button" class="vexo-ocr-panel__primary" onClick={onLocal}>
            {translate("Use Local This Time")}
          </button>
          <button type="button" class="vexo-ocr-panel__secondary vexo-ocr-consent__send" onClick={onSend}>
            {remoteFailed ? translate("Retry Remote OCR") : formatText("Send to %@", profile.name)}
          </button>
        </div>
      </div>
    </PlacedPanel>
  );
}
