// The annotation canvas's parts that need no browser: where a press goes, the hover cursor, what
// closing an editor does to the marks, the field's keys and the backed part of the view.
import { test } from "node:test";
import assert from "node:assert/strict";
import { type PressInput, grabResult, hoverCursor, routePress } from "../../src/annotation/pointer-routing";
import { type EditCommit, type Editing, commitEdit, newTextEditor, textEditor } from "../../src/annotation/text-editing";
import { fieldKeyAction } from "../../src/annotation/AnnotationTextField";
import { backedArea } from "../../src/annotation/canvas-paint";
import type { Measurer } from "../../src/annotation/callouts";
import { DEFAULT_APPEARANCE, type AnnotationMark, type AnnotationTool, type TextMark, type WatermarkMark } from "../../src/annotation/model";

const canvas = { width: 400, height: 300 };
const tol = { tx: 1, ty: 1, radial: 1 };
const measure: Measurer = (size) => (text) => text.length * size * 0.5;

const rect: AnnotationMark = { kind: "rectangle", id: 1, rect: { x: 100, y: 100, width: 80, height: 60 }, color: "cherry", width: 4 };
const text: TextMark = { kind: "text", id: 2, text: "hello", rect: { x: 250, y: 40, width: 60, height: 24 }, color: "cherry", background: "transparent", fontSize: 20 };
const marks = [rect, text];

const press = (tool: AnnotationTool, x: number, y: number, over: Partial<PressInput> = {}): PressInput => ({
  tool, marks, selected: undefined, point: { x, y }, tol, wasEditing: false, editedWatermarkId: null, ...over,
});

test("a press routes to a drawing, a grab, an editor or a deselection", () => {
  const cases: Array<[string, PressInput, string]> = [
    ["the pen draws on blank canvas", press("pen", 20, 20), "draw"],
    ["the pen draws over a mark", press("pen", 140, 130), "draw"],
    ["the pen draws on blank canvas with a selection", press("pen", 20, 20, { selected: rect }), "draw"],
    ["a rectangle press off the selection only deselects unless it drags", press("rectangle", 20, 20, { selected: rect }), "draw-drag"],
    ["the rectangle tool grabs a rectangle", press("rectangle", 140, 130), "grab:move"],
    ["the rectangle tool resizes by the selection's corner", press("rectangle", 100, 100, { selected: rect }), "grab:resize"],
    ["select grabs the topmost mark", press("select", 270, 50), "grab:move"],
    ["select on blank canvas deselects", press("select", 20, 20), "deselect"],
    ["blank canvas after an editor closes deselects", press("pen", 20, 20, { wasEditing: true }), "deselect"],
    ["the text tool opens an editor on blank canvas", press("text", 20, 20), "open-text"],
    ["the text tool takes an existing text", press("text", 270, 50), "grab:move"],
    ["the label tool opens an editor over a rectangle", press("label", 140, 130), "open-text"],
    ["the watermark tool opens its editor", press("watermark", 20, 20), "open-watermark"],
    ["a press beside the watermark being edited only closes it", press("watermark", 20, 20, { editedWatermarkId: 9 }), "deselect"],
    ["the callout tool draws a new callout", press("callout", 20, 20), "draw"],
  ];
  for (const [name, input, expected] of cases) {
    const route = routePress(input);
    const got = route.type === "grab" ? `grab:${route.grab.type}` : route.type === "draw" && route.requiresDrag ? "draw-drag" : route.type;
    assert.equal(got, expected, name);
  }
});

test("a grab moves its mark with the pointer and keeps the original untouched", () => {
  const route = routePress(press("select", 140, 130));
  assert.equal(route.type, "grab");
  if (route.type !== "grab") return;
  assert.equal(route.id, 1);
  const moved = grabResult(route.grab, { x: 150, y: 140 }, canvas, measure, 1);
  assert.deepEqual(moved && moved.kind === "rectangle" && moved.rect, { x: 110, y: 110, width: 80, height: 60 });
  assert.deepEqual(route.grab.original, rect);
});

test("the hover cursor says what a press would take", () => {
  const cases: Array<[AnnotationTool, number, number, AnnotationMark | undefined, boolean, string]> = [
    ["select", 140, 130, undefined, false, "grab"],
    ["select", 20, 20, undefined, false, "default"],
    ["select", 100, 100, rect, false, "crosshair"],
    ["text", 270, 50, undefined, false, "grab"],
    ["text", 140, 130, undefined, false, "default"],
    ["line", 140, 130, undefined, false, "default"],
    ["mosaic", 20, 20, undefined, false, "crosshair"],
    ["pen", 140, 130, undefined, false, "default"],
    ["select", 140, 130, undefined, true, "progress"],
  ];
  for (const [tool, x, y, selected, blocked, cursor] of cases) {
    assert.equal(hoverCursor({ tool, blocked, marks, selected, point: { x, y }, tol }), cursor, `${tool} at ${x},${y}`);
  }
});

function accepted(result: EditCommit) {
  assert.equal(result.refused, undefined);
  return result as Exclude<EditCommit, { refused: string }>;
}

test("closing an editor appends, replaces, removes or leaves the marks", () => {
  const fresh = (typed: string): Editing => ({ ...newTextEditor(3, { x: 10, y: 10 }, false, DEFAULT_APPEARANCE, canvas, 1), text: typed });
  const editing = (typed: string): Editing => ({ ...textEditor(text, 1, canvas, 1), text: typed });
  const appended = accepted(commitEdit(fresh("new"), marks, canvas, measure));
  assert.equal(appended.change?.op, "append");
  assert.equal(appended.created?.id, 3);
  assert.equal(appended.select, 3);
  assert.deepEqual(commitEdit(fresh("  "), marks, canvas, measure), { change: null }, "a blank new text makes nothing");
  const unchanged = accepted(commitEdit(editing("hello"), marks, canvas, measure));
  assert.equal(unchanged.change, null, "the same text changes nothing");
  assert.equal(unchanged.select, 2);
  const replaced = accepted(commitEdit(editing("hello there"), marks, canvas, measure)).change;
  assert.equal(replaced?.op === "replace" && replaced.index === 1 && (replaced.mark as TextMark).text, "hello there");
  assert.deepEqual(commitEdit(editing(""), marks, canvas, measure), { change: { op: "remove", index: 1 } });
});

test("a watermark the limits refuse keeps its editor open", () => {
  const mark: WatermarkMark = {
    kind: "watermark", id: 5, text: "", rect: { x: 150, y: 130, width: 100, height: 40 }, color: "cherry", fontSize: 30, opacity: 0.3, rotation: 0,
    mode: "tiled", spacing: 200,
  };
  const e = (typed: string): Editing => ({
    id: 5, index: null, kind: "watermark", text: typed, rect: mark.rect, maxWidth: 400, color: "cherry", background: "transparent",
    fontSize: 30, uiScale: 1, watermark: mark, watermarkOriginal: mark,
  });
  assert.equal(accepted(commitEdit(e("draft"), [], canvas, measure)).change?.op, "append");
  assert.ok(commitEdit(e("x".repeat(5000)), [], canvas, measure).refused, "a text over the limit is refused");
});

test("the field's keys", () => {
  const key = (k: string, mods: { ctrl?: boolean; shift?: boolean } = {}) => ({ key: k, ctrlKey: !!mods.ctrl, metaKey: false, shiftKey: !!mods.shift });
  const cases: Array<[string, ReturnType<typeof key>, boolean, boolean, string | null]> = [
    ["Escape cancels the edit", key("Escape"), true, false, "cancel"],
    ["Escape closes the host where it does not cancel", key("Escape"), false, false, "host-cancel"],
    ["Enter commits a text", key("Enter"), true, false, "commit"],
    ["Shift+Enter breaks the line", key("Enter", { shift: true }), true, false, null],
    ["Enter breaks a description's line", key("Enter"), true, true, null],
    ["Ctrl+Enter commits a description", key("Enter", { ctrl: true }), true, true, "commit"],
    ["Ctrl+Z undoes typing in the field", key("z", { ctrl: true }), true, false, null],
    ["Ctrl+Z steps the document where Escape closes", key("z", { ctrl: true }), false, false, "undo"],
    ["Ctrl+Shift+Z redoes there", key("Z", { ctrl: true, shift: true }), false, false, "redo"],
    ["a letter is the field's", key("a"), true, false, null],
  ];
  for (const [name, event, escapeCancels, isCallout, action] of cases) assert.equal(fieldKeyAction(event, escapeCancels, isCallout), action, name);
});

test("only the visible part of the view is backed, rounded out to device pixels", () => {
  const view = { width: 200, height: 100 };
  assert.deepEqual(backedArea(view, undefined, 1), { x: 0, y: 0, width: 200, height: 100 });
  assert.deepEqual(backedArea(view, { x: 10.3, y: 5.6, width: 50, height: 20.2 }, 1), { x: 10, y: 5, width: 51, height: 21 });
  assert.deepEqual(backedArea(view, { x: 150, y: -20, width: 100, height: 50 }, 2), { x: 150, y: 0, width: 50, height: 30 });
  assert.deepEqual(backedArea(view, { x: 300, y: 300, width: 10, height: 10 }, 2).width, 0.5, "an area off the view keeps one device pixel");
});
