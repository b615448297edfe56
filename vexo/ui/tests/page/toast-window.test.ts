import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { answeringAfter, openWindow, usePageHarness, waitForCalls, type FakeAnswer } from "../support/page";

const harness = usePageHarness();

const core: Record<string, FakeAnswer> = answeringAfter(200, {
  get_language: { value: "" },
  get_locale: { value: "" },
  get_media_playback_origin: { value: null },
  log_frontend_error: { value: null },
  get_gif_conversion_states: { value: [] },
  move_to_trash: { value: null },
  restore_asset: { value: null },
  copy_asset: { value: null },
  "plugin:window|hide": { value: null },
  "plugin:window|set_size": { value: null },
  "plugin:window|set_ignore_cursor_events": { value: null },
});

const card = (phase: string, assetId: string | null) => ({
  id: "c-1", phase, assetId, kind: "image", title: "Screenshot Saved", detail: "PNG · 10 × 10", gifEligible: false, copied: false,
});

describe("toast window", () => {
  test("a notice goes after its lifetime; a processing card never times out until it is ready", async () => {
    await harness.withContext(async (context) => {
      // The page's clock moves only as the test says while the notice is up: its 1.2 s are easily
      // outrun by a loaded machine.
      const clock = context.clock;
      await clock.install();
      await clock.pauseAt(Date.now() + 1000);
      const page = await openWindow(context, harness.server.origin, "?window=toast&title=Text%20Copied&symbol=checkmark", core, "toast");
      const notice = page.page.locator(".toast-notice");
      // The notice's lifetime starts within the step that shows it; the view's module loads in real time.
      for (let i = 0; i < 200 && (await notice.count()) === 0; i++) {
        await clock.runFor(50);
        await page.page.waitForTimeout(50);
      }
      await page.page.keyboard.press("Escape");
      await clock.runFor(1000);
      assert.equal(await notice.count(), 1);
      assert.equal((await page.callsOf("plugin:window|hide")).length, 0, "too early, and Escape leaves a notice alone");
      await clock.runFor(400);
      await waitForCalls(page, "plugin:window|hide", 1);
      // The window is hidden before its content goes: drawn empty, it would show black for a frame.
      assert.equal(await notice.count(), 1, "the notice stays until the window is hidden");
      await clock.runFor(250);
      await page.page.waitForFunction(() => !document.querySelector(".toast-notice"), undefined, { timeout: 2000 });

      // The card's 8 s, too, on the page's clock: a loaded machine can delay its timer past any
      // margin given in real time.
      await page.dispatch("completion-preview", card("processing", "item-1"));
      await page.page.locator(".toast-card").waitFor();
      await clock.runFor(8600);
      assert.equal(await page.page.locator(".toast-card.toast-processing").count(), 1, "processing stays");
      await page.dispatch("completion-preview", card("ready", "item-1"));
      await page.page.locator(".toast-card.toast-ready").waitFor();
      // The card's timer starts once the view has drawn it.
      await clock.runFor(100);
      assert.deepEqual((await page.callsOf("plugin:window|set_size")).at(-1), { width: 360, height: 124 });
      await clock.runFor(7800);
      assert.equal(await page.page.locator(".toast-card.toast-ready").count(), 1, "too early");
      await clock.runFor(300);
      await waitForCalls(page, "plugin:window|hide", 2);
      await clock.runFor(250);
      await page.page.waitForFunction(() => !document.querySelector(".toast-card"), undefined, { timeout: 2000 });
      await clock.resume();
    });
  });

  test("Trash once however often it is clicked, the undo bar holds back a notice and queues a card", async () => {
    await harness.withContext(async (context) => {
      const page = await openWindow(
        context,
        harness.server.origin,
        "?window=toast&mode=completion&id=c-1&phase=ready&assetId=item-1&kind=image&title=Screenshot%20Saved&detail=PNG&gifEligible=false&copied=true",
        core,
        "toast",
      );
      const trash = page.page.getByRole("button", { name: "Move to Trash" });
      await trash.waitFor({ timeout: 10_000 });
      assert.equal(await page.page.locator(".toast-accent").textContent(), "Copy Again");
      // One button style everywhere: the card's buttons are the library's, with its rounded corners.
      assert.deepEqual(await page.page.$$eval(".toast-buttons button", (buttons) =>
        buttons.filter((b) => !b.classList.contains("vexo-button") || getComputedStyle(b).borderTopLeftRadius !== "8px").map((b) => b.textContent)), []);
      await trash.dblclick();
      await page.page.locator(".toast-undo").waitFor();
      assert.deepEqual(await page.callsOf("move_to_trash"), [{ id: "item-1" }]);
      await page.dispatch("toast", { id: "n", title: "Text Copied", symbol: "" });
      await page.dispatch("completion-preview", card("ready", "item-2"));
      assert.equal(await page.page.locator(".toast-undo").count(), 1, "the undo bar stays");
      // Actions start at least 450 ms apart.
      await page.page.waitForTimeout(500);
      await page.page.getByRole("button", { name: "Undo" }).click();
      await page.page.locator(".toast-card.toast-ready").waitFor();
      assert.deepEqual(await page.callsOf("restore_asset"), [{ id: "item-1" }]);
      assert.equal(await page.page.locator(".toast-notice").count(), 0, "the notice was dropped");

      await page.dispatch("completion-preview", card("ready", "null"));
      await page.page.waitForFunction(() => !document.querySelector('[aria-label="Move to Trash"]'));
      assert.equal(await page.page.locator(".toast-preview").isDisabled(), true, "no item: no preview");
      await page.dispatch("toast-dismiss", null);
      await page.page.waitForFunction(() => !document.querySelector(".toast-card"));
    });
  });
});
