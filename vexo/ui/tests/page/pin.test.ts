import { describe, test } from "node:test";
import assert from "node:assert/strict";
import type { BrowserContext } from "playwright-core";
import { answeringAfter, openWindow, usePageHarness, waitForCalls, type FakeAnswer, type FakeCorePage } from "../support/page";
import { servePictures } from "../support/pin";

const harness = usePageHarness();
const ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

function core(extra: Record<string, FakeAnswer> = {}): Record<string, FakeAnswer> {
  return answeringAfter(200, {
    get_language: { value: "" },
    get_locale: { value: "" },
    log_frontend_error: { value: null },
    "plugin:window|set_always_on_top": { value: null },
    "plugin:window|close": { value: null },
    "plugin:window|start_dragging": { value: null },
    ...extra,
  });
}

async function withPin(answers: Record<string, FakeAnswer>, body: (pin: FakeCorePage) => Promise<void>, id = ID) {
  const context: BrowserContext = await harness.browser.newContext({ locale: "en-US", viewport: { width: 300, height: 200 } });
  await context.addInitScript(servePictures);
  try {
    const pin = await openWindow(context, harness.server.origin, `?window=pin&id=${id}`, answers, `pin-${id}`);
    await pin.page.locator('[data-view="pin"]').waitFor({ timeout: 10_000 });
    await body(pin);
  } finally {
    await context.close();
  }
}

const pictures = (pin: FakeCorePage) => pin.page.evaluate(() => (window as unknown as { __pictures: string[] }).__pictures);

describe("pin window", () => {
  test("the picture at 100%; Unpin waits for the core, Pin on Top comes back on pin-on-top; a refusal says so", async () => {
    await withPin(core({ "plugin:window|set_always_on_top": { held: true } }), async (pin) => {
      await pin.page.waitForFunction(() => (document.querySelector(".pin-window__picture") as HTMLImageElement | null)?.naturalWidth === 300);
      assert.equal(await pin.page.locator(".pin-window__value").textContent(), "100%");
      assert.ok((await pictures(pin))[0].endsWith(`media/${ID}?v=0`), (await pictures(pin))[0]);
      const toggle = pin.page.locator("[data-pinned]");
      assert.equal(await toggle.getAttribute("aria-label"), "Unpin");
      await toggle.click();
      assert.equal(await toggle.isDisabled(), true, "busy until the core answers");
      assert.equal(await toggle.getAttribute("aria-label"), "Unpin");
      await new Promise((done) => setTimeout(done, 200));
      await pin.release("plugin:window|set_always_on_top", { value: null });
      await pin.page.waitForFunction(() => document.querySelector("[data-pinned]")?.getAttribute("aria-label") === "Pin on Top");
      assert.deepEqual(await pin.callsOf("plugin:window|set_always_on_top"), [{ alwaysOnTop: false }]);
      await pin.dispatch("pin-on-top", null);
      await pin.page.waitForFunction(() => document.querySelector("[data-pinned]")?.getAttribute("aria-label") === "Unpin");

      await pin.answer("plugin:window|set_always_on_top", { after: 200, answer: { error: "not on this desktop" } });
      await toggle.click();
      await pin.page.getByRole("alert").waitFor();
      assert.equal(await pin.page.getByRole("alert").textContent(), "Could not change window pinning on this desktop.");
      assert.equal(await toggle.getAttribute("aria-label"), "Unpin", "a refused change keeps the state");
    });
  });

  test("a changed item reloads its picture, another item's change does not; a press moves the window; Escape and Ctrl+W close", async () => {
    await withPin(core(), async (pin) => {
      await pin.page.waitForFunction(() => (document.querySelector(".pin-window__picture") as HTMLImageElement | null)?.naturalWidth === 300);
      await pin.dispatch("asset-content-changed", "6f1c2a7e-1111-4222-8333-944455556666");
      await pin.dispatch("asset-content-changed", ID);
      await pin.page.waitForFunction(() => (window as unknown as { __pictures: string[] }).__pictures.length === 2);
      assert.ok((await pictures(pin))[1].endsWith(`media/${ID}?v=1`), (await pictures(pin))[1]);
      // A press on the picture hands the move to the window manager.
      await pin.page.mouse.move(150, 100);
      await pin.page.mouse.down();
      await pin.page.mouse.up();
      await waitForCalls(pin, "plugin:window|start_dragging", 1);
      await pin.page.keyboard.press("Control+Shift+w");
      await pin.page.waitForTimeout(300);
      assert.equal((await pin.callsOf("plugin:window|close")).length, 0, "Ctrl+Shift+W is no close key");
      await pin.page.keyboard.press("Escape");
      await waitForCalls(pin, "plugin:window|close", 1);
      await pin.page.keyboard.press("Control+w");
      await waitForCalls(pin, "plugin:window|close", 2);
    });
  });

  test("zoom steps, the View menu from the keyboard, and an unreadable picture", async () => {
    // Waits for the page to show `want`, then checks it (a loaded machine may take a frame or two).
    const shows = async (pin: FakeCorePage, read: () => string | null | undefined, want: string, what: string) => {
      await pin.page.waitForFunction(read, undefined, { timeout: 10_000 }).catch(() => undefined);
      assert.equal(await pin.page.evaluate(read), want, what);
    };
    const zoomValue = () => document.querySelector(".pin-window__value")?.textContent;
    const focused = () => document.activeElement?.textContent?.trim();
    await withPin(core(), async (pin) => {
      await pin.page.waitForFunction(() => (document.querySelector(".pin-window__picture") as HTMLImageElement | null)?.naturalWidth === 300);
      const value = pin.page.locator(".pin-window__value");
      await pin.page.locator(".pin-window__zoom").hover();
      await pin.page.getByRole("button", { name: "Zoom in" }).click();
      await pin.page.waitForFunction(() => document.querySelector(".pin-window__value")?.textContent === "125%", undefined, { timeout: 10_000 });
      await value.focus();
      await pin.page.keyboard.press("ArrowDown");
      const menu = pin.page.getByRole("menu", { name: "View" });
      await menu.waitFor();
      await pin.page.waitForFunction(() => document.activeElement?.getAttribute("role") === "menuitemradio", undefined, { timeout: 10_000 });
      await shows(pin, focused, "Fit width", "ArrowDown focuses the first item");
      await pin.page.keyboard.press("End");
      await shows(pin, focused, "Actual size", "End focuses the last item");
      await pin.page.keyboard.press("Enter");
      await menu.waitFor({ state: "detached" });
      await shows(pin, zoomValue, "100%", "Actual size");
      assert.equal(await pin.page.evaluate(() => document.activeElement?.className), "pin-window__value", "the focus returns to the zoom value");
    });
    await withPin(core(), async (pin) => {
      await pin.page.getByText("Can't read this file").waitFor({ timeout: 10_000 });
      assert.equal(await pin.page.locator(".pin-window__value").isDisabled(), true);
    }, "unreadable-item");
  });
});
