import { test } from "node:test";
import assert from "node:assert/strict";
import { panelFlags, sameStatus, type ScrollStatus } from "../../src/views/scroll-panel";

test("a status is the same as another only when every field and the preview's contents are", () => {
  const preview = { image: "data:image/png;base64,AA==", revision: 2, left: 0, top: 10, width: 600, height: 900, displayScale: 1 };
  const base: ScrollStatus = {
    sessionId: "s", phase: "capturing", width: 600, height: 900, revision: 2, frames: 9, detailPreview: preview,
    previewGeneration: 4, viewportTop: 0, viewportHeight: 600, contentOrigin: 0, canSavePartial: false, message: null,
  };
  assert.equal(sameStatus(base, { ...base, detailPreview: { ...preview } }), true);
  const changed: Array<[string, Partial<ScrollStatus>]> = [
    ["phase", { phase: "reconnecting" }],
    ["frames", { frames: 10 }],
    ["viewport", { viewportTop: 1 }],
    ["message", { message: "Capture limit reached." }],
    ["preview generation", { previewGeneration: 5 }],
    ["preview image", { detailPreview: { ...preview, image: "data:image/png;base64,AB==" } }],
    ["preview place", { detailPreview: { ...preview, top: 11 } }],
    ["no preview", { detailPreview: null }],
  ];
  for (const [what, patch] of changed) assert.equal(sameStatus(base, { ...base, ...patch }), false, what);
  const { previewGeneration: _, ...without } = base;
  assert.equal(sameStatus(base, without), false, "a field gone");
});

test("Done saves the captured area wherever the core offers it, also while capturing rows it would leave out", () => {
  const base: ScrollStatus = {
    sessionId: "s", phase: "capturing", width: 600, height: 900, revision: 2, frames: 9, detailPreview: null,
    viewportTop: 0, viewportHeight: 600, contentOrigin: 0, canSavePartial: false, message: null,
  };
  const cases: Array<[string, Partial<ScrollStatus>, boolean]> = [
    ["capturing", {}, false],
    ["capturing, rows below a changing picture left out", { canSavePartial: true, leftOut: 300 }, true],
    ["reconnecting", { phase: "reconnecting", canSavePartial: true }, true],
    ["limit", { phase: "limit", canSavePartial: true }, true],
    ["saving", { phase: "saving", canSavePartial: true }, false],
  ];
  for (const [what, patch, partial] of cases) {
    const flags = panelFlags({ ...base, ...patch }, null, false);
    assert.equal(flags.partial, partial, what);
    if (partial) assert.equal(flags.canPin, false, what);
  }
});
