// The overlay's selection gestures and its loupe, as pointer sequences and their outcomes.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  confirmsOnDoubleClick, contextAction, hoveredAt, moveTo, NO_GESTURE, press, release, shownArea, type Gesture,
} from "../../src/overlay/gestures";
import { isCopyKey, loupeActive, sampleAt } from "../../src/overlay/loupe-sample";
import type { Rect } from "../../src/picture/geometry";
import type { Mode, OverlayState } from "../../src/overlay/state";

const bounds: Rect = { x: 0, y: 0, width: 400, height: 300 };
const sel: Rect = { x: 100, y: 100, width: 100, height: 50 };
const windows: Rect[] = [{ x: -50, y: 250, width: 100, height: 100 }, { x: 300, y: 10, width: 7, height: 200 }, { x: 290, y: 0, width: 110, height: 300 }];

type Step = [number, number];
// Press, moves and release; answers the selection shown after the last move and the region the
// release chose.
function run(state: OverlayState, selection: Rect | null, steps: Step[], mode: Mode = "screenshot") {
  const [first, ...rest] = steps;
  let g: Gesture = press(state, selection, { x: first[0], y: first[1] });
  let shown = selection;
  for (const [x, y] of rest.slice(0, -1)) ({ gesture: g, selection: shown } = moveTo(g, shown, { x, y }, bounds));
  const [ux, uy] = rest.at(-1) ?? first;
  return { gesture: g, shown, chosen: release(g, { x: ux, y: uy }, mode, windows, bounds) };
}

const CASES: Array<{ name: string; state?: OverlayState; selection?: Rect | null; steps: Step[]; mode?: Mode; shown: Rect | null; chosen: Rect | null }> = [
  { name: "a drag selects both end pixels", steps: [[10, 10], [50, 40], [50, 40]], shown: { x: 10, y: 10, width: 41, height: 31 }, chosen: { x: 10, y: 10, width: 41, height: 31 } },
  { name: "a 2 px drag is a click on the window under it, clipped to the screen", steps: [[20, 280], [22, 280], [22, 280]], shown: null, chosen: { x: 0, y: 250, width: 50, height: 50 } },
  { name: "a click on no window chooses nothing", steps: [[150, 50], [150, 50]], shown: null, chosen: null },
  { name: "a window only 7 px wide is passed over for the next one", steps: [[303, 50], [303, 50]], shown: null, chosen: { x: 290, y: 0, width: 110, height: 300 } },
  { name: "a click in OCR mode selects no window", steps: [[20, 280], [20, 280]], mode: "ocr", shown: null, chosen: null },
  { name: "a drag that passed 3 px and ends as a line shows it but chooses nothing", steps: [[10, 10], [20, 10], [20, 10]], shown: { x: 10, y: 10, width: 11, height: 1 }, chosen: null },
  { name: "in mode-select a press on the old selection starts afresh", state: "mode-select", selection: sel, steps: [[150, 120], [160, 130], [160, 130]],
    shown: { x: 150, y: 120, width: 11, height: 11 }, chosen: { x: 150, y: 120, width: 11, height: 11 } },
  { name: "inside the selection a press moves it, size kept, stopped at the edge", state: "selecting", selection: sel, steps: [[150, 120], [500, 120], [500, 120]],
    shown: { x: 300, y: 100, width: 100, height: 50 }, chosen: null },
  { name: "a corner just outside within 10 px resizes", state: "selecting", selection: sel, steps: [[207, 157], [250, 200], [250, 200]],
    shown: { x: 100, y: 100, width: 150, height: 100 }, chosen: null },
  { name: "the left handle dragged past the right edge stops 16 short of it", state: "record-options", selection: sel, steps: [[100, 125], [390, 125], [390, 125]],
    shown: { x: 184, y: 100, width: 16, height: 50 }, chosen: null },
];

test("pointer sequences make, move and resize the selection", () => {
  for (const c of CASES) {
    const { shown, chosen } = run(c.state ?? "mode-select", c.selection ?? null, c.steps, c.mode);
    assert.deepEqual({ shown, chosen }, { shown: c.shown, chosen: c.chosen }, c.name);
  }
});

test("a drag shows its rectangle once it has moved; a window shows only without one", () => {
  const { gesture } = run("mode-select", null, [[10, 10], [11, 11], [11, 11]]);
  assert.deepEqual(shownArea(null, gesture, windows[0], bounds), { rect: windows[0], live: false }, "under 3 px the hovered window stays");
  const moved = moveTo(gesture, null, { x: 30, y: 30 }, bounds).gesture;
  assert.deepEqual(shownArea(null, moved, windows[0], bounds), { rect: { x: 10, y: 10, width: 21, height: 21 }, live: true });
  assert.deepEqual(shownArea(sel, NO_GESTURE, windows[0], bounds), { rect: sel, live: true });
  assert.equal(hoveredAt({ x: 20, y: 280 }, "ocr", windows, bounds), null);
});

test("double-click and right-click act by state", () => {
  const DOUBLE: Array<[Mode, OverlayState, { x: number; y: number }, boolean, boolean]> = [
    ["screenshot", "selecting", { x: 150, y: 120 }, false, true],
    ["screenshot", "selecting", { x: 150, y: 120 }, true, false],
    ["screenshot", "selecting", { x: 100, y: 100 }, false, false],
    ["screenshot", "selecting", { x: 10, y: 10 }, false, false],
    ["record", "selecting", { x: 150, y: 120 }, false, false],
    ["screenshot", "annotating", { x: 150, y: 120 }, false, false],
  ];
  for (const [mode, state, p, moved, confirms] of DOUBLE) assert.equal(confirmsOnDoubleClick(mode, state, sel, p, moved), confirms, `${mode} ${state} ${JSON.stringify(p)} ${moved}`);
  assert.deepEqual(
    ([["qr-result", "screenshot", sel], ["annotating", "screenshot", sel], ["selecting", "screenshot", sel], ["selecting", "screenshot", null], ["record-options", "record", sel], ["selecting", "ocr", sel]] as const)
      .map(([state, mode, s]) => contextAction(state, mode, s)),
    ["close-qr", "leave-annotation", "drop-selection", "cancel", "cancel", "cancel"],
  );
});

test("the loupe samples only a resting screenshot overlay and reads the pixel under the point", () => {
  const base = { ...NO_GESTURE, captured: true, mode: "screenshot" as Mode, state: "selecting" as OverlayState, busy: false };
  assert.equal(loupeActive(base), true);
  for (const change of [{ captured: false }, { mode: "record" as Mode }, { state: "annotating" as OverlayState }, { busy: true }, { move: { start: { x: 0, y: 0 }, original: sel } }])
    assert.equal(loupeActive({ ...base, ...change }), false, JSON.stringify(change));
  // 4 x 2 pixels shown over 400 x 300 display units: red is x, green is y.
  const data = new Uint8ClampedArray(4 * 2 * 4);
  for (let y = 0; y < 2; y++) for (let x = 0; x < 4; x++) data.set([x * 60, y * 200, 7, 255], (y * 4 + x) * 4);
  const sample = sampleAt({ width: 4, height: 2, data }, { x: 399, y: 299 }, bounds);
  assert.deepEqual(sample && [sample.pixel, sample.hex], [{ x: 3, y: 1 }, "#B4C807"]);
  assert.equal(sampleAt({ width: 4, height: 2, data }, { x: 400, y: 10 }, bounds), null);
  assert.equal(sampleAt(null, { x: 1, y: 1 }, bounds), null);
  const key = { key: "c", ctrlKey: true, metaKey: false, altKey: false, shiftKey: false, defaultPrevented: false, isComposing: false };
  assert.deepEqual([isCopyKey(key, false), isCopyKey(key, true), isCopyKey({ ...key, shiftKey: true }, false), isCopyKey({ ...key, key: "C" }, false)], [true, false, false, true]);
});
