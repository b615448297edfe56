import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { openWindow, usePageHarness } from "../support/page";

const harness = usePageHarness();

describe("click ripple window", () => {
  test("ten quick clicks show at most nine ripples, each gone after its lifetime", async () => {
    const context = await harness.browser.newContext({ locale: "en-US" });
    // The ripples age on the page's clock, which moves only as the test says: on a loaded machine
    // the page's 50 ms redraw can come later than a ripple's whole lifetime.
    const clock = context.clock;
    await clock.install();
    await clock.pauseAt(Date.now() + 1000);
    const page = await openWindow(context, harness.server.origin, "?window=ripple", answeringNothing(), "ripple");
    const root = page.page.locator('[data-view="ripple"]');
    await root.waitFor({ state: "attached", timeout: 10_000 });
    const ripples = page.page.locator(".vexo-ripple");
    // The page listens once its view has mounted: a first click shows that it does, and is gone
    // before the ten.
    for (let i = 0; i < 200 && (await ripples.count()) === 0; i++) {
      await page.dispatch("ripple-click", { x: 5, y: 5 });
      await clock.runFor(50);
    }
    await clock.runFor(460);
    await page.page.waitForFunction(() => document.querySelectorAll(".vexo-ripple").length === 0, null, { timeout: 2_000 });
    const first = await page.page.evaluate(() => document.querySelector(".vexo-ripple")?.getAttribute("data-ripple") ?? "gone");
    assert.equal(first, "gone");
    // Ten clicks within one task, well inside a ripple's lifetime.
    await page.page.evaluate(() => {
      const bridge = (window as unknown as { __VEXO__: { dispatch(e: string, p: unknown): void } }).__VEXO__;
      for (let i = 0; i < 10; i++) bridge.dispatch("ripple-click", { x: 40 + i * 30, y: 60 });
    });
    await clock.runFor(50);
    await ripples.first().waitFor({ state: "attached", timeout: 2_000 });
    const ids = await page.page.evaluate(() => [...document.querySelectorAll<HTMLElement>(".vexo-ripple")].map((el) => Number(el.dataset.ripple)));
    assert.equal(ids.length, 9, `the nine newest: ${ids}`);
    assert.deepEqual(ids.slice(1).map((id, i) => id - ids[i]), [1, 1, 1, 1, 1, 1, 1, 1], "in the order of the clicks");
    const ring = await page.page.locator(`[data-ripple="${ids[8]}"] .vexo-ripple__ring`).evaluate((el) => getComputedStyle(el).borderTopColor);
    assert.equal(ring, "rgb(216, 35, 50)");
    await page.dispatch("ripple-click", { x: "nope", y: 1 });
    await clock.runFor(460);
    await page.page.waitForFunction(() => document.querySelectorAll(".vexo-ripple").length === 0, null, { timeout: 2_000 });
    await context.close();
  });
});

function answeringNothing() {
  return { get_language: { value: "" }, get_locale: { value: "" }, log_frontend_error: { value: null } };
}
