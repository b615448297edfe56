// The overlay's state machine: every state against every event, the moves it makes and the ones it
// refuses.
import { test } from "node:test";
import assert from "node:assert/strict";
import { OVERLAY_STATES, takesGestures, transition, type OverlayEvent, type OverlayState } from "../../src/overlay/state";

const ALL = OVERLAY_STATES;
const OCR: OverlayState[] = ["ocr-preparing", "ocr-recognizing", "ocr-consent", "ocr-result"];
const except = (...states: OverlayState[]) => ALL.filter((s) => !states.includes(s));

// Each event, the states that take it and where each goes; every other state refuses it.
const TABLE: Array<{ event: OverlayEvent; moves: Array<[OverlayState[], OverlayState]> }> = [
  { event: { kind: "select", mode: "screenshot" }, moves: [[["mode-select", "selecting", "record-options"], "selecting"]] },
  { event: { kind: "select", mode: "record" }, moves: [[["mode-select", "selecting", "record-options"], "record-options"]] },
  // The recognition flow moves on from "selecting" once it starts.
  { event: { kind: "select", mode: "ocr" }, moves: [[["mode-select", "selecting", "record-options"], "selecting"]] },
  { event: { kind: "switch-mode", mode: "record", selected: true }, moves: [[except("qr-result", "ocr-result"), "record-options"]] },
  { event: { kind: "switch-mode", mode: "record", selected: false }, moves: [[except("qr-result", "ocr-result"), "selecting"]] },
  { event: { kind: "switch-mode", mode: "screenshot", selected: true }, moves: [[except("qr-result", "ocr-result"), "selecting"]] },
  { event: { kind: "switch-mode", mode: "ocr", selected: true }, moves: [[except("qr-result", "ocr-result"), "selecting"]] },
  { event: { kind: "annotate" }, moves: [[["selecting"], "annotating"]] },
  { event: { kind: "scan-qr" }, moves: [[["selecting", "annotating"], "qr-result"]] },
  { event: { kind: "close-qr", back: "annotating" }, moves: [[["qr-result"], "annotating"]] },
  { event: { kind: "close-qr", back: "selecting" }, moves: [[["qr-result"], "selecting"]] },
  { event: { kind: "ocr", step: "ocr-preparing" }, moves: [[["mode-select", "selecting", "record-options", ...OCR], "ocr-preparing"]] },
  { event: { kind: "ocr", step: "ocr-recognizing" }, moves: [[["ocr-preparing", "ocr-consent"], "ocr-recognizing"]] },
  { event: { kind: "ocr", step: "ocr-consent" }, moves: [[["ocr-preparing", "ocr-recognizing"], "ocr-consent"]] },
  { event: { kind: "ocr", step: "ocr-result" }, moves: [[OCR, "ocr-result"]] },
  { event: { kind: "reselect" }, moves: [[["ocr-result"], "selecting"]] },
  { event: { kind: "drop-selection" }, moves: [[["selecting"], "mode-select"]] },
];

test("every state takes or refuses every event", () => {
  for (const { event, moves } of TABLE) {
    for (const state of ALL) {
      const move = moves.find(([from]) => from.includes(state));
      assert.equal(transition(state, event), move ? move[1] : null, `${state} + ${JSON.stringify(event)}`);
    }
  }
});

test("a capture's journeys pass through the machine", () => {
  const walk = (events: OverlayEvent[]) => events.reduce<OverlayState | null>((s, e) => (s ? transition(s, e) : null), "mode-select");
  // Select, draw, scan QR codes, close the results: back to drawing.
  assert.equal(walk([{ kind: "select", mode: "screenshot" }, { kind: "annotate" }, { kind: "scan-qr" }, { kind: "close-qr", back: "annotating" }]), "annotating");
  // OCR: prepare, ask consent, recognise remotely, show, then select another region.
  assert.equal(walk([{ kind: "select", mode: "ocr" }, { kind: "ocr", step: "ocr-preparing" }, { kind: "ocr", step: "ocr-consent" },
    { kind: "ocr", step: "ocr-recognizing" }, { kind: "ocr", step: "ocr-result" }, { kind: "reselect" }]), "selecting");
  // A drawing cannot start before a region is chosen; the result panel takes no mode switch.
  assert.equal(walk([{ kind: "annotate" }]), null);
  assert.equal(walk([{ kind: "select", mode: "ocr" }, { kind: "ocr", step: "ocr-preparing" }, { kind: "ocr", step: "ocr-result" },
    { kind: "switch-mode", mode: "screenshot", selected: true }]), null);
  assert.deepEqual(ALL.filter(takesGestures), ["mode-select", "selecting", "record-options"]);
});
