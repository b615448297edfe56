import { test } from "node:test";
import assert from "node:assert/strict";
import {
  applyPhysicalLength,
  dimensionPillWidth,
  expectedSourcePixels,
  parseDimension,
  placeDimensionPills,
  handleAt,
  imagePixelAt,
  loupePanelPosition,
  mapRegionToSource,
  moveRect,
  resizeRect,
  sizeLabelBox,
  sizeLabelText,
  windowAt,
} from "../../src/picture/geometry";

const bounds = { x: 0, y: 0, width: 1000, height: 600 };

test("the window under the pointer: first listed wins, at least 8 x 8 visible, clipped to the screen", () => {
  const windows = [
    { x: 100, y: 100, width: 200, height: 200 },
    { x: 150, y: 150, width: 400, height: 300 },
    { x: 993, y: 0, width: 50, height: 50 },
    { x: -40, y: 500, width: 100, height: 200 },
  ];
  assert.deepEqual(windowAt({ x: 160, y: 160 }, windows, bounds), windows[0]);
  assert.deepEqual(windowAt({ x: 400, y: 400 }, windows, bounds), windows[1]);
  assert.equal(windowAt({ x: 995, y: 10 }, windows, bounds), null, "7 px visible");
  assert.deepEqual(windowAt({ x: 10, y: 550 }, windows, bounds), { x: 0, y: 500, width: 60, height: 100 });
  assert.equal(windowAt({ x: 900, y: 300 }, windows, bounds), null);
});

test("handles: the first within reach in the fixed order, none on a tiny selection", () => {
  const sel = { x: 100, y: 100, width: 200, height: 100 };
  assert.equal(handleAt({ x: 93, y: 95 }, sel, 10), "topLeft", "just outside the corner");
  assert.equal(handleAt({ x: 200, y: 200 }, sel, 10), "bottom");
  assert.equal(handleAt({ x: 200, y: 150 }, sel, 10), null);
  assert.equal(handleAt({ x: 100, y: 100 }, { x: 100, y: 100, width: 2, height: 2 }, 10), null);
  assert.equal(handleAt({ x: 100, y: 100 }, sel, -1), null);
});

test("resizing keeps the minimum and the bounds; moving keeps the size", () => {
  const sel = { x: 100, y: 100, width: 200, height: 100 };
  assert.deepEqual(resizeRect(sel, "left", { x: 900, y: 0 }, bounds, 16), { x: 284, y: 100, width: 16, height: 100 });
  assert.deepEqual(resizeRect(sel, "bottomRight", { x: 5000, y: 5000 }, bounds, 16), { x: 100, y: 100, width: 900, height: 500 });
  assert.deepEqual(resizeRect(sel, "top", { x: 0, y: -50 }, bounds, 16), { x: 100, y: 0, width: 200, height: 200 });
  assert.deepEqual(moveRect(sel, 2000, -2000, bounds), { x: 800, y: 0, width: 200, height: 100 });
});

test("size label: physical pixels, above the selection when there is room", () => {
  assert.equal(sizeLabelText({ x: 0, y: 0, width: 100, height: 50 }, 2), "200 × 100");
  assert.deepEqual(sizeLabelBox({ x: 100, y: 100, width: 50, height: 50 }, "50 × 50", bounds), { x: 100, y: 72, width: 65, height: 22 });
  assert.equal(sizeLabelBox({ x: 990, y: 10, width: 5, height: 5 }, "5 × 5", bounds).y, 16);
  assert.equal(sizeLabelBox({ x: 990, y: 10, width: 5, height: 5 }, "5 × 5", bounds).x, 1000 - 51 - 6, "a pill 51 wide held 6 inside");
});

test("the loupe's pixel and panel place", () => {
  assert.deepEqual(imagePixelAt({ x: 999.9, y: 0 }, bounds, 2000, 1200), { x: 1999, y: 0 });
  assert.equal(imagePixelAt({ x: 1000, y: 0 }, bounds, 2000, 1200), null, "the right edge is outside");
  assert.equal(imagePixelAt({ x: 1, y: 1 }, bounds, 0, 1200), null);
  assert.deepEqual(loupePanelPosition({ x: 100, y: 100 }, bounds), { x: 120, y: 120 });
  assert.deepEqual(loupePanelPosition({ x: 950, y: 550 }, bounds), { x: 746, y: 254 });
});

test("a selection maps to the source pixels it exports", () => {
  const S = { width: 2000, height: 1200 }, D = { width: 1000, height: 600 };
  const sel = { x: 10.25, y: 5, width: 100.25, height: 50 };
  const O = expectedSourcePixels(S, D, sel);
  assert.deepEqual(O, { width: 201, height: 100 });
  assert.deepEqual(mapRegionToSource(S, D, sel, O), { x: 21, y: 10, width: 201, height: 100 });
  assert.throws(() => mapRegionToSource(S, D, sel, { width: 200, height: 100 }), /outputSize/);
  assert.deepEqual(mapRegionToSource(S, D, { x: 900.005, y: 0, width: 100, height: 10 }, { width: 200, height: 20 }),
    { x: 1800, y: 0, width: 200, height: 20 }, "0.005 past the edge is kept inside");
  assert.throws(() => mapRegionToSource(S, D, { x: 900.02, y: 0, width: 100, height: 10 }, { width: 200, height: 20 }), /selection/);
});

test("dimension pills: above and right of the selection, inside when there is no room, never touching", () => {
  const cases: Array<[string, { x: number; y: number; width: number; height: number }, number, { width: [number, number, number]; height: [number, number, number] }]> = [
    // name, selection, scale, expected [x, y, width] of each pill
    ["room on every side", { x: 100, y: 100, width: 200, height: 150 }, 2, { width: [176, 62, 48], height: [314, 163, 48] }],
    ["at the top edge: below the top edge, inside", { x: 100, y: 10, width: 200, height: 150 }, 1, { width: [176, 24, 48], height: [314, 73, 48] }],
    ["at the right edge: left of the right edge, inside", { x: 700, y: 100, width: 300, height: 200 }, 1, { width: [826, 62, 48], height: [938, 188, 48] }],
    ["a small selection: the height pill moves above the width pill", { x: 100, y: 300, width: 20, height: 4 }, 1, { width: [86, 262, 48], height: [134, 232, 48] }],
    ["small at the top: the height pill goes below the width pill", { x: 100, y: 0, width: 20, height: 4 }, 1, { width: [86, 14, 48], height: [134, 44, 48] }],
    ["a full screen selection stays 6 px inside", { x: 0, y: 0, width: 1000, height: 600 }, 2, { width: [474, 14, 52], height: [934, 288, 52] }],
  ];
  for (const [name, sel, scale, expected] of cases) {
    const pills = placeDimensionPills(sel, bounds, scale);
    assert.deepEqual([pills.width.x, pills.width.y, pills.width.width], expected.width, `${name}: width pill`);
    assert.deepEqual([pills.height.x, pills.height.y, pills.height.width], expected.height, `${name}: height pill`);
    assert.equal(pills.width.height, 24);
  }
  assert.equal(dimensionPillWidth(7), 48);
  assert.equal(dimensionPillWidth(12345), 60);
});

test("a typed physical length: clamped to [ceil(3 × scale), screen], around the centre, inside the screen", () => {
  const sel = { x: 100, y: 100, width: 200, height: 150 };
  const cases: Array<[string, "width" | "height", number, number, ReturnType<typeof applyPhysicalLength>]> = [
    ["grows around the centre", "width", 600, 2, { x: 50, y: 100, width: 300, height: 150 }],
    ["pushed back inside on the left", "width", 1000, 1, { x: 0, y: 100, width: 1000, height: 150 }],
    ["larger than the screen", "height", 99999, 2, { x: 100, y: 0, width: 200, height: 600 }],
    ["1 gives the least", "height", 1, 2, { x: 100, y: 173.5, width: 200, height: 3 }],
    ["a bad scale counts as 1", "width", 100, Number.NaN, { x: 150, y: 100, width: 100, height: 150 }],
    ["0 is ignored", "width", 0, 2, null],
    ["a fraction is ignored", "width", 10.5, 2, null],
    ["an unsafe integer is ignored", "width", 2 ** 53, 2, null],
  ];
  for (const [name, axis, value, scale, expected] of cases) assert.deepEqual(applyPhysicalLength(sel, axis, value, bounds, scale), expected, name);
  assert.deepEqual(["12", " 7 ", "0", "", "1e3", "-4", "3.0", "٣"].map(parseDimension), [12, 7, 0, null, null, null, null, null]);
});

test("a drag's selection holds the pixels under both ends, in any direction, within the bounds", async () => {
  const { selectionFromPoints } = await import("../../src/picture/geometry");
  const screen = { x: 0, y: 0, width: 1920, height: 1080 };
  const cases: [{ x: number; y: number }, { x: number; y: number }, { x: number; y: number; width: number; height: number }][] = [
    [{ x: 0, y: 0 }, { x: 1919, y: 1079 }, { x: 0, y: 0, width: 1920, height: 1080 }],
    [{ x: 1919, y: 1079 }, { x: 0, y: 0 }, { x: 0, y: 0, width: 1920, height: 1080 }],
    [{ x: 0, y: 0 }, { x: 1920, y: 1080 }, { x: 0, y: 0, width: 1920, height: 1080 }],
    [{ x: 100, y: 50 }, { x: 419.6, y: 289.2 }, { x: 100, y: 50, width: 320, height: 240 }],
    [{ x: 10, y: 10 }, { x: 10, y: 10 }, { x: 10, y: 10, width: 1, height: 1 }],
  ];
  for (const [a, b, want] of cases) assert.deepEqual(selectionFromPoints(a, b, screen), want, `${JSON.stringify(a)} → ${JSON.stringify(b)}`);
  // Above scale 1 the ends name device pixels: a drag from device pixel A to B (either way round)
  // holds B - A + 1 of them, odd sizes and origins included.
  const scaled: [number, [number, number], [number, number], [number, number, number, number]][] = [
    [2, [601, 303], [601 + 198, 303 + 98], [601, 303, 199, 99]],
    [4, [601, 303], [601 + 1600, 303 + 1000], [601, 303, 1601, 1001]],
    [4, [2201, 1303], [601, 303], [601, 303, 1601, 1001]],
    [1.5, [1001, 7], [1002, 9], [1001, 7, 2, 3]],
    [4, [0, 0], [3839, 2159], [0, 0, 3840, 2160]],
  ];
  for (const [scale, [ax, ay], [bx, by], want] of scaled) {
    const bounds = { x: 0, y: 0, width: 3840 / scale, height: 2160 / scale };
    const r = selectionFromPoints({ x: ax / scale, y: ay / scale }, { x: bx / scale, y: by / scale }, bounds, scale);
    const device = [r.x, r.y, r.width, r.height].map((v) => Math.round(v * scale));
    assert.deepEqual(device, want, `scale ${scale}: ${ax},${ay} → ${bx},${by}`);
    for (const v of [r.x, r.y, r.width, r.height]) assert.ok(Math.abs(v * scale - Math.round(v * scale)) < 1e-6, `scale ${scale}: ${v} lies on a device pixel`);
  }
});

test("an event points at the device position the core queued for it, else at its whole page pixel", async () => {
  const { eventPoint, gridOf } = await import("../../src/overlay/pointer");
  const model = { info: { scale: 4 } } as unknown as Parameters<typeof eventPoint>[1];
  type Ev = { type: string; button?: number; clientX: number; clientY: number };
  const down = (x: number, y: number): Ev => ({ type: "pointerdown", button: 0, clientX: x, clientY: y });
  const move = (x: number, y: number): Ev => ({ type: "pointermove", clientX: x, clientY: y });
  const up = (x: number, y: number): Ev => ({ type: "pointerup", button: 0, clientX: x, clientY: y });
  // [name, the queue, the events in the order the page gets them, the points they give]
  const cases: [string, unknown, Ev[], [number, number][]][] = [
    ["a press, a move and a release, each its own", [[1, 1603, 1001], [0, 2001, 1203], [2, 2402, 1404]],
      [down(400, 250), move(500, 300), up(600, 351)], [[400.75, 250.25], [500.25, 300.75], [600.5, 351]]],
    // The engine held the events back while the core queued the next ones: each still takes its own.
    ["queued ahead of their events", [[1, 1603, 1001], [0, 1605, 1001], [0, 1609, 1001], [2, 1611, 1002]],
      [down(400, 250), move(401, 250), move(402, 250), up(402, 250)], [[400.75, 250.25], [401.25, 250.25], [402.25, 250.25], [402.75, 250.5]]],
    // Moves merged into their last: the one in the event's unit, never the release's.
    ["merged moves", [[1, 1603, 1001], [0, 1700, 1001], [0, 1800, 1001], [0, 1901, 1002], [2, 1902, 1002]],
      [down(400, 250), move(475, 250), up(475, 250)], [[400.75, 250.25], [475.25, 250.5], [475.5, 250.5]]],
    // A press on a panel came first and was never asked about: the next press is not its.
    ["a press elsewhere before", [[1, 40, 40], [2, 40, 40], [1, 1603, 1001]], [down(400, 250)], [[400.75, 250.25]]],
    ["no position yet", [], [down(400, 250), move(410, 250)], [[400, 250], [410, 250]]],
    ["a stale position elsewhere", [[1, 1700, 1001]], [down(400, 250)], [[400, 250]]],
    ["a malformed entry", [[1, "1603", null]], [down(400, 250)], [[400, 250]]],
    ["another button's press", [[1, 1603, 1001]], [{ ...down(400, 250), button: 2 }, down(400, 250)], [[400, 250], [400.75, 250.25]]],
    ["a double-click takes none", [[1, 1603, 1001]], [{ type: "dblclick", clientX: 400, clientY: 250 }, down(400, 250)], [[400, 250], [400.75, 250.25]]],
  ];
  const host = globalThis as unknown as { window?: Record<string, unknown> };
  const had = host.window;
  host.window = {};
  try {
    for (const [name, queue, events, points] of cases) {
      host.window.__vexoDevicePointers = queue;
      events.forEach((event, i) => {
        const { x, y } = eventPoint(event, model);
        assert.deepEqual([x, y], points[i], `${name}: event ${i} (${event.type})`);
        // Asked again (the page's handlers do), the same event gives the same point.
        assert.deepEqual(eventPoint(event, model), { x, y }, `${name}: event ${i} asked again`);
      });
    }
    // A drag's ends name device pixels as soon as the core hands positions at all (its queue is
    // there before the first press), else whole page pixels.
    host.window.__vexoDevicePointers = undefined;
    assert.equal(gridOf(model), 1);
    host.window.__vexoDevicePointers = [];
    assert.equal(gridOf(model), 4);
  } finally {
    host.window = had;
  }
});
