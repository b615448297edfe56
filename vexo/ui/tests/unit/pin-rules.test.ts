import { test } from "node:test";
import assert from "node:assert/strict";
import { currentMenuItem, resizeFactor, zoomText } from "../../src/views/pin-rules";

test("pin zoom text: one decimal, a dash before the picture is ready", () => {
  const cases: Array<[number | null, string]> = [[1, "100%"], [0.33333, "33.3%"], [1.25, "125%"], [0.0004, "0%"], [null, "—"]];
  for (const [zoom, want] of cases) assert.equal(zoomText(zoom), want, String(zoom));
});

test("pin corner drag keeps the aspect and stops at 80 x 60", () => {
  // 100 x 80 dragged far inwards: the width limit binds first, 80 x 64.
  const f = resizeFactor(-500, -500, 100, 80);
  assert.deepEqual([Math.round(100 * f), Math.round(80 * f)], [80, 64]);
  // The larger relative move wins, the vertical one on a tie.
  assert.equal(resizeFactor(30, 10, 300, 200), 1.1);
  assert.equal(resizeFactor(20, -20, 200, 200), 0.9);
  // A window already below the minimum does not shrink further.
  assert.equal(resizeFactor(-10, -10, 50, 40), 1);
});

test("pin view menu marks the current view", () => {
  const view = { width: 300, height: 200 };
  const cases: Array<[string, number, { width: number; height: number }, string | null]> = [
    ["auto", 0.5, { width: 300, height: 200 }, "fit"],
    ["auto", 0.5, { width: 100, height: 201 }, "width"],  // taller than twice its width
    ["auto", 0.5, { width: 300, height: 210 }, "width"],  // fit to width overflows the view by more than a pixel
    ["auto", 0.5, { width: 300, height: 201 }, "fit"],
    ["manual", 1.0005, { width: 300, height: 200 }, "actual"],
    ["manual", 1.5, { width: 300, height: 200 }, null],
    ["width", 2, { width: 300, height: 200 }, "width"],
    ["fit", 2, { width: 300, height: 200 }, "fit"],
  ];
  for (const [mode, zoom, picture, want] of cases) assert.equal(currentMenuItem(mode, zoom, picture, view), want, `${mode} ${zoom} ${picture.width}x${picture.height}`);
});
