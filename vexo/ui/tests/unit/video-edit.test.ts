import { test } from "node:test";
import assert from "node:assert/strict";
import { formatVideoTime, readPlaybackRate, stateForAvailability } from "../../src/views/viewer/viewer-state";
import { createEditHistory } from "../../src/views/video/edit-history";
import {
  ProjectSaveQueue,
  fullEdit,
  isTrivialEdit,
  isValidEdit,
  unsupportedFeatures,
  videoCapabilitiesFrom,
  type VideoEdit,
  type VideoProject,
} from "../../src/views/video/project";
import { clipsOf, outputToSource, playStart, sourceToOutput } from "../../src/views/video/cuts";
import { parseExportFailure, presetOutputSize, readProgress } from "../../src/views/video/export";
import { thumbnailCanvasSize } from "../../src/views/video/useThumbnails";
import type { AssetDto } from "../../src/ipc";

const edit = (segments: VideoEdit["segments"], extra: Partial<VideoEdit> = {}): VideoEdit => ({ segments, effects: [], annotations: [], stickers: [], ...extra });

test("video times show minutes, seconds and tenths, halves rounded up", () => {
  const cases: Array<[number, string]> = [[75.26, "1:15.3"], [0, "0:00.0"], [0.05, "0:00.1"], [59.96, "1:00.0"], [3600, "60:00.0"], [-1, "—"], [Number.NaN, "—"], [Infinity, "—"]];
  for (const [t, want] of cases) assert.equal(formatVideoTime(t), want, String(t));
});

test("the viewer state for each availability answer, with and without a known record", () => {
  const item = { id: "x", kind: "video" } as AssetDto;
  const cases: Array<[string | null, AssetDto | null, string, boolean?, boolean?]> = [
    [null, null, "unreadable", false, true],
    [null, item, "playbackFailed"],
    ["missing", null, "missing"],
    ["unreadable", item, "unreadable", false, false],
    ["libraryUnavailable", null, "unreadable", true, false],
    ["ready", null, "unreadable", false, false],
    ["ready", item, "playbackFailed"],
  ];
  for (const [status, record, kind, library, unknown] of cases) {
    const state = stateForAvailability(status, record);
    assert.equal(state.kind, kind, `${status} ${record ? "with" : "without"} record`);
    if (state.kind === "unreadable") assert.deepEqual([state.libraryUnavailable, state.availabilityUnknown], [library, unknown]);
  }
});

test("stored playback rates", () => {
  const cases: Array<[string | null, number]> = [["9", 1], ["0.05", 1], ["fast", 1], [null, 1], ["", 1], ["0.1", 0.1], ["8", 8], ["1.25", 1.25]];
  for (const [stored, want] of cases) assert.equal(readPlaybackRate(stored), want, String(stored));
});

test("capability flags need a literal true, and editing for every other flag", () => {
  assert.deepEqual(videoCapabilitiesFrom({ videoEditing: true, videoExportPresets: true, videoSpeedEditing: "true" }), {
    videoEditing: true,
    videoSpeedEditing: false,
    videoEffectsEditing: false,
    videoAnnotationsEditing: false,
    videoExportPresets: true,
  });
  assert.equal(videoCapabilitiesFrom({ videoEditing: false, videoExportPresets: true }).videoExportPresets, false);
  assert.equal(videoCapabilitiesFrom(null).videoEditing, false);
});

test("valid, trivial and unsupported edits", () => {
  const valid: Array<[VideoEdit, boolean]> = [
    [edit([{ start: 0, end: 10 }]), true],
    [edit([{ start: 5, end: 10 }, { start: 0, end: 5 }]), true],
    [edit([{ start: 0, end: 6 }, { start: 5, end: 10 }]), false], // overlap in source time
    [edit([]), false],
    [edit([{ start: 0, end: 10.01 }]), false],
    [edit([{ start: 2, end: 2 }]), false],
    [edit([{ start: 0, end: 4, speed: 0.2 }]), false],
    [edit(Array.from({ length: 129 }, (_, i) => ({ start: i * 0.05, end: i * 0.05 + 0.05 }))), false],
  ];
  for (const [e, want] of valid) assert.equal(isValidEdit(e, 10), want, JSON.stringify(e.segments.slice(0, 2)));
  assert.equal(isTrivialEdit(edit([{ start: 0, end: 9.9995 }]), 10), true);
  assert.equal(isTrivialEdit(edit([{ start: 0, end: 9.99 }]), 10), false);
  assert.equal(isTrivialEdit(edit([{ start: 0, end: 10 }], { effects: [{}] }), 10), false);
  const caps = videoCapabilitiesFrom({ videoEditing: true, videoExportPresets: true });
  assert.deepEqual(unsupportedFeatures(edit([{ start: 0, end: 1, speed: 2 }], { effects: [{}], annotations: [{}], stickers: [{}] }), "small", caps), [
    "speed",
    "effects",
    "annotations",
    "stickers",
  ]);
  assert.deepEqual(unsupportedFeatures(edit([]), "small", videoCapabilitiesFrom({ videoEditing: true })), ["presets"]);
  assert.deepEqual(unsupportedFeatures(edit([]), "original", videoCapabilitiesFrom({})), ["editing"]);
});

test("output and source time across reordered and sped-up clips", () => {
  const clips = clipsOf([{ start: 6, end: 10 }, { start: 0, end: 2, speed: 2 }]);
  assert.deepEqual(clips.map((c) => [c.outputStart, c.outputEnd]), [[0, 4], [4, 5]]);
  assert.deepEqual(outputToSource(clips, 4.5), { index: 1, time: 1 });
  assert.deepEqual(outputToSource(clips, 99), { index: 1, time: 2 });
  assert.equal(outputToSource([], 1), null);
  assert.equal(sourceToOutput(clips, 1, 1), 4.5);
  assert.equal(sourceToOutput(clips, 10, 0), 4, "a played segment's end counts as its own");
  assert.equal(sourceToOutput(clips, 3, 0), 0, "cut away: the next segment's output start");
  assert.equal(sourceToOutput(clips, 11, 0), 5, "past every segment: the total");
});

test("where playing the edit starts", () => {
  const segments = [{ start: 0, end: 2 }, { start: 8, end: 10 }];
  assert.deepEqual(playStart(segments, 0, 1), { index: 0, seek: false });
  assert.deepEqual(playStart(segments, 0, 9), { index: 1, seek: false });
  assert.deepEqual(playStart(segments, 1, 10), { index: 0, seek: true }, "from the end of the last: the first");
  assert.deepEqual(playStart(segments, 0, 5), { index: 0, seek: true }, "in a cut: the one being played");
  assert.deepEqual(playStart(segments, 0, 1.9995), { index: 0, seek: true }, "within 1 ms of its end counts as the end");
});

test("export presets, failure texts and progress payloads", () => {
  const sizes: Array<[string, number, number, [number, number]]> = [
    ["original", 1920, 1080, [1920, 1080]],
    ["share", 1920, 1080, [1080, 606]],
    ["small", 1920, 1080, [720, 404]],
    ["share", 1081, 1, [1080, 2]],
    ["small", 640, 360, [640, 360]],
    ["small", 1080, 1920, [404, 720]],
    ["small", 1142, 642, [720, 404]],
    ["share", 1204, 2140, [606, 1080]],
  ];
  for (const [preset, w, h, want] of sizes) {
    const size = presetOutputSize(preset as "original", w, h);
    assert.deepEqual([size.width, size.height], want, `${preset} ${w}x${h}`);
  }
  const failures: Array<[string, string, string]> = [
    ["VIDEO_EXPORT_FAILED:render:io_storage_full", "render", "io_storage_full"],
    ["VIDEO_EXPORT_FAILED:render:io_disk_full", "unknown", "unknown"],
    ["VIDEO_EXPORT_FAILED:worker:hresult_80004005", "worker", "hresult_80004005"],
    ["VIDEO_EXPORT_FAILED:worker:hresult_8000400", "unknown", "unknown"],
    ["VIDEO_EXPORT_FAILED:open:native", "unknown", "unknown"],
    ["VIDEO_EXPORT_FAILED:render:io_storage_full:extra", "unknown", "unknown"],
    ["video_export_failed:render:native", "unknown", "unknown"],
  ];
  for (const [text, stage, code] of failures) assert.deepEqual(parseExportFailure(text), { stage, code }, text);
  assert.equal(readProgress({ requestId: "a", phase: "rendering", progress: 0.5 }, "b"), null);
  assert.deepEqual(readProgress({ requestId: "a", phase: "saving", progress: -3 }, "a"), { requestId: "a", phase: "saving", progress: 0 });
  assert.deepEqual(readProgress({ requestId: "a", phase: "rendering", progress: Number.NaN }, "a"), { requestId: "a", phase: "rendering", progress: null });
});

test("thumbnail canvases are 160 px on their longer side", () => {
  assert.deepEqual(thumbnailCanvasSize(1920, 1080), { width: 160, height: 90 });
  assert.deepEqual(thumbnailCanvasSize(1080, 1920), { width: 90, height: 160 });
  assert.deepEqual(thumbnailCanvasSize(0, 0), { width: 160, height: 160 });
});

const project = (end: number): VideoProject => ({
  schemaVersion: 1,
  sourceSize: { width: 320, height: 180 },
  sourceDuration: 10,
  edit: edit([{ start: 0, end }]),
  preset: "original",
  playhead: 0,
});
const tick = (ms: number) => new Promise((done) => setTimeout(done, ms));

test("the save queue writes the last wanted project once, one call at a time, and stops on an error", async () => {
  const calls: Array<{ revision: string; end: number }> = [];
  let fail = false;
  let release: (() => void) | null = null;
  const statuses: string[] = [];
  const queue = new ProjectSaveQueue("r0", null, {
    delayMs: 30,
    onStatus: (status) => statuses.push(status),
    save: async (revision, p) => {
      calls.push({ revision, end: p.edit.segments[0].end });
      await new Promise<void>((done) => (release = done));
      if (fail) throw "VIDEO_PROJECT_IO";
      return { state: "valid", revision: `r${calls.length}`, project: null };
    },
  });
  assert.equal(queue.discardUnwritten(), true, "nothing written yet");
  queue.enqueue(project(5));
  queue.enqueue(project(6));
  await tick(50);
  assert.deepEqual(calls, [{ revision: "r0", end: 6 }]);
  queue.enqueue(project(7)); // while the first save runs
  release!();
  await tick(10);
  assert.deepEqual(calls.at(-1), { revision: "r1", end: 7 }, "written by the writer's next round");
  release!();
  await tick(10);
  assert.deepEqual(queue.getState(), { status: "saved", error: null, dirty: false, revision: "r2" });
  assert.equal(queue.discardUnwritten(), false, "something was written");
  queue.enqueue(project(7));
  assert.equal(calls.length, 2, "the same project again is no change");
  fail = true;
  queue.enqueue(project(8));
  await tick(50);
  release!();
  await tick(10);
  assert.equal(queue.getState().status, "error");
  await tick(80);
  assert.equal(calls.length, 3, "no retry by itself");
  fail = false;
  const flushed = queue.flush();
  release!();
  assert.equal(await flushed, true);
  assert.equal(queue.getState().dirty, false);
  queue.dispose();
  queue.enqueue(project(9));
  await tick(50);
  assert.equal(calls.length, 4, "a disposed queue writes nothing");
  assert.ok(statuses.includes("waiting") && statuses.includes("saving"));
});

test("an answer that is not a valid save is a failed save", async () => {
  const queue = new ProjectSaveQueue("r0", project(10), { delayMs: 5, save: async () => ({ state: "valid", revision: 3 }) });
  queue.enqueue(project(4));
  assert.equal(await queue.flush(), false);
  assert.deepEqual(queue.getState(), { status: "error", error: "VIDEO_PROJECT_INVALID_RESPONSE", dirty: true, revision: "r0" });
});

test("the edit history store: a live gesture is one step, a cancelled one none, undo and redo move between them", () => {
  const history = createEditHistory();
  const a = fullEdit(10), b = fullEdit(8), c = fullEdit(6), d = fullEdit(4);
  let notified = 0;
  history.store.subscribe(() => notified++);
  history.change(a, b, true);
  history.change(b, c, true);
  assert.equal(history.inGesture, true);
  assert.deepEqual(history.store.get(), { past: 0, future: 0 });
  history.change(c, d, false);
  assert.deepEqual(history.store.get(), { past: 1, future: 0 });
  assert.deepEqual(history.step("undo", d), a, "the gesture's whole change is undone at once");
  assert.deepEqual(history.store.get(), { past: 0, future: 1 });
  assert.equal(history.step("undo", a), null);
  assert.deepEqual(history.step("redo", a), d);
  history.change(d, a, true);
  assert.deepEqual(history.cancelGesture(), d);
  assert.equal(history.inGesture, false);
  assert.deepEqual(history.store.get(), { past: 1, future: 0 });
  history.reset();
  assert.deepEqual(history.store.get(), { past: 0, future: 0 });
  assert.ok(notified >= 4);
});
