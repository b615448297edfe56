// Forwards the page's uncaught errors and unhandled rejections to the core's log. The page never
// shows these reports.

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
