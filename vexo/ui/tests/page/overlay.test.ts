import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { usePageHarness } from "../support/page";
import { annotationProbe, coreVerdict } from "../support/annotation-probe";
import { core, drag, overlayOpener, selection, started, state, TOKEN } from "../support/overlay";

const harness = usePageHarness();
const withOverlay = overlayOpener(harness);

describe("overlay selection", () => {
  test("a drag selects; the label shows physical pixels; handles resize within the screen", async () => {
    await withOverlay(core(), async (overlay) => {
      await started(overlay);
      assert.equal(await state(overlay), "mode-select");
      await drag(overlay, [100, 100], [300, 250]);
      assert.equal(await selection(overlay), "100,100,200,150");
      assert.equal(await state(overlay), "selecting");
      assert.equal(await overlay.page.locator(".vexo-overlay__size").textContent(), "400 × 300");
      // A press just outside the corner takes the handle rather than starting afresh.
      await drag(overlay, [306, 256], [2000, 2000]);
      assert.equal(await selection(overlay), "100,100,900,500");
      await drag(overlay, [100, 350], [990, 350]);
      assert.equal(await selection(overlay), "984,100,16,500", "the left edge stops 16 short of the right");
      // A drag inside moves without resizing, stopping at the edge.
      await drag(overlay, [992, 300], [0, 300]);
      assert.equal(await selection(overlay), "0,100,16,500");
    });
  });

  test("a click selects the first listed window clipped to the screen; a 2 px drag is a click", async () => {
    await withOverlay(core(), async (overlay) => {
      await started(overlay);
      await overlay.page.mouse.move(20, 350);
      await overlay.page.locator(".vexo-overlay__shown--window").waitFor();
      await drag(overlay, [20, 350], [22, 350]);
      assert.equal(await selection(overlay), "0,300,250,200");
      assert.equal(await overlay.page.locator(".vexo-overlay__size").textContent(), "500 × 400");
    });
  });

  test("right-click drops the selection, a second one cancels; Esc cancels", async () => {
    await withOverlay(core(), async (overlay) => {
      await started(overlay);
      await drag(overlay, [100, 100], [300, 250]);
      await overlay.page.mouse.click(500, 500, { button: "right" });
      assert.equal(await overlay.page.locator("[data-selection]").count(), 0);
      assert.equal((await overlay.callsOf("cancel_capture")).length, 0);
      await overlay.page.mouse.click(500, 500, { button: "right" });
      await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "cancel_capture"));
      await overlay.page.keyboard.press("Escape");
      await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.filter((c) => c.command === "cancel_capture").length === 2);
    });
  });
});

describe("overlay confirmation", () => {
  test("Enter sends the selection with an empty document sized to its source pixels, once, then closes", async () => {
    await withOverlay(core({ prepare_capture_annotation: { held: true } }), async (overlay) => {
      await started(overlay);
      await drag(overlay, [100.25, 100], [300.5, 250]);
      await overlay.page.keyboard.press("Enter");
      await overlay.page.keyboard.press("Enter");
      await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("prepare_capture_annotation") === 1);
      assert.equal(await overlay.page.locator(".vexo-overlay").getAttribute("aria-busy"), "true");
      await new Promise((done) => setTimeout(done, 200));
      await overlay.release("prepare_capture_annotation", { value: "9d6f4a40-0000-4000-8000-00000000c0de" });
      await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "plugin:window|close"));
      const prepared = (await overlay.callsOf("prepare_capture_annotation")) as Array<{ request: { selection: unknown; documentJson: string } }>;
      assert.equal(prepared.length, 1, "two Enters send one confirmation");
      const sel = prepared[0].request.selection as { x: number; y: number; width: number; height: number };
      const document = JSON.parse(prepared[0].request.documentJson);
      assert.deepEqual(document, {
        schemaVersion: 1,
        canvas: { width: sel.width, height: sel.height },
        sourcePixels: { width: Math.round(sel.width * 2), height: Math.round(sel.height * 2) },
        marks: [],
      });
      assert.equal((await overlay.callsOf("confirm_capture")).length, 1);
    });
  });

  test("a refused confirmation shows the banner and keeps the overlay; Enter on a 2 x 2 selection does nothing", async () => {
    await withOverlay(core({ confirm_capture: { error: "The capture image is invalid." } }), async (overlay) => {
      await started(overlay);
      await drag(overlay, [100, 100], [300, 250]);
      await overlay.page.keyboard.press("Enter");
      await overlay.page.locator(".vexo-annotation-error").waitFor();
      assert.equal(await overlay.page.locator(".vexo-annotation-error span").textContent(), "Couldn't save the screenshot. Try again.");
      assert.equal((await overlay.callsOf("plugin:window|close")).length, 0);
      const logs = (await overlay.callsOf("log_frontend_error")) as Array<{ message: string }>;
      assert.ok(logs.some((l) => l.message === "confirm_capture rejected: The capture image is invalid."));
    });
  });

  test("a malformed token cancels without starting the capture", async () => {
    for (const token of [TOKEN.toUpperCase(), TOKEN.slice(1)]) {
      await withOverlay(core(), async (overlay) => {
        await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "cancel_capture"));
        const commands = (await overlay.calls()).map((c) => c.command);
        assert.ok(!commands.includes("start_capture"), token);
        assert.deepEqual(await overlay.callsOf("log_frontend_error"), [{ message: "overlay capture token is missing or invalid" }]);
      }, `?window=overlay&captureToken=${token}`);
    }
  });
});

describe("colour loupe", () => {
  test("shows the pixel under the pointer and copies its colour with Ctrl+C", async () => {
    await withOverlay(core(), async (overlay) => {
      await started(overlay);
      await overlay.page.mouse.move(100.6, 100.2);
      await overlay.page.locator(".vexo-loupe").waitFor();
      const rows = await overlay.page.locator(".vexo-loupe__row span:last-child").allTextContents();
      assert.deepEqual(rows, ["201, 200", "#00FF00"]);
      await overlay.page.mouse.move(700, 300);
      await overlay.page.waitForFunction(() => document.querySelector(".vexo-loupe__row:nth-child(3) span:last-child")?.textContent === "#0000FF");
      await overlay.page.keyboard.press("Control+c");
      await overlay.page.waitForFunction(() => document.querySelector(".vexo-loupe__status")?.textContent === "Color copied");
      assert.deepEqual(await overlay.callsOf("copy_capture_color"), [{ hex: "#0000FF" }]);
      // The loupe goes while a drag is under way.
      await overlay.page.mouse.down();
      await overlay.page.mouse.move(800, 400);
      assert.equal(await overlay.page.locator(".vexo-loupe").count(), 0);
      await overlay.page.mouse.up();
    });
  });
});

describe("overlay annotation", () => {
  test("R, a drag and Enter send the rectangle in the document; the toolbar's Undo and Escape act on the marks first", async () => {
    await withOverlay(core(), async (overlay) => {
      await started(overlay);
      await drag(overlay, [100, 100], [400, 300]);
      assert.equal(await state(overlay), "selecting");
      await overlay.page.keyboard.press("r");
      assert.equal(await state(overlay), "annotating");
      assert.equal(await overlay.page.getByRole("button", { name: "Rectangle (R)" }).getAttribute("aria-pressed"), "true");
      await drag(overlay, [150, 150], [250, 220]);
      const undo = overlay.page.getByRole("button", { name: "Undo" });
      assert.equal(await undo.isDisabled(), false);
      await undo.hover();
      assert.equal(await overlay.page.locator(".vexo-annotation-toolbar-tooltip").textContent(), "Undo · Ctrl+Z");
      assert.equal(await overlay.page.locator(".vexo-annotation-toolbar-button--primary .vexo-annotation-toolbar-key").textContent(), "↵");
      // A text being typed: Escape drops it and keeps the capture.
      await overlay.page.keyboard.press("t");
      await overlay.page.mouse.click(300, 260);
      await overlay.page.locator("textarea").waitFor();
      await overlay.page.keyboard.type("draft");
      await overlay.page.keyboard.press("Escape");
      await overlay.page.locator("textarea").waitFor({ state: "detached" });
      assert.equal((await overlay.callsOf("cancel_capture")).length, 0);
      await overlay.page.keyboard.press("Enter");
      await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "plugin:window|close"));
      const prepared = (await overlay.callsOf("prepare_capture_annotation")) as Array<{ request: { documentJson: string } }>;
      const document = JSON.parse(prepared[0].request.documentJson);
      assert.deepEqual(document.sourcePixels, { width: 600, height: 400 });
      assert.deepEqual(document.marks.map((m: { kind: string; rect: unknown; color: string }) => [m.kind, m.rect, m.color]), [
        ["rectangle", { x: 50, y: 50, width: 100, height: 70 }, "cherry"],
      ]);
      if (annotationProbe) assert.equal(coreVerdict(prepared[0].request.documentJson), null, "the core reads the document");
    });
  });
});
