// The overlay's endings that the core takes over: the screenshot confirmed (Done, Pin, Enter,
// Mod+C, double-click), a scrolling capture and a recording started. Each holds the interaction
// lock while its command runs, so a second press does nothing.
import { ipc, invoke, currentWindow, type RecordingOptions } from "../ipc";
import type { InteractionLock } from "../components/useInteractionLock";
import type { AnnotationDocument } from "../annotation/model";
import { expectedSourcePixels, isLargeEnough, type Rect } from "../picture/geometry";
import type { RawPixels } from "../picture/frozen-picture";
import type { OverlayCanvasHandle } from "../annotation/canvas-slot";
import { saveFailureText } from "./save-failure";
import { sendConfirmation } from "./confirm-capture";
import { SCROLL_HAS_MARKS, SCROLL_UNAVAILABLE, scrollCaptureErrorText } from "./scroll-capture";
import { startFailureText } from "./record-options";
import { logFailure, type CaptureInfo, type Model, type Store } from "./model";

// The document of a selection without marks, as the canvas would flatten it.
function unmarkedDocument(selection: Rect, pixels: RawPixels, info: CaptureInfo): AnnotationDocument {
  const display = { width: info.displayWidth, height: info.displayHeight };
  return {
    schemaVersion: 1,
    canvas: { width: selection.width, height: selection.height },
    sourcePixels: expectedSourcePixels({ width: pixels.width, height: pixels.height }, display, selection),
    marks: [],
  };
}

// The canvas is mounted over a selection of at least 3 x 3 while it is drawn on or may be.
export function canvasMounted({ selection, state, image }: Model): boolean {
  return !!image && !!selection && isLargeEnough(selection) && (state === "annotating" || state === "selecting" || state === "qr-result");
}

// The core closes this overlay and opens the scrolling-capture windows in its place.
export function scrollCaptureUnavailable(model: Model): string | null {
  if (!model.scrollingCapture) return SCROLL_UNAVAILABLE;
  return model.hasAnnotations || model.textEditing ? SCROLL_HAS_MARKS : null;
}

export function useFinish({ m, update }: Store, lock: InteractionLock, mounted: { current: boolean }, canvasHandle: { current: OverlayCanvasHandle | null }) {
  const confirm = async (pin = false) => {
    if (!lock.acquire()) return;
    // The busy overlay is drawn once the confirmation is on its way: a render repaints the
    // annotation canvas, which on a large selection would hold the export and the hand-over back.
    // The lock refuses every key, edit and gesture meanwhile.
    const busy = m.current;
    busy.busy = true;
    busy.errorText = null;
    busy.sample = null;
    let shown = false;
    const showBusy = () => {
      if (shown || !mounted.current) return;
      shown = true;
      update(() => {});
    };
    try {
      const handle = canvasMounted(m.current) ? canvasHandle.current : null;
      if (!handle) return logFailure("complete: annotation canvas not mounted");
      const selection = m.current.selection;
      if (!selection) return logFailure("complete: annotation selection not available");
      // Without marks the page draws nothing the frozen picture does not hold: the core cuts it.
      const { pixels, info, hasAnnotations, textEditing } = m.current;
      const unmarked = !hasAnnotations && !textEditing && !!pixels && !!info;
      const result = unmarked ? null : await handle.exportRows();
      if (!unmarked && !result) return logFailure("complete: exportResult returned no data");
      let confirmed = false;
      try {
        await sendConfirmation(result ?? unmarkedDocument(selection, pixels!, info!), selection, pin, showBusy);
        confirmed = true;
        await currentWindow.close();
      } catch (error) {
        logFailure(`confirm_capture rejected: ${error}`);
        if (!confirmed && mounted.current) update((model) => (model.errorText = saveFailureText(error)));
      }
    } finally {
      lock.release();
      if (mounted.current) update((model) => (model.busy = false));
    }
  };

  // Runs a command that hands the capture to the core, under the lock, its refusal in the banner.
  const handOver = async (run: () => Promise<unknown>, refused: (error: unknown) => void) => {
    if (!lock.acquire()) return;
    update((model) => {
      model.busy = true;
      model.errorText = null;
    });
    try {
      await run();
    } catch (error) {
      refused(error);
    } finally {
      lock.release();
      if (mounted.current) update((model) => (model.busy = false));
    }
  };
  const startScrollCapture = async () => {
    const { info, selection } = m.current;
    if (!info || !selection || scrollCaptureUnavailable(m.current)) return;
    await handOver(
      () => invoke("start_scroll_capture", { captureId: info.captureId, selection }),
      (error) => {
        logFailure(`start_scroll_capture rejected: ${error}`);
        if (mounted.current) update((model) => (model.errorText = scrollCaptureErrorText(error)));
      },
    );
  };
  // The core ends the screenshot session and closes this overlay once the countdown opens.
  const startRecording = async () => {
    const { selection, recordOptions } = m.current;
    if (!selection) return;
    await handOver(
      () => ipc.startRecordingFlow(selection, recordOptions),
      (error) => mounted.current && update((model) => (model.errorText = startFailureText(error))),
    );
  };
  const changeRecordOptions = (options: RecordingOptions) => {
    update((model) => {
      model.errorText = null;
      model.recordOptions = options;
    });
    ipc.setRecordingOptions(options).catch(() => {});
  };
  return { confirm, startScrollCapture, startRecording, changeRecordOptions };
}
