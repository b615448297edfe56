import { test } from "node:test";
import assert from "node:assert/strict";
import type { AnnotationMark } from "../../src/annotation/model";
import { markedPatches } from "../../src/annotation/marked-patches";
import type { PixelRect } from "../../src/annotation/document";

const inside = (patches: PixelRect[], x: number, y: number) => patches.some((p) => x >= p.x && x < p.x + p.width && y >= p.y && y < p.y + p.height);

// A 4K selection shown at half size: canvas units are two source pixels.
const canvas = { width: 1820, height: 980 }, pixels = { width: 3640, height: 1960 };

test("a marked 4K selection sends only the parts its marks reach, in few patches that never overlap", () => {
  const frame: AnnotationMark = { kind: "rectangle", id: 1, rect: { x: 180, y: 100, width: 1460, height: 780 }, color: "cherry", width: 4 };
  const stroke: AnnotationMark = { kind: "pen", id: 2, points: [{ x: 300, y: 400 }, { x: 900, y: 460 }, { x: 1500, y: 400 }], color: "blue", width: 6 };
  const patches = markedPatches([frame, stroke], canvas, pixels);
  const area = patches.reduce((sum, p) => sum + p.width * p.height, 0);
  assert.ok(area < 0.1 * pixels.width * pixels.height, `${area} pixels of ${pixels.width * pixels.height}`);
  assert.ok(patches.length < 60, `${patches.length} patches`);
  // The frame's four sides, the stroke's ends and middle; not the frame's inside.
  for (const [x, y] of [[360, 200], [3280, 200], [360, 1760], [3280, 1760], [2000, 200], [360, 1000], [600, 800], [1800, 920], [3000, 800]])
    assert.ok(inside(patches, x, y), `${x},${y} is sent`);
  for (const [x, y] of [[2000, 600], [1000, 1400], [100, 100]]) assert.ok(!inside(patches, x, y), `${x},${y} is not sent`);
  for (const p of patches) {
    assert.ok(p.x >= 0 && p.y >= 0 && p.x + p.width <= pixels.width && p.y + p.height <= pixels.height, "inside the picture");
    for (const q of patches) if (q !== p) assert.ok(p.x >= q.x + q.width || q.x >= p.x + p.width || p.y >= q.y + q.height || q.y >= p.y + p.height, "no pixel sent twice");
  }
});

test("the whole selection is one patch when a mark reaches everywhere or most of it is reached anyway", () => {
  const whole = [{ x: 0, y: 0, ...pixels }];
  const tiled = { kind: "watermark", id: 1, text: "draft", rect: { x: 10, y: 10, width: 200, height: 60 }, color: "white", fontSize: 24, opacity: 0.3, rotation: 0, mode: "tiled" } as AnnotationMark;
  const filled: AnnotationMark[] = Array.from({ length: 20 }, (_, i) => ({ kind: "pen", id: i, points: [{ x: 0, y: i * 50 }, { x: 1820, y: i * 50 }], color: "blue", width: 30 }));
  assert.deepEqual(markedPatches([tiled], canvas, pixels), whole);
  assert.deepEqual(markedPatches(filled, canvas, pixels), whole);
  // A mark near the edge stays inside the picture.
  const corner: AnnotationMark = { kind: "pen", id: 1, points: [{ x: 1819, y: 979 }], color: "blue", width: 8 };
  const patches = markedPatches([corner], canvas, pixels);
  assert.ok(patches.length === 1 && inside(patches, 3639, 1959) && patches[0].x + patches[0].width === pixels.width, JSON.stringify(patches));
});
