import { test } from "node:test";
import assert from "node:assert/strict";
import { placeOcrPanel, RESULT_PANEL_WIDTH, CONSENT_PANEL_WIDTH } from "../../src/overlay/ocr-placement";

const bounds = { x: 0, y: 0, width: 1000, height: 600 };
const overlaps = (a: { x: number; y: number; width: number; height: number }, b: { x: number; y: number; width: number; height: number }) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

test("OCR panels go beside the selection, inside the screen and clear of the mode selector", () => {
  const selector = { x: 380, y: 44, width: 240, height: 34 };
  const cases: Array<{ name: string; selection: { x: number; y: number; width: number; height: number } | null; width: number; measured: number | null; selector: typeof selector | null }> = [
    { name: "room below", selection: { x: 100, y: 100, width: 200, height: 150 }, width: RESULT_PANEL_WIDTH, measured: 200, selector: null },
    { name: "only room above", selection: { x: 100, y: 380, width: 300, height: 200 }, width: RESULT_PANEL_WIDTH, measured: 200, selector: null },
    { name: "full height selection", selection: { x: 0, y: 0, width: 500, height: 600 }, width: CONSENT_PANEL_WIDTH, measured: 300, selector },
    { name: "not measured yet", selection: { x: 300, y: 120, width: 400, height: 100 }, width: CONSENT_PANEL_WIDTH, measured: null, selector },
  ];
  for (const c of cases) {
    const at = placeOcrPanel({ panelWidth: c.width, measuredHeight: c.measured, selection: c.selection, bounds, modeSelector: c.selector });
    const height = Math.min(c.measured ?? 160, at.maxHeight);
    const box = { x: at.x, y: at.y, width: at.width, height };
    assert.equal(at.width, c.width, c.name);
    assert.ok(at.x >= 8 && at.y >= 8 && at.x + at.width <= 992 && at.y + height <= 592, `${c.name}: ${JSON.stringify(box)}`);
    if (c.selection) assert.ok(!overlaps(box, c.selection), `${c.name}: covers the selection ${JSON.stringify(box)}`);
    if (c.selector) assert.ok(!overlaps(box, c.selector), `${c.name}: covers the mode selector ${JSON.stringify(box)}`);
  }
});

test("a tall panel is held to the tallest free area; without a selection it hangs from the top", () => {
  const tall = placeOcrPanel({ panelWidth: RESULT_PANEL_WIDTH, measuredHeight: 2000, selection: { x: 100, y: 100, width: 800, height: 150 }, bounds, modeSelector: null });
  assert.equal(tall.maxHeight, 600 - 8 - (250 + 10));
  const none = placeOcrPanel({ panelWidth: RESULT_PANEL_WIDTH, measuredHeight: 120, selection: null, bounds, modeSelector: null });
  assert.ok(none.y >= 8 && none.y <= 20, JSON.stringify(none));
  const narrow = placeOcrPanel({ panelWidth: CONSENT_PANEL_WIDTH, measuredHeight: 100, selection: null, bounds: { x: 0, y: 0, width: 300, height: 400 }, modeSelector: null });
  assert.equal(narrow.width, 284);
});
