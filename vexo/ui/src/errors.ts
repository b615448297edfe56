// Forwards the page's uncaught errors and unhandled rejections to the core's log. The page never
// shows these reports. And the core's failures in the user's words.
import { translate } from "./i18n";

export const MAX_REPORT_LENGTH = 2000;

// Cut at a code point, never inside a surrogate pair: a lone surrogate is not valid UTF-8 text and
// would make the core reject the whole report.
export function truncateReport(text: string, limit = MAX_REPORT_LENGTH): string {
  if (text.length <= limit) return text;
  let count = 0;
  let end = 0;
  for (const symbol of text) {
    if (count === limit) break;
    end += symbol.length;
    count++;
  }
  return text.slice(0, end);
}

function asText(value: unknown): string {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

export function describeWindowError(
  message: unknown,
  source: string | null | undefined,
  line: number | null | undefined,
): string {
  return `window.onerror: ${asText(message)}\n${source || ""}:${line || 0}`;
}

export function describeRejection(reason: unknown): string {
  if (reason instanceof Error) return `unhandledrejection: ${reason.message}\n${reason.stack || ""}`;
  return `unhandledrejection: ${asText(reason)}`;
}

// Returns the report itself, for failures the page catches but the log should still hear of.
export function reportPageErrors(target: Window, send: (message: string) => Promise<unknown>): (text: string) => void {
  const report = (text: string) => {
    send(truncateReport(text)).catch(() => {
      // The core may refuse this window or be gone; the page has nowhere else to report to.
    });
  };
  target.addEventListener("error", (event: ErrorEvent) => {
    const message = event.error instanceof Error ? event.error.message : event.message;
    report(describeWindowError(message, event.filename, event.lineno));
  });
  target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    report(describeRejection(event.reason));
  });
  return report;
}

// The first of the core's own sentences that an error contains, for a banner; else the fallback.
export function knownErrorText(error: unknown, known: readonly string[], fallback: string): string {
  const text = asText(error);
  return known.find((sentence) => text.includes(sentence)) ?? fallback;
}

// The system's reasons that the core passes on (the C library's texts, as in "io error: Read-only
// file system"), each as a sentence in the user's words; the key of the translation tables.
const SYSTEM_REASONS: ReadonlyArray<readonly [RegExp, string]> = [
  [/no space left on device|disk quota exceeded|os error (28|122)\b/i, "The disk is full. Free some space, then try again."],
  [/read-only file system|os error 30\b/i, "The folder is read-only. Choose a folder you can write to."],
  [/too many open files|os error (23|24)\b/i, "Too many files are open. Close some programs, then try again."],
  [/permission denied|operation not permitted|os error (1|13)\b/i, "Vexo is not allowed to write there. Check the folder's permissions."],
  [/input\/output error|os error 5\b/i, "The disk could not be read or written. Check the disk, then try again."],
];

// The user's sentence (untranslated) for the system reason a core error carries, if it carries one.
export function systemReason(error: unknown): string | null {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  return SYSTEM_REASONS.find(([pattern]) => pattern.test(text))?.[1] ?? null;
}

// Why something failed, in the user's words and language: the system's reason when the core passes
// one on (a full disk, an input/output error), else the core's own sentence.
export function failureText(error: string): string {
  return translate(systemReason(error) ?? error);
}
