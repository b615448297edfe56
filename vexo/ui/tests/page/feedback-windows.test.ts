import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { answeringAfter, openWindow, usePageHarness, waitForCalls, waitForFocus, waitForPending, type FakeAnswer } from "../support/page";

const harness = usePageHarness();

const base: Record<string, FakeAnswer> = {
  get_language: { value: "" },
  get_locale: { value: "" },
  log_frontend_error: { value: null },
  "plugin:window|close": { value: null },
};

function confirmQuery(kind: string, extra = "") {
  return `?window=confirm&kind=${encodeURIComponent(kind)}&title=Delete%20this%20capture%20permanently%3F&message=This%20cannot%20be%20undone.&confirmLabel=Delete%20Permanently${extra}`;
}

describe("confirm window", () => {
  test("each kind runs its command on confirm and then closes", async () => {
    await harness.withContext(async (context) => {
      const cases: Array<{ kind: string; extra?: string; command: string | null; args?: unknown }> = [
        { kind: "emptyTrash", command: "empty_trash", args: {} },
        { kind: "batchDelete", extra: "&ids=a,,b&localize=1", command: "batch_permanently_delete", args: { ids: ["a", "b"] } },
        { kind: "batchDelete", command: "batch_permanently_delete", args: { ids: [] } },
        { kind: "delete:item-1", command: "permanently_delete", args: { id: "item-1" } },
        { kind: "removeMissing:item-2", command: "remove_missing_asset", args: { id: "item-2" } },
        { kind: "somethingElse", command: null },
      ];
      for (const c of cases) {
        const answers = answeringAfter(200, {
          ...base,
          empty_trash: { value: null },
          batch_permanently_delete: { value: null },
          permanently_delete: { value: null },
          remove_missing_asset: { value: null },
        });
        const page = await openWindow(context, harness.server.origin, confirmQuery(c.kind, c.extra), answers, "confirm");
        const confirmButton = page.page.locator(".confirm-destructive");
        await confirmButton.waitFor({ timeout: 10_000 });
        await confirmButton.click();
        await page.page.waitForFunction(
          () => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((x) => x.command === "plugin:window|close"),
          undefined,
          { timeout: 5000 },
        );
        const commands = (await page.calls()).map((x) => x.command)
          .filter((x) => !["get_language", "get_locale", "plugin:window|close", "plugin:window|set_drawn_region"].includes(x));
        // The window is told what the page draws: the dialog alone, with its rounded corners.
        const drawn = (await page.callsOf("plugin:window|set_drawn_region")) as Array<{ rects: number[] }>;
        const rects = drawn.at(-1)?.rects ?? [];
        assert.deepEqual([rects.length, rects[2], rects[4]], [5, 340, 14], `${c.kind}: ${JSON.stringify(rects)}`);
        assert.deepEqual(commands, c.command ? [c.command] : [], c.kind);
        if (c.command) assert.deepEqual((await page.callsOf(c.command))[0] ?? null, c.args ?? null, c.kind);
        await page.page.close();
      }
    });
  });

  test("a batch label counts its ids; Escape waits while the action runs; a failure re-enables the buttons", async () => {
    await harness.withContext(async (context) => {
      const page = await openWindow(
        context,
        harness.server.origin,
        "?window=confirm&kind=batchDelete&title=Delete%20these%20captures%20permanently%3F&message=This%20cannot%20be%20undone.&confirmLabel=Delete%20Permanently%20(N)&ids=a,b,c&localize=1",
        { ...base, batch_permanently_delete: { held: true } },
        "confirm",
      );
      const confirmButton = page.page.locator(".confirm-destructive");
      await confirmButton.waitFor({ timeout: 10_000 });
      assert.equal(await confirmButton.textContent(), "Delete Permanently (3)");
      await waitForFocus(page.page.getByRole("button", { name: "Cancel" }));
      assert.equal(await page.page.evaluate(() => document.activeElement?.textContent), "Cancel");
      await confirmButton.click();
      await confirmButton.click({ force: true });
      await page.page.keyboard.press("Escape");
      await waitForPending(page, "batch_permanently_delete");
      await page.page.waitForTimeout(100);
      assert.equal(await page.pending("batch_permanently_delete"), 1);
      assert.equal((await page.callsOf("plugin:window|close")).length, 0, "Escape while running");
      await page.release("batch_permanently_delete", { error: "disk full" });
      await page.page.locator(".confirm-error").waitFor();
      assert.equal(await page.page.locator(".confirm-error").textContent(), "Couldn't complete this action");
      assert.equal(await confirmButton.isEnabled(), true);
      await page.page.keyboard.press("Escape");
      await page.page.waitForFunction(() =>
        (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((x) => x.command === "plugin:window|close"),
      );
      assert.equal((await page.callsOf("batch_permanently_delete")).length, 1);
    });
  });

  test("Tab and Shift+Tab go round the two buttons and never leave them", async () => {
    await harness.withContext(async (context) => {
      const page = await openWindow(context, harness.server.origin, confirmQuery("emptyTrash"), base, "confirm");
      await waitForFocus(page.page.getByRole("button", { name: "Cancel" }));
      const focused = () => page.page.evaluate(() => document.activeElement?.textContent ?? null);
      const seen: Array<string | null> = [];
      for (const key of ["Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab"]) {
        await page.page.keyboard.press(key);
        seen.push(await focused());
      }
      assert.deepEqual(seen, ["Delete Permanently", "Cancel", "Delete Permanently", "Cancel", "Delete Permanently"]);
    });
  });

  test("Cancel closes without running anything, and texts stay as sent without localize", async () => {
    await harness.withContext(async (context) => {
      const page = await openWindow(context, harness.server.origin, confirmQuery("emptyTrash"), answeringAfter(200, base), "confirm");
      await page.page.locator(".confirm-title").waitFor({ timeout: 10_000 });
      assert.equal(await page.page.locator(".confirm-destructive").textContent(), "Delete Permanently");
      // The library's buttons: rounded corners, and a focus ring that follows them.
      assert.deepEqual(await page.page.$$eval(".confirm-buttons button", (buttons) =>
        buttons.filter((b) => !b.classList.contains("vexo-button") || getComputedStyle(b).borderTopLeftRadius !== "8px").map((b) => b.textContent)), []);
      await page.page.getByRole("button", { name: "Cancel" }).click();
      await page.page.waitForFunction(() =>
        (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((x) => x.command === "plugin:window|close"),
      );
      assert.equal((await page.callsOf("empty_trash")).length, 0);
    });
  });
});

describe("countdown window", () => {
  test("counts down after the core presents it, then begins; Escape twice cancels once", async () => {
    await harness.withContext(async (context) => {
      // The core presents the window when the test says: the first number lasts only a second
      // from then, which a loaded machine can miss.
      const answers = answeringAfter(200, {
        ...base,
        recording_countdown_ready: { held: true },
        begin_recording: { value: null },
        cancel_recording_flow: { value: null },
      });
      const page = await openWindow(context, harness.server.origin, "?window=countdown&session=s-1", answers, "countdown");
      const ring = page.page.getByRole("button", { name: "Cancel Countdown" });
      await ring.waitFor({ timeout: 10_000 });
      await page.page.waitForFunction(() => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("recording_countdown_ready") === 1);
      assert.equal(await page.page.locator(".countdown-number").textContent(), "3");
      await page.release("recording_countdown_ready", { value: null });
      // "2" shows for a second and the count ends two after it; the bounds leave a loaded machine room.
      await page.page.waitForFunction(() => document.querySelector(".countdown-number")?.textContent === "2", undefined, { timeout: 10_000 });
      await waitForCalls(page, "begin_recording", 1);
      assert.deepEqual(await page.callsOf("recording_countdown_ready"), [{ sessionId: "s-1" }]);
      assert.deepEqual(await page.callsOf("begin_recording"), [{ sessionId: "s-1" }]);
      // Escape after begin was sent still cancels: the core decides.
      await page.page.keyboard.press("Escape");
      await page.page.keyboard.press("Escape");
      await waitForCalls(page, "cancel_recording_flow", 1);
      await page.page.waitForTimeout(400);
      assert.deepEqual(await page.callsOf("cancel_recording_flow"), [{ sessionId: "s-1" }]);
    });
  });

  test("a failed start shows its error; a failed cancel can be tried again", async () => {
    await harness.withContext(async (context) => {
      const page = await openWindow(
        context,
        harness.server.origin,
        "?window=countdown&session=s-2",
        { ...base, recording_countdown_ready: { after: 200, answer: { error: "gone" } }, cancel_recording_flow: { held: true } },
        "countdown",
      );
      await page.page.locator(".countdown-error").waitFor({ timeout: 10_000 });
      assert.equal(await page.page.locator(".countdown-error").textContent(), "Could not start recording. Cancel and try again.");
      await page.page.keyboard.press("Escape");
      await page.page.keyboard.press("Escape");
      await waitForPending(page, "cancel_recording_flow");
      await page.page.waitForTimeout(100);
      assert.equal(await page.pending("cancel_recording_flow"), 1);
      await page.release("cancel_recording_flow", { error: "busy" });
      await page.page.waitForFunction(() => document.querySelector(".countdown-error")?.textContent === "Could not cancel recording. Try again.");
      await page.page.getByRole("button", { name: "Cancel Countdown" }).click();
      await waitForCalls(page, "cancel_recording_flow", 2);
      await page.page.waitForTimeout(100);
      assert.equal((await page.callsOf("cancel_recording_flow")).length, 2);
      assert.equal((await page.callsOf("begin_recording")).length, 0);
    });
  });
});
