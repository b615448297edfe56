import { describe, test } from "node:test";
import assert from "node:assert/strict";
import type { BrowserContext } from "playwright-core";
import { waitForCalls, type FakeAnswer, type FakeCorePage } from "../support/page";
import { VIDEO_ID, useViewerHarness } from "../support/viewer";

const viewer = useViewerHarness();
const REVISION = "a".repeat(64);

const project = (segments: Array<{ start: number; end: number; speed?: number }>, extra: Record<string, unknown> = {}) => ({
  schemaVersion: 1,
  sourceSize: { width: 320, height: 180 },
  sourceDuration: 10,
  edit: { segments, effects: [], annotations: [], stickers: [] },
  preset: "original",
  playhead: 0,
  ...extra,
});

const saved = (revision = "b".repeat(64)) => ({ value: { state: "valid", revision, project: null } });

async function openEditor(context: BrowserContext, answers: Record<string, FakeAnswer> = {}, edit = true): Promise<FakeCorePage> {
  const page = await viewer.open(context, VIDEO_ID, viewer.core({ save_video_project: saved(), ...answers }));
  await page.page.waitForFunction(() => (document.querySelector(".video-stage__video") as HTMLVideoElement | null)?.readyState === 4, undefined, {
    timeout: 10_000,
  });
  if (edit) {
    if ((await page.page.locator(".video-editor--editing").count()) === 0) await page.page.locator(".video-editor__trim").click();
    await page.page.locator(".timeline").waitFor();
  }
  return page;
}

// The edit as the timeline shows it: each clip's exact start and end.
const segments = (page: FakeCorePage) =>
  page.page.evaluate(() =>
    [...document.querySelectorAll(".timeline-clip")].map((clip) => [
      Number(clip.querySelector("[data-edge=start]")!.getAttribute("aria-valuenow")),
      Number(clip.querySelector("[data-edge=end]")!.getAttribute("aria-valuenow")),
    ]),
  );

const at = async (page: FakeCorePage, time: number) => {
  await page.page.evaluate((t) => (document.querySelector("video")!.currentTime = t), time);
};
const splitAt = async (page: FakeCorePage, time: number) => {
  await at(page, time);
  await page.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await page.page.keyboard.press("s");
};
const videoTime = (page: FakeCorePage) => page.page.evaluate(() => document.querySelector("video")!.currentTime);
const detail = (page: FakeCorePage) => page.page.locator(".timeline__detail strong").textContent();
const saves = async (page: FakeCorePage) => (await page.callsOf("save_video_project")) as Array<{ project: ReturnType<typeof project> }>;

describe("video timeline", () => {
  test("split: only 0.05 s or more from a segment's edges", async () => {
    await viewer.withContext(async (context) => {
      const page = await openEditor(context);
      const cases: Array<[number, number[][]]> = [
        [0.04, [[0, 10]]],
        [9.96, [[0, 10]]],
        [0.05, [[0, 0.05], [0.05, 10]]],
        [0.08, [[0, 0.05], [0.05, 10]]], // 0.03 after the cut
        [5, [[0, 0.05], [0.05, 5], [5, 10]]],
      ];
      for (const [time, want] of cases) {
        await splitAt(page, time);
        assert.deepEqual(await segments(page), want, `split at ${time}`);
      }
      assert.equal(await detail(page), "Segment 3", "the second half is selected");
    });
  });

  test("trim is bounded by source neighbours whatever the order; fields and keys trim too", async () => {
    await viewer.withContext(async (context) => {
      const page = await openEditor(context);
      await splitAt(page, 5);
      await page.page.getByRole("button", { name: "Segment 1: 0:00.0 to 0:05.0" }).focus();
      await page.page.keyboard.press("Alt+ArrowRight");
      assert.deepEqual(await segments(page), [[5, 10], [0, 5]], "reordered");
      assert.equal(await page.page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Segment 2: 0:00.0 to 0:05.0", "the moved clip keeps the focus");
      assert.equal(await videoTime(page), 0, "seeks to the moved segment's start");
      await page.page.getByRole("slider", { name: "Segment 2 end" }).focus();
      await page.page.keyboard.press("Shift+ArrowRight");
      assert.deepEqual(await segments(page), [[5, 10], [0, 5]], "the end of [0, 5] stops at 5 though it plays second");
      await page.page.keyboard.press("ArrowLeft");
      assert.deepEqual(await segments(page), [[5, 10], [0, 4.9]]);
      assert.equal(await videoTime(page), 4.9, "seeks to the new edge");
      const field = page.page.getByLabel("End time in seconds");
      await field.fill("7.5");
      await field.press("Enter");
      assert.deepEqual(await segments(page), [[5, 10], [0, 5]], "a typed end is trimmed to the neighbour");
      await field.fill("");
      await field.press("Enter");
      assert.equal(await field.inputValue(), "5", "an empty entry restores the value");
      await field.fill("3");
      await field.press("Escape");
      assert.equal(await field.inputValue(), "5", "Escape restores the value");
      assert.deepEqual(await segments(page), [[5, 10], [0, 5]]);
      const start = page.page.getByLabel("Start time in seconds");
      await start.fill("4.99");
      await start.press("Enter");
      assert.deepEqual(await segments(page), [[5, 10], [4.95, 5]], "never shorter than 0.05 s");
    });
  });

  test("delete keeps the selection's place; deleting everything disables play and export until undo", async () => {
    await viewer.withContext(async (context) => {
      const page = await openEditor(context);
      await splitAt(page, 3);
      await splitAt(page, 6);
      await page.page.getByRole("button", { name: "Segment 2: 0:03.0 to 0:06.0" }).click({ position: { x: 20, y: 30 } });
      await page.page.keyboard.press("Delete");
      assert.deepEqual(await segments(page), [[0, 3], [6, 10]]);
      assert.equal(await detail(page), "Segment 2");
      assert.equal(await videoTime(page), 6);
      await page.page.getByRole("button", { name: "Delete segment" }).click();
      assert.deepEqual(await segments(page), [[0, 3]]);
      assert.equal(await detail(page), "Segment 1", "limited to the new last segment");
      await page.page.keyboard.press("Backspace");
      assert.deepEqual(await segments(page), []);
      assert.equal(await page.page.locator(".timeline__play").isDisabled(), true);
      await page.page.getByRole("button", { name: "Export video" }).click();
      assert.equal(await page.page.getByRole("button", { name: "Save a Copy" }).isDisabled(), true);
      await page.page.keyboard.press("Escape");
      await page.page.keyboard.press("Control+z");
      assert.deepEqual(await segments(page), [[0, 3]]);
      await page.page.keyboard.press("Control+Shift+z");
      assert.deepEqual(await segments(page), []);
      await page.page.getByRole("button", { name: "Reset edit" }).click();
      assert.deepEqual(await segments(page), [[0, 10]]);
      assert.equal(await page.page.locator(".timeline__play").isDisabled(), false);
    });
  });

  test("dragging: a trim is one undo step however long; a clip drops where the pointer passes a middle", async () => {
    await viewer.withContext(async (context) => {
      const page = await openEditor(context);
      const handle = await page.page.getByRole("slider", { name: "Segment 1 end" }).boundingBox();
      assert.ok(handle);
      await page.page.mouse.move(handle.x + 4, handle.y + 20);
      await page.page.mouse.down();
      for (let i = 1; i <= 10; i++) await page.page.mouse.move(handle.x + 4 - i * 20, handle.y + 20);
      await page.page.mouse.up();
      const [[, end]] = await segments(page);
      assert.ok(end < 9 && end > 7, `dragged end ${end}`);
      await page.page.keyboard.press("Control+z");
      assert.deepEqual(await segments(page), [[0, 10]], "one step back undoes the whole drag");
      assert.equal(await page.page.getByRole("button", { name: "Undo" }).isDisabled(), true);
      await page.page.keyboard.press("Control+Shift+z");
      assert.deepEqual(await segments(page), [[0, end]]);

      await page.page.getByRole("button", { name: "Reset edit" }).click();
      await splitAt(page, 4);
      const first = await page.page.getByRole("button", { name: "Segment 1: 0:00.0 to 0:04.0" }).boundingBox();
      const track = await page.page.locator(".timeline__track").boundingBox();
      assert.ok(first && track);
      await page.page.mouse.move(first.x + 20, first.y + 30);
      await page.page.mouse.down();
      await page.page.mouse.move(first.x + 23, first.y + 30);
      assert.equal(await page.page.locator(".timeline__drop").count(), 0, "no drag within 5 px");
      await page.page.mouse.move(track.x + track.width - 10, first.y + 30, { steps: 5 });
      assert.equal(await page.page.locator(".timeline__drop").count(), 1);
      await page.page.mouse.up();
      assert.deepEqual(await segments(page), [[4, 10], [0, 4]]);
      assert.equal(await detail(page), "Segment 2");
    });
  });

  test("the 101st change drops the oldest undo step", async () => {
    await viewer.withContext(async (context) => {
      const page = await openEditor(context);
      await splitAt(page, 5);
      await page.page.getByRole("slider", { name: "Segment 1 end" }).focus();
      for (let i = 0; i < 50; i++) await page.page.keyboard.press("ArrowLeft"); // 5 → 0.1, then 0.05
      await page.page.getByRole("slider", { name: "Segment 2 start" }).focus();
      for (let i = 0; i < 50; i++) await page.page.keyboard.press("ArrowLeft"); // 5 → 0.1, then 0.05
      assert.deepEqual(await segments(page), [[0, 0.05], [0.05, 10]]);
      for (let i = 0; i < 100; i++) await page.page.keyboard.press("Control+z");
      assert.deepEqual(await segments(page), [[0, 5], [5, 10]], "the split itself fell out of the history");
      assert.equal(await page.page.getByRole("button", { name: "Undo" }).isDisabled(), true);
    });
  });

  test("playing the edit: from the end of the last segment it starts again at the first", async () => {
    await viewer.withContext(async (context) => {
      const page = await openEditor(context);
      await splitAt(page, 2);
      await splitAt(page, 8);
      await page.page.getByRole("button", { name: "Segment 2: 0:02.0 to 0:08.0" }).click({ position: { x: 20, y: 30 } });
      await page.page.keyboard.press("Delete"); // [0, 2], [8, 10]
      await page.page.getByRole("button", { name: "Segment 2: 0:08.0 to 0:10.0" }).click({ position: { x: 20, y: 30 } });
      await at(page, 10);
      await page.page.getByRole("button", { name: "Play" }).click();
      await page.page.waitForFunction(() => !document.querySelector("video")!.paused);
      assert.ok((await videoTime(page)) < 1, "started at the first segment");
      assert.equal(await detail(page), "Segment 1");
      // The cut-away 2…8 s is skipped: segment 2 follows segment 1 at its end.
      await page.page.waitForFunction(() => document.querySelector(".timeline__detail strong")?.textContent === "Segment 2", undefined, { timeout: 15_000 });
      assert.ok((await videoTime(page)) >= 8, "jumped to 8 s");
      await page.page.keyboard.press("Space");
      assert.equal(await page.page.evaluate(() => document.querySelector("video")!.paused), true);
    });
  });
});

describe("video project autosave", () => {
  test("an untouched video writes nothing; the first cut saves 600 ms later and then the playhead too", async () => {
    await viewer.withContext(async (context) => {
      // The first save is held until its in-between state has been seen, and its delay is read on
      // the page's own clock: a loaded machine can miss 600 ms.
      const page = await openEditor(context, { save_video_project: { held: true } });
      await page.page.locator(".timeline__track").click({ position: { x: 300, y: 50 } });
      await page.page.waitForTimeout(1200);
      assert.equal((await saves(page)).length, 0, "no project file for an untouched video");
      await page.page.evaluate(() =>
        window.addEventListener("keydown", (event) => ((window as unknown as { __cutAt: number }).__cutAt = event.timeStamp), { capture: true, once: true }),
      );
      await splitAt(page, 4);
      assert.equal(await page.page.locator(".video-editor__status").textContent(), "Saving edit…");
      await page.page.waitForFunction(() => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("save_video_project") === 1, undefined, { timeout: 10_000 });
      assert.equal(await page.page.locator(".video-editor__status").textContent(), "Saving edit…");
      const cutAt = await page.page.evaluate(() => (window as unknown as { __cutAt: number }).__cutAt);
      const [call] = (await page.calls()).filter((c) => c.command === "save_video_project");
      // One millisecond for the coarse clock the page reads.
      assert.ok(call.at - cutAt >= 599, `not before 600 ms: ${call.at - cutAt} ms`);
      await page.answer("save_video_project", { after: 200, answer: saved() });
      await page.release("save_video_project", saved());
      await page.page.waitForFunction(() => document.querySelector(".video-editor__status")?.textContent === "Edit saved", undefined, { timeout: 10_000 });
      const [first] = await saves(page);
      assert.deepEqual(first.project.edit.segments, [{ start: 0, end: 4 }, { start: 4, end: 10 }]);
      assert.equal((first as unknown as { revision: string }).revision, "0".repeat(64));
      await page.page.locator(".timeline__track").click({ position: { x: 100, y: 50 } });
      await page.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.filter((c) => c.command === "save_video_project").length === 2, undefined, { timeout: 10_000 });
      const second = (await saves(page))[1] as unknown as { revision: string; project: { playhead: number } };
      assert.equal(second.revision, "b".repeat(64), "the next save carries the new revision");
      assert.ok(second.project.playhead > 0);
    });
  });

  // The engine can announce the metadata with no picture size yet, and on a loaded machine even its
  // first frames (readyState 2 and later, loadeddata): the size reads 0 until the test lets it
  // through and fires resize.
  for (const ordering of [
    { name: "before the first frame", holdsFrames: true },
    { name: "after the first frames", holdsFrames: false },
  ]) {
    test(`a picture size reported after the metadata and ${ordering.name} is the size the project keeps`, async () => {
      await viewer.withContext(async (context) => {
        await context.addInitScript((holdsFrames: boolean) => {
          const hold = window as unknown as { __holdSize: boolean };
          hold.__holdSize = true;
          const proto = HTMLMediaElement.prototype;
          const real = (object: object, name: string) => Object.getOwnPropertyDescriptor(object, name)!.get!;
          const width = real(HTMLVideoElement.prototype, "videoWidth");
          const height = real(HTMLVideoElement.prototype, "videoHeight");
          const ready = real(proto, "readyState");
          Object.defineProperty(HTMLVideoElement.prototype, "videoWidth", { get() { return hold.__holdSize ? 0 : width.call(this); } });
          Object.defineProperty(HTMLVideoElement.prototype, "videoHeight", { get() { return hold.__holdSize ? 0 : height.call(this); } });
          if (holdsFrames)
            Object.defineProperty(proto, "readyState", { get() { return hold.__holdSize ? Math.min(1, ready.call(this)) : ready.call(this); } });
        }, ordering.holdsFrames);
        const page = await viewer.open(context, VIDEO_ID, viewer.core({ save_video_project: saved() }));
        await page.page.waitForFunction(() => Number.isFinite(document.querySelector("video")?.duration), undefined, { timeout: 10_000 });
        if (!ordering.holdsFrames) {
          // Frames are there, and so is every event that comes with them.
          await page.page.evaluate(
            () =>
              new Promise<void>((resolve) => {
                const v = document.querySelector("video")!;
                if (v.readyState >= HTMLMediaElement.HAVE_ENOUGH_DATA) resolve();
                else v.addEventListener("canplaythrough", () => resolve(), { once: true });
              }),
          );
        }
        await page.page.waitForTimeout(400);
        assert.equal(await page.page.locator(".video-editor__trim").isDisabled(), true, "no editing before the size is known");
        await page.page.evaluate(() => {
          (window as unknown as { __holdSize: boolean }).__holdSize = false;
          document.querySelector("video")!.dispatchEvent(new Event("resize"));
        });
        await page.page.locator(".video-editor__trim:not(:disabled)").click();
        await page.page.locator(".timeline").waitFor();
        await splitAt(page, 5);
        await page.page.waitForFunction(() => document.querySelector(".video-editor__status")?.textContent === "Edit saved", undefined, { timeout: 10_000 });
        const [first] = await saves(page);
        assert.deepEqual(first.project.sourceSize, { width: 320, height: 180 });
        assert.equal(await page.page.locator(".viewer__notice, .video-editor__notice").count(), 0);
      });
    });
  }

  test("three changes 200 ms apart make one save, 600 ms after the third", async () => {
    await viewer.withContext(async (context) => {
      const page = await openEditor(context);
      // The page's clock moves only as the test says, so a loaded machine cannot stretch the gaps.
      const clock = page.page.clock;
      await clock.install();
      await clock.pauseAt(Date.now() + 1000);
      await splitAt(page, 2);
      await clock.runFor(200);
      await splitAt(page, 4);
      await clock.runFor(200);
      await splitAt(page, 6);
      await clock.runFor(450);
      assert.equal((await saves(page)).length, 0);
      await clock.runFor(700);
      const all = await saves(page);
      assert.equal(all.length, 1);
      assert.equal(all[0].project.edit.segments.length, 4);
    });
  });

  test("a failed save keeps the edit and says so; Retry saves it; a conflict and a bad answer read as their notices", async () => {
    const cases: Array<{ answer: FakeAnswer; notice: string }> = [
      { answer: { error: "VIDEO_PROJECT_IO" }, notice: "Couldn't save this edit. Your latest changes are still here. Retry before closing." },
      { answer: { error: "Error: VIDEO_PROJECT_CONFLICT" }, notice: "This edit was saved elsewhere. Your changes are still here; exporting a copy will keep the finished video." },
      { answer: { value: { state: "none", revision: REVISION, project: null } }, notice: "Couldn't save this edit. Your latest changes are still here. Retry before closing." },
    ];
    await viewer.withContext(async (context) => {
      for (const c of cases) {
        const page = await openEditor(context, { save_video_project: c.answer });
        await splitAt(page, 5);
        await page.page.getByRole("button", { name: "Not saved · Retry" }).waitFor({ timeout: 10_000 });
        assert.equal(await page.page.locator(".video-editor__notice span").textContent(), c.notice);
        await page.page.waitForTimeout(900);
        assert.equal((await saves(page)).length, 1, "nothing retries by itself");
        await page.answer("save_video_project", { after: 200, answer: saved() });
        await page.page.getByRole("button", { name: "Not saved · Retry" }).click();
        await page.page.waitForFunction(() => document.querySelector(".video-editor__status")?.textContent === "Edit saved", undefined, { timeout: 10_000 });
        assert.equal(await page.page.locator(".video-editor__notice").count(), 0);
        assert.deepEqual((await saves(page))[1].project.edit.segments, [{ start: 0, end: 5 }, { start: 5, end: 10 }]);
        await page.page.close();
      }
    });
  });

  test("Retry in the viewer first checks the stored edit: saved elsewhere meanwhile, the video is not reloaded", async () => {
    await viewer.withContext(async (context) => {
      const page = await openEditor(context);
      await splitAt(page, 5);
      await page.page.waitForFunction(() => document.querySelector(".video-editor__status")?.textContent === "Edit saved", undefined, { timeout: 10_000 });
      await page.answer("load_video_project", { after: 200, answer: { value: { state: "valid", revision: "c".repeat(64), project: project([{ start: 0, end: 10 }]) } } });
      await page.dispatch("asset-content-changed", VIDEO_ID);
      await page.page.locator("[data-state=playbackFailed]").waitFor();
      const loads = (await page.callsOf("get_asset")).length;
      await page.page.getByRole("button", { name: "Retry" }).click();
      await page.page.waitForFunction(() => !document.querySelector(".viewer__problem button:disabled"), undefined, { timeout: 10_000 });
      assert.equal((await page.callsOf("load_video_project")).length, 2, "the stored edit was checked");
      assert.equal((await page.callsOf("get_asset")).length, loads, "and the item not loaded again");
      assert.equal(await page.page.locator("[data-state]").first().getAttribute("data-state"), "playbackFailed");
      assert.equal(await page.page.locator(".video-editor").getAttribute("data-status"), "error");
    });
  });

  test("a stored edit is restored when it fits the video, and kept unchanged when it does not", async () => {
    const stored = (p: unknown): FakeAnswer => ({ value: { state: "valid", revision: REVISION, project: p } });
    const cases: Array<{ name: string; load: FakeAnswer; notice: string | null; segments?: number[][] }> = [
      { name: "0.05 s off", load: stored(project([{ start: 1, end: 4 }, { start: 6, end: 9 }], { sourceDuration: 10.05, playhead: 7 })), notice: null, segments: [[1, 4], [6, 9]] },
      { name: "a 0.03 s segment", load: stored(project([{ start: 2, end: 2.03 }, { start: 5, end: 10 }])), notice: null, segments: [[2, 2.03], [5, 10]] },
      { name: "0.2 s off", load: stored(project([{ start: 1, end: 4 }], { sourceDuration: 10.2 })), notice: "The original video changed. The saved edit has been kept and cannot be applied to this file." },
      { name: "another size", load: stored(project([{ start: 1, end: 4 }], { sourceSize: { width: 640, height: 360 } })), notice: "The original video changed. The saved edit has been kept and cannot be applied to this file." },
      { name: "clip speed 2", load: stored(project([{ start: 1, end: 4, speed: 2 }])), notice: "This saved edit uses features unavailable on this platform. It has been kept unchanged; you can still watch the original video." },
      {
        name: "an effect",
        load: stored({ ...project([{ start: 0, end: 10 }]), edit: { segments: [{ start: 0, end: 10 }], effects: [{ id: "e", kind: "zoom", start: 1, end: 2, x: 0, y: 0, width: 1, height: 1 }], annotations: [], stickers: [] } }),
        notice: "This saved edit uses features unavailable on this platform. It has been kept unchanged; you can still watch the original video.",
      },
      { name: "the core's source check", load: { value: { state: "invalid", revision: REVISION, project: null, reason: "sourceChanged" } }, notice: "The original video changed. The saved edit has been kept and cannot be applied to this file." },
      { name: "an invalid document", load: { value: { state: "invalid", revision: REVISION, project: null, reason: "invalidDocument" } }, notice: "Couldn't open the saved edit. It has been kept unchanged; you can still watch the original video." },
    ];
    await viewer.withContext(async (context) => {
      for (const c of cases) {
        const page = await openEditor(context, { load_video_project: c.load }, false);
        if (c.segments) {
          await page.page.locator(".timeline").waitFor();
          assert.deepEqual(await segments(page), c.segments, c.name);
          if (c.name === "a 0.03 s segment") {
            await page.page.getByRole("slider", { name: "Segment 1 start" }).focus();
            await page.page.keyboard.press("ArrowRight");
            await page.page.getByRole("slider", { name: "Segment 1 end" }).focus();
            await page.page.keyboard.press("ArrowLeft");
            assert.deepEqual(await segments(page), c.segments, "keeps its 0.03 s");
          } else {
            assert.equal(await videoTime(page), 7, "at the stored playhead");
            assert.equal(await detail(page), "Segment 2", "the segment holding the playhead is selected");
          }
        } else {
          await page.page.locator(".video-editor__notice").waitFor();
          assert.equal(await page.page.locator(".video-editor__notice span").textContent(), c.notice, c.name);
          assert.equal(await page.page.locator(".video-editor__trim").isDisabled(), true, c.name);
          await page.page.waitForTimeout(800);
          assert.equal((await saves(page)).length, 0, `${c.name}: never overwritten`);
        }
        await page.page.close();
      }
    });
  });
});

describe("video export from the page", () => {
  const startExport = async (page: FakeCorePage) => {
    if ((await page.page.locator(".video-export__panel").count()) === 0) await page.page.getByRole("button", { name: "Export video" }).click();
    await page.page.getByRole("button", { name: "Save a Copy" }).click();
    await page.page.waitForFunction(() => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("export_video_copy") === 1);
    const [request] = (await page.callsOf("export_video_copy")).slice(-1) as Array<{ requestId: string }>;
    return request;
  };
  const status = (page: FakeCorePage) => page.page.locator(".video-export__status").textContent();

  test("the request carries the cuts and the preset; progress of this request only moves the bar", async () => {
    await viewer.withContext(async (context) => {
      const page = await openEditor(context, { export_video_copy: { held: true }, cancel_video_export: { value: true } });
      await splitAt(page, 5);
      await page.page.getByRole("button", { name: "Export video" }).click();
      assert.equal(await page.page.locator(".video-export__output").textContent(), "MP4 · H.264 Output: 320 × 180 px");
      await page.page.getByRole("button", { name: "Export quality" }).click();
      await page.page.getByRole("option", { name: /Compact file/ }).click();
      await page.page.getByRole("button", { name: "Export video" }).click();
      const request = await startExport(page);
      assert.deepEqual(
        { ...request, requestId: undefined },
        { id: VIDEO_ID, segments: [{ start: 0, end: 5 }, { start: 5, end: 10 }], effects: [], annotations: [], preset: "small", requestId: undefined },
      );
      assert.match(request.requestId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      assert.equal(await status(page), "Preparing video…");
      await page.dispatch("video-export-progress", { requestId: "00000000-0000-4000-8000-000000000000", phase: "rendering", progress: 0.9 });
      await page.dispatch("video-export-progress", { requestId: request.requestId, phase: "rendering", progress: 0.427 });
      assert.equal(await status(page), "Exporting video… 42%");
      assert.equal(await page.page.locator(".video-export__button span").textContent(), "Exporting… 42%");
      await page.dispatch("video-export-progress", { requestId: request.requestId, phase: "rendering", progress: null });
      assert.equal(await status(page), "Exporting video…");
      assert.equal(await page.page.locator(".video-export__bar--unknown").count(), 1);
      await page.dispatch("video-export-progress", { requestId: request.requestId, phase: "rendering", progress: 7 });
      assert.equal(await status(page), "Exporting video… 100%", "kept within 0…1");
      await page.dispatch("video-export-progress", { requestId: request.requestId, phase: "saving", progress: null });
      assert.equal(await status(page), "Saving to library…");
      const finishing = page.page.getByRole("button", { name: "Finishing…" });
      assert.equal(await finishing.isDisabled(), true);
      await finishing.click({ force: true });
      assert.equal((await page.callsOf("cancel_video_export")).length, 0, "no cancel while saving");
      assert.equal(await page.page.getByRole("button", { name: "Close editor" }).isDisabled(), true, "busy while exporting");
      await page.release("export_video_copy", { value: "8b1c2a7e-1111-4222-8333-944455556666" });
      await page.page.getByText("Copy saved to library").waitFor();
      await page.page.getByRole("button", { name: "Open" }).click();
      await page.page.locator(".video-export__code").waitFor();
      await page.page.waitForTimeout(300);
      assert.deepEqual(await page.callsOf("open_asset"), [{ id: "8b1c2a7e-1111-4222-8333-944455556666" }]);
      assert.equal(await page.page.locator(".video-export__status").textContent(), "The copy was saved to the library, but couldn't be opened. Try Open again.", "no open_asset in this core");
      assert.equal(await page.page.locator(".video-export__code").textContent(), "Error code: open/unavailable");
    });
  });

  test("failure texts read as stage and code; anything else is unknown", async () => {
    const cases: Array<[string, string, string]> = [
      ["VIDEO_EXPORT_FAILED:render:io_storage_full", "Couldn't render the video. Your edit is still here. Retry or report this error code.", "render/io_storage_full"],
      ["VIDEO_EXPORT_FAILED:render:io_disk_full", "Couldn't export the video. Your edit is still here. Retry or report this error code.", "unknown/unknown"],
      ["VIDEO_EXPORT_FAILED:source:io_not_found", "Couldn't read the original video. Check that it is still available, then retry.", "source/io_not_found"],
      ["VIDEO_EXPORT_FAILED:save:transcode_8007000E", "Couldn't save the copy to the library. Check library access and free space, then retry.", "save/transcode_8007000E"],
      ["VIDEO_EXPORT_FAILED:snapshot:hresult_8007000e", "Couldn't export the video. Your edit is still here. Retry or report this error code.", "unknown/unknown"],
      ["VIDEO_EXPORT_FAILED:worker:native", "Couldn't export the video. Your edit is still here. Retry or report this error code.", "worker/native"],
      ["VIDEO_EXPORT_FAILED:request:unknown", "Couldn't start the export. Reopen the video and retry.", "request/unknown"],
      ["VIDEO_EXPORT_FAILED:progress:native", "Couldn't export the video. Your edit is still here. Retry or report this error code.", "unknown/unknown"],
      ["The export could not start.", "Couldn't export the video. Your edit is still here. Retry or report this error code.", "unknown/unknown"],
    ];
    await viewer.withContext(async (context) => {
      const page = await openEditor(context, { export_video_copy: { held: true } });
      await splitAt(page, 5);
      for (const [text, message, code] of cases) {
        await startExport(page);
        await page.release("export_video_copy", { error: text });
        await page.page.locator(".video-export__code").waitFor();
        assert.equal(await status(page), message, text);
        assert.equal(await page.page.locator(".video-export__code").textContent(), `Error code: ${code}`, text);
      }
      await page.page.keyboard.press("Escape");
      await splitAt(page, 7);
      await page.page.getByRole("button", { name: "Export video" }).click();
      assert.equal(await page.page.locator(".video-export__code").count(), 0, "a change of the edit clears the failure");
    });
  });

  test("cancel: a refused cancel says so and the export goes on; an accepted one ends as cancelled", async () => {
    await viewer.withContext(async (context) => {
      // The refused cancel is held until its in-between state has been seen: a loaded machine can miss 200 ms.
      const page = await openEditor(context, { export_video_copy: { held: true }, cancel_video_export: { held: true } });
      await splitAt(page, 5);
      const request = await startExport(page);
      await page.page.getByRole("button", { name: "Cancel export" }).click();
      assert.equal(await status(page), "Cancelling export…");
      await page.page.waitForFunction(() => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("cancel_video_export") === 1);
      await page.release("cancel_video_export", { value: false });
      await page.page.getByText("Couldn't cancel the export. Try again or wait for it to finish.").waitFor();
      assert.equal(await status(page), "Preparing video…");
      await page.answer("cancel_video_export", { after: 200, answer: { value: true } });
      await page.page.getByRole("button", { name: "Cancel export" }).click();
      await waitForCalls(page, "cancel_video_export", 2);
      await page.page.waitForTimeout(400);
      assert.deepEqual(await page.callsOf("cancel_video_export"), [{ requestId: request.requestId }, { requestId: request.requestId }]);
      assert.equal(await page.page.getByRole("button", { name: "Cancelling…" }).first().isDisabled(), true);
      await page.release("export_video_copy", { error: "VIDEO_EXPORT_CANCELLED" });
      await page.page.getByText("Export cancelled. Your edit is still here.").waitFor();
      assert.equal(await page.page.getByRole("button", { name: "Save a Copy" }).isDisabled(), false);
      assert.deepEqual(await segments(page), [[0, 5], [5, 10]]);
    });
  });

  test("while an export runs, a failed save's Retry waits for it", async () => {
    await viewer.withContext(async (context) => {
      const page = await openEditor(context, { save_video_project: { error: "VIDEO_PROJECT_IO" }, export_video_copy: { held: true } });
      await splitAt(page, 5);
      await page.page.getByRole("button", { name: "Not saved · Retry" }).waitFor({ timeout: 10_000 });
      await startExport(page);
      const retries = () =>
        page.page.evaluate(() => [".video-editor__status", ".video-editor__notice button"].map((s) => (document.querySelector(s) as HTMLButtonElement).disabled));
      assert.deepEqual(await retries(), [true, true]);
      const before = (await saves(page)).length;
      await page.page.evaluate(() => (document.querySelector(".video-editor__status") as HTMLButtonElement).click());
      await page.page.waitForTimeout(400);
      assert.equal((await saves(page)).length, before, "no save while the export runs");
      await page.release("export_video_copy", { error: "VIDEO_EXPORT_FAILED:render:unknown" });
      await page.page.waitForFunction(() => !(document.querySelector(".video-editor__status") as HTMLButtonElement).disabled);
      assert.deepEqual(await retries(), [false, false]);
    });
  });
});

describe("video editing mode", () => {
  test("the window grows for editing around its centre, within the work area; thumbnails fill the clips", async () => {
    await viewer.withContext(async (context) => {
      const page = await openEditor(
        context,
        {
          "plugin:window|is_maximized": { value: false },
          "plugin:window|is_fullscreen": { value: false },
          "plugin:window|current_monitor": {
            value: { name: "screen", position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, workArea: { position: { x: 0, y: 30 }, size: { width: 1920, height: 700 } }, scaleFactor: 1 },
          },
          "plugin:window|inner_size": { value: { width: 568.9, height: 640 } },
          "plugin:window|outer_size": { value: { width: 570.9, height: 670 } },
          "plugin:window|outer_position": { value: { x: 100, y: 40 } },
          "plugin:window|set_position": { value: null },
          "plugin:window|set_size": { value: null },
        },
        false,
      );
      await page.page.locator(".video-editor__trim").click();
      await page.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "plugin:window|set_size"), undefined, { timeout: 5000 });
      // Width: max(568.9, min(1060, 1920 − 2 − 32)); height: max(640, min(720, 700 − 30 − 32)).
      assert.deepEqual(await page.callsOf("plugin:window|set_size"), [{ width: 1060, height: 640 }]);
      // The centre (385.45, 375) stays: x = 385.45 − 531, kept inside the work area; y = 375 − 335.
      assert.deepEqual(await page.callsOf("plugin:window|set_position"), [{ x: 0, y: 40 }]);
      await page.page.waitForFunction(() => document.querySelectorAll(".timeline-clip__cell[style*='data:image/jpeg']").length >= 8, undefined, { timeout: 20_000 });
      assert.equal(await page.page.locator(".timeline__note").count(), 0);
    });
  });

  test("the timeline's height: 230 px, 20 px per arrow key within 160 px and 45 % of the editor", async () => {
    await viewer.withContext(async (context) => {
      const page = await openEditor(context);
      const height = () => page.page.locator(".timeline").evaluate((element) => element.getBoundingClientRect().height);
      const separator = page.page.getByRole("separator", { name: "Timeline height" });
      assert.equal(await height(), 230);
      await separator.focus();
      await page.page.keyboard.press("ArrowUp");
      assert.equal(await height(), 250);
      for (let i = 0; i < 10; i++) await page.page.keyboard.press("ArrowUp");
      const editor = await page.page.locator(".video-editor").evaluate((element) => element.getBoundingClientRect().height);
      assert.equal(await height(), Math.min(360, 0.45 * editor), "capped");
      for (let i = 0; i < 10; i++) await page.page.keyboard.press("ArrowDown");
      assert.equal(await height(), 160, "floored");
      await separator.dblclick();
      assert.equal(await height(), 230);
    });
  });
});
