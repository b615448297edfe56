import { test } from "node:test";
import assert from "node:assert/strict";
import { SETTINGS_TABS, tabForKey } from "../../src/views/settings/tabs";
import { placeFolderMenu } from "../../src/views/settings/folder-menu";
import { createKeptLoad } from "../../src/views/settings/kept-load";

test("tab keys: arrows wrap, Home and End go to the ends, other keys do nothing", () => {
  assert.deepEqual(
    SETTINGS_TABS.map((tab) => tab.id),
    ["general", "shortcuts", "ocr", "about"],
  );
  const cases: Array<[string, number, number | null]> = [
    ["ArrowRight", 0, 1],
    ["ArrowRight", 3, 0],
    ["ArrowLeft", 0, 3],
    ["ArrowLeft", 2, 1],
    ["Home", 2, 0],
    ["End", 0, 3],
    ["ArrowDown", 1, null],
    ["Enter", 1, null],
    ["a", 1, null],
  ];
  for (const [key, from, expected] of cases) assert.equal(tabForKey(key, from, SETTINGS_TABS.length), expected, `${key} on ${from}`);
});

test("folder menu placement: below when it fits, else above, else as low as the window allows", () => {
  const button = (top: number, left = 100) => ({ left, top, bottom: top + 32 });
  // Two items: 2 × 40 + 14 = 94 high.
  const cases: Array<[string, ReturnType<typeof button>, { width: number; height: number }, { left: number; top: number; width: number; height: number }]> = [
    ["room below", button(100), { width: 1200, height: 800 }, { left: 100, top: 138, width: 240, height: 94 }],
    // 138 + 94 = 232 ends exactly 8 inside a 240 high window.
    ["just fits below", button(100), { width: 1200, height: 240 }, { left: 100, top: 138, width: 240, height: 94 }],
    ["near the bottom: above", button(300), { width: 1200, height: 400 }, { left: 100, top: 200, width: 240, height: 94 }],
    // Above would start at 2: neither fits, so it sits 8 above the window's bottom.
    ["neither fits", button(102), { width: 1200, height: 200 }, { left: 100, top: 98, width: 240, height: 94 }],
    ["tiny window: clamped height, top margin kept", button(20), { width: 200, height: 90 }, { left: 8, top: 8, width: 184, height: 74 }],
    ["right edge", button(100, 1100), { width: 1200, height: 800 }, { left: 952, top: 138, width: 240, height: 94 }],
    ["left edge", button(100, -20), { width: 1200, height: 800 }, { left: 8, top: 138, width: 240, height: 94 }],
  ];
  for (const [name, at, viewport, expected] of cases) assert.deepEqual(placeFolderMenu(at, viewport, 2), expected, name);
});

test("a kept load runs on the first visit only, keeps its value, and drops what comes after the view", async () => {
  const answers: Array<(value: string) => void> = [];
  let calls = 0;
  const kept = createKeptLoad(() => {
    calls++;
    return new Promise<string>((done) => answers.push(done));
  });
  kept.visit();
  kept.visit();
  assert.equal(calls, 1);
  assert.equal(kept.get().loading, true);
  answers[0]("first");
  await new Promise((done) => setImmediate(done));
  assert.deepEqual(kept.get(), { value: "first", loading: false, failed: false, loadedOnce: true });

  // An operation's answer wins over a reload still on its way.
  void kept.reload();
  kept.replace("from an operation");
  answers[1]("stale");
  await new Promise((done) => setImmediate(done));
  assert.equal(kept.get().value, "from an operation");

  void kept.reload();
  kept.dispose();
  answers[2]("late");
  await new Promise((done) => setImmediate(done));
  assert.equal(kept.get().value, "from an operation");

  const none = createKeptLoad<string>(null);
  none.visit();
  assert.deepEqual(none.get(), { value: null, loading: false, failed: false, loadedOnce: false });
});
