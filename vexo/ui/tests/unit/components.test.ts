import { test } from "node:test";
import assert from "node:assert/strict";
import { gifConversionLabel } from "../../src/components/gif-conversion";
import { providerLabel } from "../../src/components/providerLabel";
import { handleInlineEditKey, isComposing, setComposing } from "../../src/components/text-composition";
import { placeChoiceMenu } from "../../src/components/ChoiceSelect";
import { clampZoom, computeLayout, imagePointAt, scrollForPoint, visibleViewport, wheelZoomFactor } from "../../src/components/viewport-layout";
import { pageLanguage } from "../../src/language";
import { loadTranslationTable } from "../../src/translations";
import { newRequestId } from "../../src/components/request-id";

test("GIF progress texts by phase, with whole percentages rounded down", () => {
  const cases: Array<[string, number | null | undefined, string]> = [
    ["cancelling", 0.5, "Cancelling…"],
    ["checking", null, "Checking video…"],
    ["checking", 0.999, "Checking video… 99%"],
    ["finalizing", 0.3, "Finishing GIF…"],
    ["saving", 1, "Saving GIF…"],
    ["preparing", 0.1, "Preparing GIF…"],
    ["encoding", undefined, "Creating GIF…"],
    ["encoding", 0.424, "Creating GIF… 42%"],
    ["anything", Number.NaN, "Creating GIF…"],
  ];
  for (const [phase, progress, expected] of cases) assert.equal(gifConversionLabel({ phase, progress }), expected, `${phase} ${progress}`);
});

test("provider names: two translated, OpenAI never, others none", async () => {
  await loadTranslationTable("de");
  const before = pageLanguage.get();
  try {
    pageLanguage.set("de");
    assert.equal(providerLabel("customOpenAi"), "Eigener OpenAI-kompatibler Dienst");
    assert.equal(providerLabel("openAi"), "OpenAI");
    assert.equal(providerLabel("aliyunBailian"), "Alibaba Cloud Model Studio");
    assert.equal(providerLabel("other"), undefined);
  } finally {
    pageLanguage.set(before);
  }
});

function key(init: Partial<KeyboardEvent> & { key: string }) {
  const calls: string[] = [];
  const event = {
    isComposing: false,
    keyCode: 0,
    target: null,
    shiftKey: false,
    ctrlKey: false,
    metaKey: false,
    ...init,
    preventDefault: () => calls.push("preventDefault"),
    stopPropagation: () => calls.push("stopPropagation"),
  } as unknown as KeyboardEvent;
  return { event, calls };
}

test("inline editors: Escape cancels, Enter commits single-line or with Ctrl, Ctrl+Z commits then undoes, composition is ignored", () => {
  const run = (init: Partial<KeyboardEvent> & { key: string }, multiline: boolean, native = false, nativeAnswer = false) => {
    const { event, calls } = key(init);
    handleInlineEditKey(
      event,
      {
        cancel: () => calls.push("cancel"),
        commit: () => calls.push("commit"),
        undo: () => calls.push("undo"),
        redo: () => calls.push("redo"),
        nativeHistory: (direction) => (calls.push(`native:${direction}`), nativeAnswer),
        multiline,
      },
      native,
    );
    return calls.filter((call) => call !== "stopPropagation");
  };
  assert.deepEqual(run({ key: "Escape" }, false), ["preventDefault", "cancel"]);
  assert.deepEqual(run({ key: "Enter" }, false), ["preventDefault", "commit"]);
  assert.deepEqual(run({ key: "Enter" }, true), []);
  assert.deepEqual(run({ key: "Enter", ctrlKey: true }, true), ["preventDefault", "commit"]);
  assert.deepEqual(run({ key: "Enter", shiftKey: true }, false), []);
  assert.deepEqual(run({ key: "z", metaKey: true }, false), ["preventDefault", "commit", "undo"]);
  assert.deepEqual(run({ key: "Z", ctrlKey: true, shiftKey: true }, false), ["preventDefault", "commit", "redo"]);
  assert.deepEqual(run({ key: "z", ctrlKey: true }, false, true, false), ["native:undo"]);
  assert.deepEqual(run({ key: "z", ctrlKey: true, shiftKey: true }, false, true, true), ["native:redo", "preventDefault"]);
  assert.deepEqual(run({ key: "Enter", isComposing: true }, false), []);
  assert.deepEqual(run({ key: "Escape", keyCode: 229 }, false), []);
  // The event never reaches the window's own shortcuts.
  const { event, calls } = key({ key: "a" });
  handleInlineEditKey(event, { cancel() {}, commit() {}, undo() {}, redo() {}, multiline: false }, false);
  assert.deepEqual(calls, ["stopPropagation"]);
});

test("an element marked as composing makes its keys composing", () => {
  const target = {} as EventTarget;
  setComposing(target, true);
  assert.equal(isComposing(key({ key: "Enter", target } as never).event), true);
  setComposing(target, false);
  assert.equal(isComposing(key({ key: "Enter", target } as never).event), false);
});

test("choice menus open upward only when the room below is short and there is more above", () => {
  const viewport = { width: 1000, height: 500 };
  const near = { left: 100, top: 388, bottom: 388, width: 200 };
  const up = placeChoiceMenu(near, viewport, 5);
  assert.equal(up.upward, true);
  assert.equal(up.maxHeight, 360);
  const tight = placeChoiceMenu({ left: 100, top: 312, bottom: 388, width: 200 }, viewport, 5);
  assert.deepEqual([tight.upward, tight.maxHeight, tight.bottom], [true, 300, 193]);
  const down = placeChoiceMenu({ left: 950, top: 50, bottom: 80, width: 40 }, viewport, 5);
  assert.deepEqual([down.upward, down.top, down.maxHeight, down.width, down.left], [false, 85, 360, 280, 712]);
  // Two options need only 140 px below.
  assert.equal(placeChoiceMenu({ left: 0, top: 300, bottom: 340, width: 100 }, viewport, 2).upward, false);
  assert.equal(placeChoiceMenu({ left: 0, top: 0, bottom: 20, width: 100 }, { width: 200, height: 500 }, 1).width, 184);
});

const options = { padding: 12, allowUpscale: false, alignLongImagesToTop: false, fitWidthWhenOverflowing: false };

test("image layout by mode, capped at one image pixel per device pixel", () => {
  const container = { width: 824, height: 624 };
  const small = computeLayout({ width: 400, height: 300 }, container, 2, "auto", 1, options);
  assert.deepEqual([small.scale, small.zoom, small.x, small.y], [0.5, 1, 312, 237]);
  const big = computeLayout({ width: 4000, height: 3000 }, container, 1, "fit", 1, options);
  assert.deepEqual([big.scale, big.width, big.height], [0.2, 800, 600]);
  assert.equal(computeLayout({ width: 400, height: 300 }, container, 1, "width", 1, options).scale, 2);
  assert.equal(computeLayout({ width: 400, height: 300 }, container, 2, "manual", 3, options).scale, 1.5);
  const upscale = computeLayout({ width: 400, height: 300 }, container, 1, "fit", 1, { ...options, allowUpscale: true });
  assert.equal(upscale.scale, 2);
  // A tall image fits its width in auto mode and may align to the top.
  const tall = computeLayout({ width: 100, height: 1000 }, { width: 224, height: 624 }, 1, "auto", 1, { ...options, allowUpscale: true, alignLongImagesToTop: true });
  assert.deepEqual([tall.scale, tall.y, tall.surface.height], [2, 12, 2024]);
  const overflowing = computeLayout({ width: 800, height: 700 }, container, 1, "auto", 1, { ...options, fitWidthWhenOverflowing: true });
  assert.equal(overflowing.scale, 1);
});

test("zoom limits widen to a view already beyond them", () => {
  assert.equal(clampZoom(0.001, 1), 0.005);
  assert.equal(clampZoom(0.001, 0.003), 0.003);
  assert.equal(clampZoom(20, 1), 8);
  assert.equal(clampZoom(20, 12), 12);
});

test("an anchored zoom keeps the same image point under the anchor", () => {
  const container = { width: 800, height: 600 };
  const image = { width: 2000, height: 1500 };
  const before = computeLayout(image, container, 1, "manual", 1, options);
  const scroll = { x: 300, y: 200 };
  const anchor = { x: 100, y: 50 };
  const point = imagePointAt(before, scroll, anchor);
  const after = computeLayout(image, container, 1, "manual", 2, options);
  const next = scrollForPoint(after, container, point, anchor);
  const again = imagePointAt(after, next, anchor);
  assert.ok(Math.abs(again.x - point.x) < 1e-9 && Math.abs(again.y - point.y) < 1e-9);
  // Past the surface the scroll is clamped.
  assert.deepEqual(scrollForPoint(after, container, { x: 2000, y: 1500 }, { x: 0, y: 0 }), { x: after.surface.width - 800, y: after.surface.height - 600 });
});

test("wheel zoom: lines and pages become pixels, capped at 120", () => {
  assert.equal(wheelZoomFactor(100, 0, 500), Math.exp(-0.8));
  assert.equal(wheelZoomFactor(3, 1, 500), Math.exp(-0.008 * 48));
  assert.equal(wheelZoomFactor(-1, 2, 500), Math.exp(0.96));
  assert.equal(wheelZoomFactor(1000, 0, 500), Math.exp(-0.96));
});

test("the visible part carries a 96 px margin and is at least 1 × 1", () => {
  const container = { width: 800, height: 600 };
  const layout = computeLayout({ width: 4000, height: 4000 }, container, 1, "manual", 1, options);
  assert.deepEqual(visibleViewport(layout, container, { x: 1000, y: 500 }), { x: 892, y: 392, width: 992, height: 792 });
  assert.deepEqual(visibleViewport(layout, container, { x: 0, y: 0 }), { x: 0, y: 0, width: 884, height: 684 });
});

test("request ids are distinct version-4 UUIDs", () => {
  const ids = Array.from({ length: 200 }, newRequestId);
  for (const id of ids) assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(new Set(ids).size, ids.length);
});
