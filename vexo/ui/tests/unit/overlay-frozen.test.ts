import { test } from "node:test";
import assert from "node:assert/strict";
import { parseFrozenPixels, sampleSquare } from "../../src/picture/frozen-picture";
import { dimPatch, dimmingRects } from "../../src/overlay/Dimming";

function answer(width: number, height: number, rows: number[]): ArrayBuffer {
  const bytes = new Uint8Array(8 + rows.length);
  new DataView(bytes.buffer).setUint32(0, width);
  new DataView(bytes.buffer).setUint32(4, height);
  bytes.set(rows, 8);
  return bytes.buffer;
}

test("a frozen-capture answer is its 8-byte size head and exactly that many RGBA rows", () => {
  const cases: Array<[string, ArrayBuffer, boolean]> = [
    ["shorter than its head", new ArrayBuffer(7), false],
    ["no pixels", answer(0, 1, []), false],
    ["a row short", answer(2, 2, new Array(12).fill(1)), false],
    ["a byte long", answer(1, 1, [1, 2, 3, 4, 5]), false],
    ["2 x 1", answer(2, 1, [1, 2, 3, 4, 5, 6, 7, 8]), true],
  ];
  for (const [name, buffer, ok] of cases) {
    const pixels = parseFrozenPixels(buffer);
    assert.equal(!!pixels, ok, name);
    if (pixels) assert.deepEqual([pixels.width, pixels.height, [...pixels.data]], [2, 1, [1, 2, 3, 4, 5, 6, 7, 8]], name);
  }
});

test("the loupe's 15 x 15 square is centred on its pixel; outside the picture it is transparent", () => {
  // 20 x 10 pixels whose red is x and green is y.
  const rows: number[] = [];
  for (let y = 0; y < 10; y++) for (let x = 0; x < 20; x++) rows.push(x, y, 9, 255);
  const pixels = parseFrozenPixels(answer(20, 10, rows))!;
  const at = (square: Uint8ClampedArray, col: number, row: number) => [...square.subarray((row * 15 + col) * 4, (row * 15 + col) * 4 + 4)];
  const middle = sampleSquare(pixels, 10, 5);
  assert.deepEqual(at(middle, 7, 7), [10, 5, 9, 255]);
  assert.deepEqual(at(middle, 0, 2), [3, 0, 9, 255]);
  assert.deepEqual(at(middle, 14, 11), [17, 9, 9, 255]);
  assert.deepEqual(at(middle, 14, 12), [0, 0, 0, 0], "below the last row");
  const corner = sampleSquare(pixels, 0, 0);
  assert.deepEqual(at(corner, 7, 7), [0, 0, 9, 255]);
  assert.deepEqual(at(corner, 6, 7), [0, 0, 0, 0], "left of the first column");
  assert.deepEqual(at(corner, 14, 14), [7, 7, 9, 255]);
  const right = sampleSquare(pixels, 19, 9);
  assert.deepEqual(at(right, 7, 7), [19, 9, 9, 255]);
  assert.deepEqual(at(right, 8, 7), [0, 0, 0, 0], "right of the last column");
});

test("the dimming covers the screen except what is shown, once, clipped to the screen", () => {
  const bounds = { x: 0, y: 0, width: 100, height: 50 };
  const area = (rects: { width: number; height: number }[]) => rects.reduce((sum, r) => sum + r.width * r.height, 0);
  assert.deepEqual(dimmingRects(null, bounds), [bounds]);
  const cases: Array<[string, { x: number; y: number; width: number; height: number }, number, number]> = [
    ["inside", { x: 10, y: 10, width: 20, height: 10 }, 4, 5000 - 200],
    ["at the top left corner", { x: 0, y: 0, width: 20, height: 10 }, 2, 5000 - 200],
    ["the whole screen", { x: 0, y: 0, width: 100, height: 50 }, 0, 0],
    ["past the right edge", { x: 90, y: 40, width: 50, height: 50 }, 2, 5000 - 100],
    ["off the screen", { x: 200, y: 10, width: 5, height: 5 }, 3, 5000],
  ];
  for (const [name, shown, count, dimmed] of cases) {
    const rects = dimmingRects(shown, bounds);
    assert.equal(rects.length, count, name);
    assert.equal(area(rects), dimmed, name);
    for (const r of rects) assert.ok(r.x >= 0 && r.y >= 0 && r.x + r.width <= 100 && r.y + r.height <= 50, name);
  }
});

test("moving the shown area redraws only the strips that change, and leaves the dimming a whole redraw would", () => {
  type R = { x: number; y: number; width: number; height: number };
  const bounds = { x: 0, y: 0, width: 40, height: 24 };
  // One flag per pixel: dimmed or clear.
  const whole = (shown: R | null) => {
    const grid = new Array(40 * 24).fill(false);
    const paint = (r: R, dim: boolean) => {
      for (let y = r.y; y < r.y + r.height; y++) for (let x = r.x; x < r.x + r.width; x++) grid[y * 40 + x] = dim;
    };
    dimmingRects(shown, bounds).forEach((r) => paint(r, true));
    return { grid, paint };
  };
  const cases: Array<[string, R | null, R | null, number]> = [
    ["the edge dragged right", { x: 5, y: 5, width: 10, height: 8 }, { x: 5, y: 5, width: 12, height: 8 }, 2 * 8],
    ["moved", { x: 5, y: 5, width: 10, height: 8 }, { x: 8, y: 7, width: 10, height: 8 }, 2 * (20 + 18)],
    ["shrunk past its start", { x: 10, y: 10, width: 10, height: 8 }, { x: 2, y: 2, width: 4, height: 4 }, 80 + 16],
    ["unchanged", { x: 5, y: 5, width: 10, height: 8 }, { x: 5, y: 5, width: 10, height: 8 }, 0],
  ];
  for (const [name, before, after, drawn] of cases) {
    const { grid, paint } = whole(before);
    const patch = dimPatch(before, after);
    assert.equal(patch.whole, false, name);
    patch.dim.forEach((r) => paint(r, true));
    patch.clear.forEach((r) => paint(r, false));
    assert.deepEqual(grid, whole(after).grid, name);
    const area = [...patch.dim, ...patch.clear].reduce((sum, r) => sum + r.width * r.height, 0);
    assert.equal(area, drawn, name);
  }
  assert.equal(dimPatch(null, { x: 1, y: 1, width: 2, height: 2 }).whole, true, "the first shown area");
  assert.equal(dimPatch({ x: 1, y: 1, width: 2, height: 2 }, null).whole, true, "nothing shown any more");
  assert.deepEqual(dimPatch(null, null), { whole: false, dim: [], clear: [] }, "still nothing shown");
});
