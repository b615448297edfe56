// The text of one library picture in a modal dialog: shown at once when it was recognised before,
// else recognised on this machine. Closing it leaves a running recognition to finish; the core
// keeps its result in Text History.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { ipc, type AssetDto } from "../../ipc";
import { translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { useDialogFocusTrap } from "../../components/useDialogFocusTrap";
import { isComposing } from "../../components/text-composition";
import { isBlank, TextReader } from "./TextReader";

export interface TextDialogProps {
  item: AssetDto;
  onClose(): void;
}

type Shown =
  | { kind: "running" }
  | { kind: "failed"; error: string }
  | { kind: "done"; text: string; saved: boolean; imageId: string };

export function TextDialog({ item, onClose }: TextDialogProps) {
  const ref = useRef<HTMLDivElement>(null);
  const known = typeof item.ocrText === "string";
  const [shown, setShown] = useState<Shown>(known ? { kind: "done", text: item.ocrText as string, saved: true, imageId: item.id } : { kind: "running" });
  const [attempt, setAttempt] = useState(known ? 0 : 1);
  useDialogFocusTrap(ref, true);

  useLayoutEffect(() => {
    ref.current?.focus();
  }, []);

  useEffect(() => {
    if (attempt === 0) return;
    let alive = true;
    setShown({ kind: "running" });
    ipc.recognizeAssetLocal(item.id).then(
      (answer) => {
        if (!alive) return;
        const text = typeof answer?.text === "string" ? answer.text : "";
        setShown({ kind: "done", text, saved: answer?.saved === true, imageId: answer?.asset?.id ?? item.id });
      },
      (error) => {
        if (alive) setShown({ kind: "failed", error: typeof error === "string" && error !== "" ? error : "Local OCR failed." });
      },
    );
    return () => {
      alive = false;
    };
  }, [attempt]);

  const onKeyDown = (event: KeyboardEvent) => {
    // Nothing typed here reaches the window behind.
    event.stopPropagation();
    if (event.key === "Escape" && !isComposing(event)) {
      event.preventDefault();
      onClose();
    }
  };

  const hasText = shown.kind === "done" && !isBlank(shown.text);
  return (
    <div class="text-dialog-backdrop">
      <div ref={ref} class="text-dialog" role="dialog" aria-modal="true" aria-labelledby="text-dialog-title" tabIndex={-1} onKeyDown={onKeyDown}>
        <div class="text-dialog__header">
          <div>
            <h2 id="text-dialog-title">{translate(hasText ? "Recognized Text" : "Local OCR")}</h2>
            {hasText && shown.kind === "done" && shown.saved ? <div class="text-dialog__saved">{translate("Saved to Text History")}</div> : null}
          </div>
          <button type="button" class="vexo-button vexo-button--ghost text-dialog__close" aria-label={translate("Close")} title={translate("Close")} onClick={onClose}>
            <Icon name="xmark" size={16} />
          </button>
        </div>
        {shown.kind === "running" ? (
          <div class="text-dialog__progress" role="status">
            <Icon name="text.viewfinder" size={28} />
            <div>{translate("Recognizing Text…")}</div>
            <div class="text-dialog__note">{translate("You can close this window. Successful results are saved to Text History.")}</div>
          </div>
        ) : shown.kind === "failed" ? (
          <div class="text-dialog__progress">
            <div role="alert">{translate(shown.error)}</div>
            <button type="button" class="vexo-button vexo-button--secondary" onClick={() => setAttempt((n) => n + 1)}>
              {translate("Retry")}
            </button>
          </div>
        ) : (
          <TextReader text={shown.text} imageId={shown.imageId} saved={shown.saved} heading={null} />
        )}
      </div>
    </div>
  );
}
