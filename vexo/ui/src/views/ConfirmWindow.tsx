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
import { loadFrozenPicture } from "../picture/frozen-picture";

// The dimming the backdrop has where the screen composites, laid over the screen's own pixels.
export const BACKDROP_DIM = "rgba(0, 0, 0, 0.55)";

// The screen beneath as a canvas, dimmed; null when the page has none to draw.
async function dimmedBackdrop(token: string | undefined): Promise<HTMLCanvasElement | null> {
  if (!token || document.documentElement.dataset.compositing !== "no") return null;
  try {
    const { canvas } = await loadFrozenPicture(token);
    const context = canvas.getContext("2d");
    if (!context) return null;
    context.fillStyle = BACKDROP_DIM;
    context.fillRect(0, 0, canvas.width, canvas.height);
    return canvas;
  } catch {
    return null;
  }
}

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
  const pictureRef = useRef<HTMLDivElement>(null);
  // The screen beneath is drawn before the window first shows, so it never appears undimmed.
  const [backdrop, setBackdrop] = useState<HTMLCanvasElement | null | undefined>(undefined);
  // Tab and Shift+Tab go round the dialog's buttons: the window holds nothing else.
  useDialogFocusTrap(dialogRef, true);
  const text = (value: string) => (props.localize ? translate(value) : value);
  let confirmLabel = text(props.confirmLabel);
  if (props.localize && props.kind === "batchDelete") confirmLabel = confirmLabel.replace("{n}", String(ids.length));
  const close = () => void currentWindow.close().catch(() => undefined);

  useEffect(() => {
    let live = true;
    void dimmedBackdrop(props.backdrop).then((canvas) => live && setBackdrop(canvas));
    return () => {
      live = false;
    };
  }, [props.backdrop]);
  useEffect(() => {
    if (backdrop === undefined) return;
    if (backdrop) pictureRef.current?.replaceChildren(backdrop);
    return watchDrawnRegion();
  }, [backdrop]);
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
    <div data-view="confirm" class="confirm-backdrop" data-drawn={backdrop ? "" : undefined}>
      {backdrop && <div ref={pictureRef} class="confirm-backdrop-picture" />}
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
