// What the overlay says when its screenshot could not be saved: a system reason (a full or
// read-only disk) in the user's words and language, where trying again cannot help until it is
// mended; else the core's own reason (a library that went away).
import { systemReason } from "../errors";
import { sentences, translate } from "../i18n";

export function saveFailureText(error: unknown): string {
  const reason = typeof error === "string" ? error.trim() : error instanceof Error ? error.message.trim() : "";
  if (!reason) return translate("Couldn't save the screenshot. Try again.");
  const known = systemReason(reason);
  if (known) return sentences(translate("Couldn't save the screenshot."), translate(known));
  return sentences(translate("Couldn't save the screenshot. Try again."), reason);
}
