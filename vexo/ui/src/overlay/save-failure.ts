// What the overlay says when its screenshot could not be saved: the core's own reason (a full or
// read-only disk, a library that went away), and for a full disk that trying again cannot help
// until there is room.
import { sentences, translate } from "../i18n";

const FULL_DISK = /no space left on device|os error 28|disk quota exceeded/i;

export function saveFailureText(error: unknown): string {
  const reason = typeof error === "string" ? error.trim() : error instanceof Error ? error.message.trim() : "";
  if (!reason) return translate("Couldn't save the screenshot. Try again.");
  if (FULL_DISK.test(reason)) return sentences(translate("Couldn't save the screenshot."), reason, translate("The disk is full. Free some space, then try again."));
  return sentences(translate("Couldn't save the screenshot. Try again."), reason);
}
