// The confirm window's view: a question over a dimmed backdrop with Cancel and a destructive
// confirm button. The page runs the confirmed action itself and then closes its window.
import { useEffect, useRef, useState } from "preact/hooks";
import type { ConfirmProps } from "../router";
import { translate } from "../i18n";
import { currentWindow, ipc } from "../ipc";
import { watchDrawnRegion } from "../drawn-region";
import "./ConfirmWindow.css";
import { listen } from "../components/listen";
import { useDialogFocusTrap } from "../components/useDialogFocusTrap";

// The command a kind runs on confirm; none for a kind the page does not know.
export function confirmAction(kind: string, ids: readonly string[]): (() => Promise<unknown>) | null {
  if (kind === "emptyTrash") return () => ipc.emptyTrash();
  if (kind === "batchDelete") return () => ipc.batchPermanentlyDelete([...ids]);
  if (kind.startsWith("delete:")) return () => ipc.permanentlyDelete(kind.slice("delete:".length));
  if (kind.startsWith("removeMissing:")) return () => ipc.removeMissingAsset(kind.slice("removeMissing:".length));
  return null;
}

export default function ConfirmWindow(props: ConfirmProps) {
  const ids = props.ids ?? [];
  const [running, setRunning] = useState(false);
  const [error, setError] = useState(false);
  const runningRef = useRef(false);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  // Tab and Shift+Tab go round the dialog's buttons: the window holds nothing else.
  useDialogFocusTrap(dialogRef, true);
  const text = (value: string) => (props.localize ? translate(value) : value);
  let confirmLabel = text(props.confirmLabel);
  if (props.localize && props.kind === "batchDelete") confirmLabel = confirmLabel.replace("{n}", String(ids.length));
  const close = () => void currentWindow.close().catch(() => undefined);

  useEffect(() => watchDrawnRegion(), []);
  useEffect(() => {
    cancelRef.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || runningRef.current) return;
      event.preventDefault();
      close();
    };
    return listen(window, { keydown: onKey });
  }, []);

  const confirm = async () => {
    if (runningRef.current) return;
    const action = confirmAction(props.kind, ids);
    if (!action) return close();
    runningRef.current = true;
    setRunning(true);
    setError(false);
    try {
      await action();
      close();
    } catch {
      setError(true);
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
  };

  return (
    <div data-view="confirm" class="confirm-backdrop">
      <div ref={dialogRef} tabIndex={-1} class="confirm-dialog vexo-canvas-surface" data-drawn role="alertdialog" aria-modal="true" aria-labelledby="confirm-title"
           aria-describedby={props.message ? "confirm-message" : undefined}>
        <h1 id="confirm-title" class="confirm-title">{text(props.title)}</h1>
        {props.message && <p id="confirm-message" class="confirm-message">{text(props.message)}</p>}
        {error && <p class="confirm-error" role="alert">{translate("Couldn't complete this action")}</p>}
        <div class="confirm-buttons">
          <button ref={cancelRef} type="button" class="vexo-button vexo-button--secondary" disabled={running} onClick={close}>{translate("Cancel")}</button>
          <button type="button" class="vexo-button vexo-button--destructive-fill confirm-destructive" disabled={running} onClick={() => void confirm()}>
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
