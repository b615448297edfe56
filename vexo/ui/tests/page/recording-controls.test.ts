import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { answeringAfter, openWindow, usePageHarness, type FakeAnswer } from "../support/page";

const harness = usePageHarness();
const SESSION = "6a1f1f5e-0d1c-4c55-9d0a-8a3b8f1c2d3e";
const recording = { isStarting: false, isRecording: true, isPaused: false, isTransitioning: false, isFinalizing: false, elapsed: 3.2, elapsedLabel: "00:03" };

function core(extra: Record<string, FakeAnswer> = {}): Record<string, FakeAnswer> {
  return answeringAfter(200, {
    get_language: { value: "" },
    get_locale: { value: "" },
    log_frontend_error: { value: null },
    get_recording_state: { value: recording },
    get_shortcut_settings: { value: [] },
    "plugin:window|outer_position": { value: { x: 600, y: 708 } },
    "plugin:window|scale_factor": { value: 2 },
    "plugin:window|set_position": { value: null },
    position_recording_controls: { value: { maxWidth: 1904 } },
    pause_recording: { value: null },
    resume_recording: { value: null },
    stop_recording: { value: null },
    ...extra,
  });
}

async function open(answers: Record<string, FakeAnswer>, viewport?: { width: number; height: number }) {
  const context = await harness.browser.newContext({ locale: "en-US", ...(viewport && { viewport }) });
  const page = await openWindow(context, harness.server.origin, `?window=control-panel&session=${SESSION}`, answers, "control-panel");
  await page.page.locator('[data-view="control-panel"]').waitFor({ state: "attached", timeout: 10_000 });
  return { page, close: () => context.close() };
}

const waitFor = async (check: () => Promise<boolean>, what: string) => {
  for (let i = 0; i < 100; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(what);
};

describe("recording control panel", () => {
  test("stays hidden until the core has placed it, sending its own measured size", async () => {
    const { page, close } = await open(core({ position_recording_controls: { held: true } }));
    const root = page.page.locator('[data-view="control-panel"]');
    await waitFor(async () => (await page.pending("position_recording_controls")) === 1, "the panel asks to be placed");
    assert.equal(await root.evaluate((el) => getComputedStyle(el).visibility), "hidden");
    await page.release("position_recording_controls", { value: { maxWidth: 1904 } });
    await waitFor(async () => (await root.evaluate((el) => getComputedStyle(el).visibility)) === "visible", "the panel shows after its placement");
    const [placement] = (await page.callsOf("position_recording_controls")) as Array<Record<string, unknown>>;
    assert.equal(placement.sessionId, SESSION);
    assert.equal(placement.contentScale, 1);
    assert.equal(placement.preservePosition, false);
    // The bar is 44 high with a margin of 4 all round: the window holds all of it.
    assert.equal(placement.height, 52);
    assert.ok((placement.width as number) >= 104, `width ${placement.width}`);
    await close();
  });

  test("follows the recording state: pause, resume, the starting cancel, and disables while busy", async () => {
    const { page, close } = await open(core());
    const pause = page.page.locator(".vexo-controls__pause");
    const stop = page.page.locator(".vexo-controls__stop");
    await waitFor(async () => (await pause.getAttribute("aria-label")) === "Pause Recording" && (await pause.isEnabled()), "recording: Pause enabled");
    assert.equal(await page.page.locator(".vexo-controls__time").textContent(), "00:03");
    await pause.click();
    await waitFor(async () => (await page.callsOf("pause_recording")).length === 1, "the click pauses");
    await page.dispatch("recording-state", { ...recording, isRecording: false, isPaused: true, elapsedLabel: "00:04" });
    await waitFor(async () => (await pause.getAttribute("aria-label")) === "Resume Recording", "paused: Resume");
    assert.equal(await pause.getAttribute("aria-pressed"), "true");
    assert.equal(await page.page.locator(".vexo-controls__time").getAttribute("title"), "Paused");
    await pause.click();
    await waitFor(async () => (await page.callsOf("resume_recording")).length === 1, "the click resumes");
    await page.dispatch("recording-state", { ...recording, isTransitioning: true });
    await waitFor(async () => !(await pause.isEnabled()) && !(await stop.isEnabled()), "busy: both disabled");
    assert.equal(await pause.getAttribute("title"), "Preparing recording");
    await page.dispatch("recording-state", { ...recording, isRecording: false, isStarting: true });
    await waitFor(async () => (await stop.getAttribute("aria-label")) === "Cancel" && (await stop.isEnabled()), "starting: Cancel");
    await stop.click();
    await waitFor(async () => (await page.callsOf("stop_recording")).length === 1, "the click stops");
    await close();
  });

  test("a window smaller than the bar asks for the bar's own size, so the window grows with its content", async () => {
    const { page, close } = await open(core(), { width: 120, height: 60 });
    await waitFor(async () => (await page.callsOf("position_recording_controls")).length >= 1, "placed");
    const [placement] = (await page.callsOf("position_recording_controls")) as Array<Record<string, number>>;
    const natural = await page.page.locator(".vexo-controls__bar").evaluate((el) => {
      const clone = el.cloneNode(true) as HTMLElement;
      clone.style.width = "max-content";
      clone.style.position = "absolute";
      document.body.append(clone);
      const width = Math.ceil(clone.getBoundingClientRect().width);
      clone.remove();
      return width;
    });
    assert.ok(natural > 120, `the bar needs more than the window (${natural})`);
    assert.equal(placement.width, natural + 8, "the placement asks for all of it and its margins");
    assert.equal(placement.height, 52);
    await close();
  });

  test("a narrow monitor compacts the bar and places it again within the core's width", async () => {
    const { page, close } = await open(core({ position_recording_controls: { value: { maxWidth: 60 } } }));
    await waitFor(async () => (await page.callsOf("position_recording_controls")).length >= 2, "a second placement after the width limit");
    const placements = (await page.callsOf("position_recording_controls")) as Array<Record<string, number>>;
    const last = placements[placements.length - 1];
    assert.ok(last.width < placements[0].width, `compacted ${placements[0].width} → ${last.width}`);
    assert.equal(await page.page.locator(".vexo-controls__stop span").count(), 0, "the Stop label is hidden");
    assert.equal(await page.page.locator(".vexo-controls__grip, .vexo-controls__divider").count(), 0, "then grip and divider");
    await close();
  });

  test("a change of language measures and places again even when the size stayed", async () => {
    const { page, close } = await open(core());
    await waitFor(async () => (await page.callsOf("position_recording_controls")).length >= 1, "placed");
    await new Promise((r) => setTimeout(r, 400));
    const before = (await page.callsOf("position_recording_controls")).length;
    await page.dispatch("language-changed", "en");
    await page.dispatch("language-changed", "de");
    await waitFor(async () => (await page.callsOf("position_recording_controls")).length > before, "a forced placement after the language changed");
    await close();
  });

  test("tooltips carry the keys of enabled recording shortcuts, not while busy", async () => {
    const entries = [
      { action: "recordingPauseResume", scope: "recording", label: "Ctrl+Alt+P", defaultLabel: "", status: "enabled", isDefault: false },
      { action: "recordingStop", scope: "recording", label: "Ctrl+Alt+S", defaultLabel: "", status: "occupied", isDefault: false },
    ];
    const { page, close } = await open(core({ get_shortcut_settings: { value: entries } }));
    const pause = page.page.locator(".vexo-controls__pause");
    const stop = page.page.locator(".vexo-controls__stop");
    await waitFor(async () => (await pause.getAttribute("title")) === "Pause Recording · Ctrl+Alt+P", "the pause key is shown");
    assert.equal(await stop.getAttribute("title"), "Stop and Save Recording", "an occupied key is not offered");
    await page.dispatch("shortcut-settings-changed", [entries[0], { ...entries[1], status: "enabled" }]);
    await waitFor(async () => (await stop.getAttribute("title")) === "Stop and Save Recording · Ctrl+Alt+S", "a changed binding shows at once");
    await page.dispatch("recording-state", { ...recording, isTransitioning: true });
    await waitFor(async () => (await stop.getAttribute("title")) === "Stop and Save Recording", "no key while busy");
    await close();
  });

  test("a drag moves the window by whole physical pixels; a short press does not, and the core then keeps the place", async () => {
    const { page, close } = await open(core());
    const time = page.page.locator(".vexo-controls__time");
    await waitFor(async () => (await page.page.locator('[data-view="control-panel"]').evaluate((el) => getComputedStyle(el).visibility)) === "visible", "placed");
    const box = (await time.boundingBox())!;
    const at = { x: box.x + 5, y: box.y + 5 };
    const mouse = page.page.mouse;
    // A press that moves 2 px is a click: nothing moves and the panel is not marked as moved.
    await mouse.move(at.x, at.y);
    await mouse.down();
    await mouse.move(at.x + 2, at.y);
    await mouse.up();
    await waitFor(async () => (await page.callsOf("position_recording_controls")).length >= 2, "the press's end places again");
    assert.equal((await page.callsOf("plugin:window|set_position")).length, 0);
    const afterClick = (await page.callsOf("position_recording_controls")) as Array<{ preservePosition: boolean }>;
    assert.equal(afterClick[afterClick.length - 1].preservePosition, false);
    const placedBefore = afterClick.length;
    await mouse.move(at.x, at.y);
    await mouse.down();
    await mouse.move(at.x + 10.4, at.y + 5, { steps: 3 });
    await mouse.up();
    // Base 600, 708 at scale 2 is 1200, 1416 physical; 10.4 × 2 rounds to 21 pixels.
    const lastMove = async () => ((await page.callsOf("plugin:window|set_position")) as Array<{ x: number; y: number }>).pop();
    await waitFor(async () => JSON.stringify(await lastMove()) === JSON.stringify({ x: 1221 / 2, y: 1426 / 2 }), "the window follows the drag");
    const kept = async () =>
      ((await page.callsOf("position_recording_controls")) as Array<{ preservePosition: boolean }>).slice(placedBefore).some((p) => p.preservePosition);
    await waitFor(kept, "the drag's end places again, keeping the user's place");
    await close();
  });
});

