// What the scrolling-capture panel shows for a status: the derived flags, the status line and the
// finish error it recognises. Pure, so the page and its tests share one reading.
import { knownErrorText } from "../errors";

export interface ScrollDetailPreview {
  image: string;
  revision: number;
  left: number;
  top: number;
  width: number;
  height: number;
  displayScale: number;
}

export interface ScrollStatus {
  sessionId: string;
  phase: string;
  width: number;
  height: number;
  revision: number;
  frames: number;
  detailPreview: ScrollDetailPreview | null;
  // Which preview the core holds; a status carries `detailPreview` only when the panel's is older.
  previewGeneration?: number;
  viewportTop: number;
  viewportHeight: number;
  contentOrigin: number;
  canSavePartial: boolean;
  // Placed rows a save would leave out; `height` is what it keeps.
  leftOut?: number;
  message: string | null;
}

export type PanelAction = "finish" | "pin" | "cancel" | null;

// Whether two statuses show the same thing: every field equal, the preview by its contents. A
// still capture answers the same status five times a second, and keeping the one held spares
// the panel a render for each.
export function sameStatus(a: ScrollStatus, b: ScrollStatus): boolean {
  return sameFields(a, b, (key) => key === "detailPreview" && !!a.detailPreview && !!b.detailPreview && sameFields(a.detailPreview, b.detailPreview));
}

// The same keys with the same values; `alike` may accept a pair of values that are not identical.
function sameFields<T extends object>(a: T, b: T, alike: (key: keyof T) => boolean = () => false): boolean {
  const keys = Object.keys(a) as Array<keyof T>;
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key] || alike(key));
}

export interface PanelFlags {
  busy: boolean;
  canCancel: boolean;
  partial: boolean;
  canFinish: boolean;
  canPin: boolean;
}

export function panelFlags(status: ScrollStatus | null, action: PanelAction, finished: boolean): PanelFlags {
  const phase = status?.phase ?? "";
  const busy = action !== null || phase === "finishing" || phase === "saving";
  const canCancel = !finished && action !== "cancel" && phase !== "saving";
  // Also while capturing: placed rows below content still changing would be left out of a save.
  const partial = !!status?.canSavePartial && (phase === "reconnecting" || phase === "failed" || phase === "limit" || phase === "capturing");
  const sized = !!status && status.width > 0 && status.height > 0;
  const canFinish = !busy && sized && (phase === "capturing" || phase === "limit" || phase === "failed" || partial);
  return { busy, canCancel, partial, canFinish, canPin: canFinish && !partial };
}

const PHASE_TEXT: Record<string, string> = {
  capturing: "Scroll up or down",
  reconnecting: "Return to captured content to continue.",
  finishing: "Finishing capture…",
  saving: "Saving…",
  failed: "Could not finish scrolling capture. Try again.",
  limit: "Capture limit reached.",
};

export function statusLine(status: ScrollStatus | null, error: string | null, pollFailed: boolean): string {
  if (error) return error;
  if (pollFailed) return "Could not update scrolling capture. Try again.";
  if (status?.message) return status.message;
  return PHASE_TEXT[status?.phase ?? ""] ?? "Preparing scrolling capture…";
}

const FINISH_ERRORS = [
  "Return to captured content to continue.",
  "Could not save scrolling capture. Try again.",
  "Capture limit reached.",
  "Stop scrolling briefly, then choose Done.",
  "Content was still changing when last seen, so the capture ends above it. Scroll back to it and let it settle, or save the captured area.",
  "No scrolling content has been captured yet.",
  "Save the captured area first, then pin it from the completion preview.",
];

export function finishErrorText(error: unknown): string {
  return knownErrorText(error, FINISH_ERRORS, "Could not finish scrolling capture. Try again.");
}

