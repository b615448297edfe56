// The overlay's states and the one function that moves between them. The view changes its state
// only through `transition`; an event a state does not take is refused (null) and changes nothing.
export type Mode = "screenshot" | "record" | "ocr";

export type OverlayState =
  | "mode-select" | "selecting" | "annotating" | "qr-result" | "ocr-preparing" | "ocr-recognizing" | "ocr-consent"
  | "ocr-result" | "record-options";

export const OVERLAY_STATES: readonly OverlayState[] = [
  "mode-select", "selecting", "annotating", "qr-result", "ocr-preparing", "ocr-recognizing", "ocr-consent", "ocr-result",
  "record-options",
];

export type OcrStep = "ocr-preparing" | "ocr-recognizing" | "ocr-consent" | "ocr-result";

export type OverlayEvent =
  // A drag or a window click chose a region. In OCR mode the text recognition flow moves on from
  // "selecting" once it starts.
  | { kind: "select"; mode: Mode }
  // A mode button; `selected` when a selection of at least 3 x 3 is kept.
  | { kind: "switch-mode"; mode: Mode; selected: boolean }
  // A drawing tool was chosen over a selection.
  | { kind: "annotate" }
  | { kind: "scan-qr" }
  // The QR results closed, back to the state the scan began in.
  | { kind: "close-qr"; back: "selecting" | "annotating" }
  // A step of the text recognition flow.
  | { kind: "ocr"; step: OcrStep }
  // Select Another Region, or a press on the background under the OCR result.
  | { kind: "reselect" }
  // A right-click dropped the selection.
  | { kind: "drop-selection" };

const OCR_STEPS: readonly OverlayState[] = ["ocr-preparing", "ocr-recognizing", "ocr-consent", "ocr-result"];
const isOcr = (state: OverlayState) => OCR_STEPS.includes(state);

// Where each step of the text recognition flow may come from.
function ocrFrom(state: OverlayState, step: OcrStep): boolean {
  switch (step) {
    case "ocr-preparing":
      return state === "mode-select" || state === "selecting" || state === "record-options" || isOcr(state);
    case "ocr-recognizing":
      return state === "ocr-preparing" || state === "ocr-consent";
    case "ocr-consent":
      return state === "ocr-preparing" || state === "ocr-recognizing";
    case "ocr-result":
      return isOcr(state);
  }
}

export function transition(state: OverlayState, event: OverlayEvent): OverlayState | null {
  switch (event.kind) {
    case "select":
      if (state !== "mode-select" && state !== "selecting" && state !== "record-options") return null;
      return event.mode === "record" ? "record-options" : "selecting";
    case "switch-mode":
      if (state === "qr-result" || state === "ocr-result") return null;
      return event.selected && event.mode === "record" ? "record-options" : "selecting";
    case "annotate":
      return state === "selecting" ? "annotating" : null;
    case "scan-qr":
      return state === "selecting" || state === "annotating" ? "qr-result" : null;
    case "close-qr":
      return state === "qr-result" ? event.back : null;
    case "ocr":
      return ocrFrom(state, event.step) ? event.step : null;
    case "reselect":
      return state === "ocr-result" ? "selecting" : null;
    case "drop-selection":
      return state === "selecting" ? "mode-select" : null;
  }
}

// States in which the background's pointer handlers make and adjust the selection.
export const takesGestures = (state: OverlayState) => state === "mode-select" || state === "selecting" || state === "record-options";
