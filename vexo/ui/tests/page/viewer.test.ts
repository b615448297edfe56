import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { waitForCalls, waitForPending, type FakeAnswer } from "../support/page";
import { PICTURE_ID, VIDEO_ID, pictureItem, useViewerHarness, videoItem } from "../support/viewer";

const viewer = useViewerHarness();

const videoReady = (page: { page: import("playwright-core").Page }) =>
  page.page.waitForFunction(() => (document.querySelector(".video-stage__video") as HTMLVideoElement | null)?.readyState === 4, undefined, {
    timeout: 10_000,
  });

describe("viewer window", () => {
  test("states after a failed load, by what the availability check answers", async () => {
    const cases: Array<{ availability: FakeAnswer; title: string; buttons: string[] }> = [
      { availability: { value: { status: "missing" } }, title: "File missing", buttons: ["Restore File…", "Remove Record"] },
      { availability: { value: { status: "unreadable" } }, title: "Can't read this file", buttons: ["Retry"] },
      { availability: { value: { status: "libraryUnavailable" } }, title: "Library unavailable", buttons: ["Retry"] },
      { availability: { value: { status: "ready" } }, title: "Can't read this file", buttons: ["Retry"] },
      // Nothing could be found out: no record, so no Show in Folder either.
      { availability: { error: "library storage is unavailable" }, title: "Couldn't load this item", buttons: ["Retry"] },
    ];
    await viewer.withContext(async (context) => {
      for (const c of cases) {
        const page = await viewer.open(context, PICTURE_ID, viewer.core({ get_asset: { error: "The capture could not be found." }, get_asset_availability: c.availability }));
        await page.page.locator("[data-state=loading]").waitFor();
        await page.page.locator(".viewer__problem").waitFor();
        assert.equal(await page.page.locator(".viewer__title").textContent(), c.title, JSON.stringify(c.availability));
        assert.deepEqual(await page.page.locator(".viewer__problem button").allTextContents(), c.buttons, c.title);
        assert.equal(await page.page.locator(".viewer__hint").textContent(), "Esc to close");
        await page.page.close();
      }
    });
  });

  test("a missing file: Remove Record asks once, then removes and closes; Retry loads again", async () => {
    await viewer.withContext(async (context) => {
      const page = await viewer.open(
        context,
        PICTURE_ID,
        // The removal is held until its busy state has been seen: a loaded machine can miss 200 ms.
        viewer.core({ get_asset: { error: "The capture could not be found." }, get_asset_availability: { value: { status: "missing" } }, remove_missing_asset: { held: true } }),
      );
      await page.page.getByRole("button", { name: "Remove Record" }).click();
      assert.equal(await page.page.locator(".viewer__title").textContent(), "Remove this record?");
      await page.page.getByRole("button", { name: "Cancel" }).click();
      assert.equal(await page.page.locator(".viewer__title").textContent(), "File missing");
      await page.page.getByRole("button", { name: "Remove Record" }).click();
      await page.page.getByRole("button", { name: "Remove Record" }).click();
      await page.page.waitForFunction(() => document.querySelectorAll(".viewer__problem button:disabled").length > 0);
      await page.page.waitForFunction(() => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("remove_missing_asset") === 1);
      await page.release("remove_missing_asset", { value: null });
      await page.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "plugin:window|destroy"));
      await page.page.waitForTimeout(300);
      assert.deepEqual(await page.callsOf("remove_missing_asset"), [{ id: PICTURE_ID }]);
      assert.equal((await page.callsOf("plugin:window|destroy")).length, 1, "the window closes itself");

      const failing = await viewer.open(
        context,
        PICTURE_ID,
        viewer.core({ get_asset: { error: "gone" }, get_asset_availability: { value: { status: "missing" } }, restore_missing_asset: { error: "no" } }),
      );
      await failing.page.getByRole("button", { name: "Restore File…" }).click();
      await failing.page.locator(".viewer__notice-line").waitFor();
      assert.equal(await failing.page.locator(".viewer__notice-line").textContent(), "Couldn't restore this file");
    });
  });

  test("a video whose file went missing: a restored file reloads as Retry does, the stored edit checked first", async () => {
    await viewer.withContext(async (context) => {
      const page = await viewer.open(context, VIDEO_ID, viewer.core({ restore_missing_asset: { value: true } }));
      await videoReady(page);
      await page.answer("get_asset_availability", { after: 200, answer: { value: { status: "missing" } } });
      await page.page.evaluate(() => document.querySelector("video")!.dispatchEvent(new Event("error")));
      await page.page.locator("[data-state=missing]").waitFor();
      const [projects, items] = [(await page.callsOf("load_video_project")).length, (await page.callsOf("get_asset")).length];
      await page.answer("get_asset_availability", { after: 200, answer: { value: { status: "ready" } } });
      await page.page.getByRole("button", { name: "Restore File…" }).click();
      await page.page.locator("[data-state=ready]").waitFor();
      assert.equal((await page.callsOf("load_video_project")).length, projects + 1, "the stored edit was checked");
      assert.equal((await page.callsOf("get_asset")).length, items + 1);
      await videoReady(page);
    });
  });

  test("a picture that does not open is checked again: present means it could not be opened", async () => {
    await viewer.withContext(async (context) => {
      // The vexo scheme does not exist in this browser, so the picture fails as a broken file would.
      const page = await viewer.open(context, PICTURE_ID, viewer.core({ get_asset: { value: pictureItem() } }));
      await page.page.locator("[data-state=playbackFailed]").waitFor();
      assert.equal(await page.page.locator(".viewer__title").textContent(), "Couldn't open this image.");
      assert.deepEqual(await page.page.locator(".viewer__problem button").allTextContents(), ["Retry", "Show in Folder"]);
      await page.page.getByRole("button", { name: "Show in Folder" }).click();
      await page.page.getByRole("button", { name: "Retry" }).click();
      await page.page.locator("[data-state=loading]").waitFor();
      await page.page.locator("[data-state=playbackFailed]").waitFor();
      assert.equal((await page.callsOf("get_asset")).length, 2);
      assert.deepEqual(await page.callsOf("reveal_asset"), [{ id: PICTURE_ID }]);
    });
  });

  test("Copy, Copy File and Ctrl+C copy the shown item once at a time; a selection or a failure does not", async () => {
    await viewer.withContext(async (context) => {
      // The first copy is held until the second press has been made: a loaded machine can
      // outrun 200 ms between two clicks.
      const page = await viewer.open(context, VIDEO_ID, viewer.core({ copy_asset: { held: true }, copy_asset_file: { error: "The file could not be copied to the clipboard." } }));
      await videoReady(page);
      const copied = () => page.page.locator(".viewer__copy:enabled").waitFor();
      await page.page.locator(".viewer__copy").click();
      await waitForPending(page, "copy_asset");
      await page.page.locator(".viewer__copy").click({ force: true });
      await page.page.waitForTimeout(400);
      assert.deepEqual(await page.callsOf("copy_asset"), [{ id: VIDEO_ID }], "a second press while copying is ignored");
      await page.answer("copy_asset", { after: 200, answer: { value: null } });
      await page.release("copy_asset", { value: null });
      await copied();
      await page.page.keyboard.press("Control+c");
      await waitForCalls(page, "copy_asset", 2);
      await page.page.waitForTimeout(400);
      assert.equal((await page.callsOf("copy_asset")).length, 2);
      await copied();
      await page.page.evaluate(() => {
        const hint = document.querySelector<HTMLElement>(".video-editor__hint")!;
        hint.style.userSelect = "text";
        const range = document.createRange();
        range.selectNodeContents(hint);
        getSelection()!.removeAllRanges();
        getSelection()!.addRange(range);
      });
      await page.page.keyboard.press("Control+c");
      await page.page.waitForTimeout(400);
      assert.equal((await page.callsOf("copy_asset")).length, 2, "selected text is the web view's to copy");
      await page.page.locator(".viewer__copy-file").click();
      await page.page.locator(".viewer__notice").waitFor();
      assert.equal(await page.page.locator(".viewer__notice").textContent(), "Couldn't copy this capture.");
    });
  });

  test("the remembered playback rate is used only when it is a number from 0.1 to 8", async () => {
    const cases: Array<[string, string]> = [["9", "1×"], ["0.05", "1×"], ["fast", "1×"], ["0.1", "0.1×"], ["8", "8×"], ["1.5", "1.5×"]];
    await viewer.withContext(async (context) => {
      const opened = await viewer.open(context, VIDEO_ID, viewer.core({}, 0));
      for (const [stored, shown] of cases) {
        await opened.page.evaluate((value) => localStorage.setItem("vexo.video.playback-rate", value), stored);
        await opened.page.reload();
        await videoReady(opened);
        assert.equal(await opened.page.locator(".viewer-playback__rate").textContent(), shown, `stored ${stored}`);
      }
      await opened.page.close();
      const page = await viewer.open(context, VIDEO_ID, viewer.core({}));
      await videoReady(page);
      await page.page.locator(".viewer-playback__rate").click();
      await page.page.getByRole("menuitemradio", { name: "1.25×" }).click();
      assert.equal(await page.page.evaluate(() => localStorage.getItem("vexo.video.playback-rate")), "1.25");
      assert.equal(await page.page.evaluate(() => (document.querySelector("video") as HTMLVideoElement).playbackRate), 1.25);
      await page.page.locator(".viewer-playback__rate").click();
      await page.page.getByLabel("Custom speed").fill("9");
      assert.equal(await page.page.getByRole("button", { name: "Apply" }).isDisabled(), true);
      await page.page.getByLabel("Custom speed").fill("3");
      await page.page.getByRole("button", { name: "Apply" }).click();
      assert.equal(await page.page.locator(".viewer-playback__rate").textContent(), "3×");
    });
  });

  test("the chosen playback rate outlives a reload of the video", async () => {
    await viewer.withContext(async (context) => {
      const page = await viewer.open(context, VIDEO_ID, viewer.core({}));
      await videoReady(page);
      await page.page.locator(".viewer-playback__rate").click();
      await page.page.getByRole("menuitemradio", { name: "1.5×" }).click();
      // A changed file, then Retry: the video element loads again, which alone would reset its rate.
      await page.dispatch("asset-content-changed", VIDEO_ID);
      await page.page.locator("[data-state=playbackFailed]").waitFor();
      await page.page.getByRole("button", { name: "Retry" }).click();
      await page.page.locator("[data-state=ready]").waitFor();
      await page.page.waitForFunction(() => {
        const video = document.querySelector(".video-stage__video") as HTMLVideoElement | null;
        return video !== null && video.readyState === 4 && !video.src.endsWith("#");
      }, undefined, { timeout: 10_000 });
      await page.page.waitForFunction(() => (document.querySelector("video") as HTMLVideoElement).playbackRate === 1.5, undefined, { timeout: 10_000 }).catch(() => undefined);
      assert.equal(await page.page.evaluate(() => (document.querySelector("video") as HTMLVideoElement).playbackRate), 1.5);
      assert.equal(await page.page.locator(".viewer-playback__rate").textContent(), "1.5×");
    });
  });

  test("Space plays and pauses, the arrows move 5 s within the video", async () => {
    await viewer.withContext(async (context) => {
      const page = await viewer.open(context, VIDEO_ID, viewer.core({}));
      await videoReady(page);
      const video = () => page.page.evaluate(() => {
        const v = document.querySelector("video") as HTMLVideoElement;
        return { paused: v.paused, time: v.currentTime };
      });
      await page.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
      await page.page.evaluate(() => document.querySelector("video")!.pause());
      await page.page.evaluate(() => (document.querySelector("video")!.currentTime = 7));
      await page.page.keyboard.press("ArrowRight");
      assert.equal((await video()).time, 10, "kept within the duration");
      await page.page.keyboard.press("ArrowLeft");
      assert.equal((await video()).time, 5);
      await page.page.keyboard.press("Space");
      await page.page.waitForFunction(() => !document.querySelector("video")!.paused);
      await page.page.keyboard.press("Space");
      assert.equal((await video()).paused, true);
    });
  });

  test("the seek bar maps the pointer inside its 6 px insets and pauses a playing video until release; mute and volume", async () => {
    await viewer.withContext(async (context) => {
      const page = await viewer.open(context, VIDEO_ID, viewer.core({}));
      await videoReady(page);
      const video = () => page.page.evaluate(() => {
        const v = document.querySelector("video") as HTMLVideoElement;
        return { paused: v.paused, time: v.currentTime, muted: v.muted, volume: v.volume };
      });
      await page.page.evaluate(() => void document.querySelector("video")!.play());
      await page.page.waitForFunction(() => !document.querySelector("video")!.paused);
      const bar = await page.page.getByRole("slider", { name: "Playback position" }).boundingBox();
      assert.ok(bar);
      const y = bar.y + bar.height / 2;
      await page.page.mouse.move(bar.x + 6 + (bar.width - 12) / 4, y);
      assert.equal(await page.page.locator(".viewer-playback__hover").textContent(), "0:02.5");
      await page.page.mouse.down();
      assert.equal((await video()).paused, true, "paused while pressed");
      assert.equal((await video()).time, 2.5);
      await page.page.mouse.move(bar.x + 2, y);
      assert.equal((await video()).time, 0, "the inset end is the start");
      await page.page.mouse.move(bar.x + bar.width - 6 - (bar.width - 12) / 10, y);
      assert.ok(Math.abs((await video()).time - 9) < 1e-9);
      await page.page.mouse.up();
      await page.page.waitForFunction(() => !document.querySelector("video")!.paused);
      await page.page.getByRole("button", { name: "Mute" }).click();
      assert.equal((await video()).muted, true);
      await page.page.getByRole("slider", { name: "Volume" }).fill("0.4");
      assert.deepEqual([(await video()).muted, (await video()).volume], [false, 0.4], "moving the volume unmutes");
      // The slider's text follows the video's volume change, a render later.
      const volume = await page.page.getByRole("slider", { name: "Volume" }).elementHandle();
      await page.page.waitForFunction((slider) => slider?.getAttribute("aria-valuetext") === "40%", volume);
    });
  });

  test("a video whose file changes keeps its edit and says why it cannot play", async () => {
    await viewer.withContext(async (context) => {
      const page = await viewer.open(context, VIDEO_ID, viewer.core({}));
      await videoReady(page);
      await page.dispatch("asset-content-changed", VIDEO_ID);
      await page.page.locator("[data-state=playbackFailed]").waitFor();
      assert.equal(await page.page.locator(".viewer__title").textContent(), "Couldn't play this video.");
      assert.equal(
        await page.page.locator(".viewer__notice-line").textContent(),
        "The original video changed. The saved edit has been kept and cannot be applied to this file.",
      );
      assert.equal(await page.page.locator(".video-editor").getAttribute("hidden"), "", "the editor stays, hidden");
    });
  });

  test("closing: Escape and the window's own close request save first; an export holds the window open", async () => {
    await viewer.withContext(async (context) => {
      const page = await viewer.open(context, VIDEO_ID, viewer.core({}));
      await videoReady(page);
      await page.dispatch("viewer-close-requested", null);
      await waitForCalls(page, "plugin:window|destroy", 1);
      await page.page.waitForTimeout(300);
      assert.equal((await page.callsOf("plugin:window|destroy")).length, 1, "nothing to save: the window closes");

      const held = await viewer.open(context, VIDEO_ID, viewer.core({ export_video_copy: { held: true }, save_video_project: { held: true } }));
      await videoReady(held);
      await held.page.locator(".video-editor__trim").click();
      await held.page.locator(".timeline").waitFor();
      await held.page.evaluate(() => (document.querySelector("video")!.currentTime = 3));
      await held.page.keyboard.press("s");
      await held.page.getByRole("button", { name: "Export video" }).click();
      await held.page.getByRole("button", { name: "Save a Copy" }).click();
      await held.page.waitForFunction(() => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("export_video_copy") === 1);
      await held.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
      await held.page.keyboard.press("Control+w");
      await held.page.getByRole("dialog", { name: "Export in progress" }).waitFor();
      assert.equal((await held.callsOf("plugin:window|destroy")).length, 0);
      await held.release("export_video_copy", { error: "VIDEO_EXPORT_CANCELLED" });
      await held.page.getByRole("dialog", { name: "Export in progress" }).waitFor({ state: "detached" });

      // The save that closing waits for fails: the window stays, with the choice to retry or discard.
      await held.page.keyboard.press("Escape");
      await held.page.waitForFunction(() => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("save_video_project") === 1);
      await held.release("save_video_project", { error: "VIDEO_PROJECT_IO" });
      await held.page.getByRole("dialog", { name: "Couldn't save your latest changes" }).waitFor();
      assert.equal((await held.callsOf("plugin:window|destroy")).length, 0);
      await held.page.getByRole("button", { name: "Discard unsaved changes & close" }).click();
      await waitForCalls(held, "plugin:window|destroy", 1);
      await held.page.waitForTimeout(300);
      assert.equal((await held.callsOf("plugin:window|destroy")).length, 1);
    });
  });

  test("a screenshot's text: Read Text shows what was recognised, Recognize Text Locally recognises it; closing gives the focus back", async () => {
    // The picture cannot load here; an availability check that never answers keeps it shown.
    const showing = (item: Record<string, unknown>, extra: Record<string, FakeAnswer> = {}) =>
      viewer.core({ get_asset: { value: item }, get_asset_availability: { held: true }, ...extra });
    await viewer.withContext(async (context) => {
      const known = await viewer.open(context, PICTURE_ID, showing(pictureItem({ ocrText: "Build passed" })));
      await known.page.getByRole("button", { name: "Read Text" }).click();
      const knownDialog = known.page.getByRole("dialog");
      await knownDialog.getByText("Build passed").waitFor();
      assert.equal(await knownDialog.getByRole("heading").textContent(), "Recognized Text");
      await known.page.keyboard.press("Escape");
      assert.equal(await knownDialog.count(), 0);
      assert.equal(await known.page.evaluate(() => document.activeElement?.textContent), "Read Text");
      await known.page.waitForTimeout(300);
      assert.equal((await known.callsOf("plugin:window|destroy")).length, 0, "Escape closed the dialog, not the window");
      assert.equal((await known.callsOf("recognize_asset_local")).length, 0);

      const page = await viewer.open(context, PICTURE_ID, showing(pictureItem(), { recognize_asset_local: { held: true } }));
      await page.page.getByRole("button", { name: "Recognize Text Locally" }).click();
      const dialog = page.page.getByRole("dialog");
      await dialog.getByText("Recognizing Text…").waitFor();
      await page.page.keyboard.press("Control+c");
      await page.page.waitForFunction(() => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("recognize_asset_local") === 1);
      await page.release("recognize_asset_local", { value: { text: "Invoice 2041", saved: true, asset: pictureItem({ ocrText: "Invoice 2041" }) } });
      await dialog.getByText("Invoice 2041").waitFor();
      assert.equal(await dialog.locator(".text-dialog__saved").textContent(), "Saved to Text History");
      assert.deepEqual(await page.callsOf("recognize_asset_local"), [{ id: PICTURE_ID }]);
      assert.equal((await page.callsOf("copy_asset")).length, 0, "Ctrl+C in the dialog does not copy the item");
      await dialog.getByRole("button", { name: "Close", exact: true }).click();
      assert.equal(await dialog.count(), 0);
      assert.equal(await page.page.evaluate(() => document.activeElement?.textContent), "Recognize Text Locally");

      // Text is read from screenshots only.
      for (const item of [pictureItem({ kind: "gif", filename: "loop.gif" }), pictureItem({ trashedAt: 1_760_000_100_000 })]) {
        const other = await viewer.open(context, PICTURE_ID, showing(item));
        await other.page.locator(".viewer__copy").waitFor();
        assert.equal(await other.page.locator(".viewer__text").count(), 0, JSON.stringify(item));
        await other.page.close();
      }
    });
  });

  test("a trashed video plays but is not editable", async () => {
    await viewer.withContext(async (context) => {
      const page = await viewer.open(context, VIDEO_ID, viewer.core({ get_asset: { value: videoItem({ trashedAt: 1_760_000_100_000 }) } }));
      await videoReady(page);
      assert.equal(await page.page.locator(".video-editor__trim").count(), 0);
      assert.equal((await page.callsOf("load_video_project")).length, 0);
    });
  });
});
