import { test } from "node:test";
import assert from "node:assert/strict";
import {
  CROP_HISTORY_LIMIT, applyCropGesture, cropGestureAt, cropMinimum, draftDiffers, effectiveCrop, hasUnsavedChanges, recordCropChange, redoCrop,
  undoCrop,
} from "../../src/views/editor-rules";
import type { AnnotationMark } from "../../src/annotation/model";

// A 400 x 300 canvas over an 800 x 600 source: one canvas unit is two source pixels.
const doc = { canvas: { width: 400, height: 300 }, sourcePixels: { width: 800, height: 600 } };
const canvas = doc.canvas;
const min = cropMinimum(doc);

test("the crop minimum is 8 source pixels each way, in canvas units", () => {
  assert.deepEqual(min, { width: 4, height: 4 });
});

test("a press picks the nearest handle within reach, moves inside, draws elsewhere", () => {
  const selection = { x: 100, y: 100, width: 100, height: 80 };
  const cases: Array<[{ x: number; y: number }, string]> = [
    [{ x: 101, y: 101 }, "topLeft"], [{ x: 150, y: 95 }, "top"], [{ x: 205, y: 100 }, "topRight"], [{ x: 200, y: 140 }, "right"],
    [{ x: 200, y: 180 }, "bottomRight"], [{ x: 150, y: 183 }, "bottom"], [{ x: 99, y: 180 }, "bottomLeft"], [{ x: 100, y: 140 }, "left"],
    [{ x: 150, y: 140 }, "move"], [{ x: 300, y: 250 }, "draw"], [{ x: 211, y: 100 }, "draw"],
  ];
  for (const [point, want] of cases) assert.equal(cropGestureAt(selection, point, 9), want, JSON.stringify(point));
  assert.equal(cropGestureAt(null, { x: 150, y: 140 }, 9), "draw");
});

test("gestures keep the crop inside the canvas and refuse one under the minimum", () => {
  const start = { x: 100, y: 100, width: 100, height: 80 };
  const cases: Array<[string, { x: number; y: number }, { x: number; y: number }, unknown]> = [
    ["draw", { x: 10, y: 10 }, { x: 60, y: 50 }, { x: 10, y: 10, width: 50, height: 40 }],
    ["draw", { x: 60, y: 50 }, { x: -20, y: 999 }, { x: 0, y: 50, width: 60, height: 250 }],
    ["draw", { x: 10, y: 10 }, { x: 13, y: 40 }, null],
    ["move", { x: 150, y: 140 }, { x: 999, y: -999 }, { x: 300, y: 0, width: 100, height: 80 }],
    ["bottomRight", { x: 200, y: 180 }, { x: 500, y: 400 }, { x: 100, y: 100, width: 300, height: 200 }],
    ["left", { x: 100, y: 140 }, { x: 250, y: 140 }, { x: 196, y: 100, width: 4, height: 80 }],
    ["top", { x: 150, y: 100 }, { x: 150, y: -50 }, { x: 100, y: 0, width: 100, height: 180 }],
  ];
  for (const [gesture, from, to, want] of cases)
    assert.deepEqual(applyCropGesture(gesture as Parameters<typeof applyCropGesture>[0], start, from, to, canvas, min), want, `${gesture} to ${JSON.stringify(to)}`);
});

test("crop history: a change records the rectangle at the press, none for no change, the 101st drops the oldest", () => {
  const a = { x: 0, y: 0, width: 10, height: 10 }, b = { x: 5, y: 5, width: 10, height: 10 };
  let history = recordCropChange({ undo: [], redo: [b] }, a, b);
  assert.deepEqual(history, { undo: [a], redo: [] });
  assert.equal(recordCropChange(history, b, { ...b }), history, "a drag that ends where it started adds nothing");
  const undone = undoCrop(history, b)!;
  assert.deepEqual(undone, { history: { undo: [], redo: [b] }, selection: a });
  assert.deepEqual(redoCrop(undone.history, a), { history: { undo: [a], redo: [] }, selection: b });
  assert.equal(undoCrop({ undo: [], redo: [] }, a), null);
  assert.equal(undoCrop(history, null), null, "no selection, no undo");
  history = { undo: [], redo: [] };
  for (let i = 0; i <= CROP_HISTORY_LIMIT; i++) history = recordCropChange(history, { ...a, x: i }, { ...a, x: i + 1 });
  assert.equal(history.undo.length, CROP_HISTORY_LIMIT);
  assert.equal(history.undo[0].x, 1, "the oldest went");
});

test("the effective crop is in source pixels, and none when it covers the whole picture after rounding", () => {
  assert.equal(effectiveCrop(null, doc), null);
  assert.equal(effectiveCrop({ x: 0, y: 0, width: 400, height: 300 }, doc), null);
  assert.equal(effectiveCrop({ x: 0.1, y: 0.2, width: 399.8, height: 299.9 }, doc), null, "rounds to the whole picture");
  assert.deepEqual(effectiveCrop({ x: 10, y: 20, width: 100, height: 50 }, doc), { x: 20, y: 40, width: 200, height: 100 });
});

test("unsaved changes: marks, crop and a text draft that differs from its mark; never when read-only", () => {
  const text: AnnotationMark = { kind: "text", id: 1, text: "hi", rect: { x: 0, y: 0, width: 10, height: 10 }, color: "cherry", background: "transparent", fontSize: 16 };
  const baseline = { marks: [text], crop: null };
  assert.equal(hasUnsavedChanges(false, [text], null, baseline), false);
  assert.equal(hasUnsavedChanges(false, [], null, baseline), true);
  assert.equal(hasUnsavedChanges(false, [text], { x: 0, y: 0, width: 4, height: 4 }, baseline), true);
  assert.equal(hasUnsavedChanges(true, [], { x: 0, y: 0, width: 4, height: 4 }, baseline), false);
  const moved = { ...text, rect: { x: 5, y: 5, width: 10, height: 10 } };
  const cases: Array<[Parameters<typeof draftDiffers>[0], boolean]> = [
    [null, false],
    [{ mark: moved, previousId: 1, editing: true }, false],
    [{ mark: { ...text, text: "hi!" }, previousId: 1, editing: true }, true],
    [{ mark: { ...text, fontSize: 20 }, previousId: 1, editing: true }, true],
    [{ mark: { ...text, id: 2 }, previousId: 2, editing: true }, true],
    [{ mark: null, previousId: 1, editing: true }, true],
    [{ mark: null, previousId: 2, editing: true }, false],
    [{ mark: { ...text, text: "hi!" }, previousId: 1, editing: false }, false],
  ];
  for (const [draft, want] of cases) assert.equal(draftDiffers(draft, [text]), want, JSON.stringify(draft));
  assert.equal(hasUnsavedChanges(false, [text], null, baseline, { mark: null, previousId: 1, editing: true }), true);
});
