// The progress text of one GIF conversion, shared by the library window and the completion toast.
import { formatText, translate } from "../i18n";

export interface GifProgress {
  phase: string;
  progress?: number | null;
}

function percent(progress: number | null | undefined): number | undefined {
  if (typeof progress !== "number" || !Number.isFinite(progress)) return undefined;
  return Math.floor(Math.min(1, Math.max(0, progress)) * 100);
}

export function gifConversionLabel(state: GifProgress): string {
  const value = percent(state.progress);
  switch (state.phase) {
    case "cancelling":
      return translate("Cancelling…");
    case "checking":
      return value === undefined ? translate("Checking video…") : formatText("Checking video… %d%", value);
    case "finalizing":
      return translate("Finishing GIF…");
    case "saving":
      return translate("Saving GIF…");
    case "preparing":
      return translate("Preparing GIF…");
    default:
      return value === undefined ? translate("Creating GIF…") : formatText("Creating GIF… %d%", value);
  }
}
