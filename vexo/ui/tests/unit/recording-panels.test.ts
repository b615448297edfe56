import { test } from "node:test";
import assert from "node:assert/strict";
import { draggedPosition, keyHint, movedEnough, readShortcutEntries } from "../../src/views/control-panel";
import { addRipple, rippleCircles } from "../../src/views/ripple";

test("a drag: 3 px from the press starts it; the delta is scaled and rounded to whole physical pixels", () => {
  assert.equal(movedEnough({ x: 0, y: 0 }, { x: 2, y: 2 }), false);
  assert.equal(movedEnough({ x: 0, y: 0 }, { x: 3, y: 0 }), true);
  assert.deepEqual(draggedPosition({ x: 1200, y: 1416 }, { x: 10, y: 10 }, { x: 20.4, y: 5 }, 2), { x: 1221, y: 1406 });
  assert.deepEqual(draggedPosition({ x: 100, y: 100 }, { x: 0, y: 0 }, { x: 0.4, y: -0.4 }, 1), { x: 100, y: 100 });
});

test("key hints only for enabled bindings with a key", () => {
  const entries = readShortcutEntries([
    { action: "recordingPauseResume", label: "Ctrl+Alt+P", status: "enabled" },
    { action: "recordingStop", label: null, status: "enabled" },
    { action: "capture", label: "Ctrl+Alt+A", status: "disabled" },
    "junk",
  ]);
  assert.equal(keyHint(entries, "recordingPauseResume"), " · Ctrl+Alt+P");
  assert.equal(keyHint(entries, "recordingStop"), "");
  assert.equal(keyHint(null, "recordingStop"), "");
  assert.equal(readShortcutEntries({}), null);
});

test("ripples: the nine newest are kept; ring and dot grow, fade in and out, and are gone at 460 ms", () => {
  let list = [] as ReturnType<typeof addRipple>;
  for (let id = 1; id <= 10; id++) list = addRipple(list, { id, x: 0, y: 0, start: 0 });
  assert.deepEqual(list.map((r) => r.id), [2, 3, 4, 5, 6, 7, 8, 9, 10]);
  const rows: Array<[number, number, number, number, number]> = [
    // age, ring diameter, ring opacity, dot diameter, dot opacity
    [0, 17.6, 0, 3.2, 0],
    [27.6, 21.09, 0.39, 3.54, 0.7475],  // the dot's fade-in is nearly done at t = 0.115
    [200, 31.32, 0.78, 4, 0.333],  // the dot fades out after t = 0.68
    [400, 32, 0.261, 4, 0],
  ];
  for (const [age, ringD, ringO, dotD, dotO] of rows) {
    const c = rippleCircles(age)!;
    assert.ok(Math.abs(c.ring.diameter - ringD) < 0.05, `ring at ${age}: ${c.ring.diameter}`);
    assert.ok(Math.abs(c.ring.opacity - ringO) < 0.01, `ring opacity at ${age}: ${c.ring.opacity}`);
    assert.ok(Math.abs(c.dot.diameter - dotD) < 0.05, `dot at ${age}: ${c.dot.diameter}`);
    assert.ok(Math.abs(c.dot.opacity - dotO) < 0.01, `dot opacity at ${age}: ${c.dot.opacity}`);
  }
  assert.equal(rippleCircles(460), null);
});
