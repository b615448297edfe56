import { test } from "node:test";
import assert from "node:assert/strict";
import { DEFAULT_RECORDING_OPTIONS } from "../../src/ipc";
import {
  microphoneMissingLabel,
  placeRecordOptions,
  startFailureText,
  switchViews,
  toggled,
  withFormat,
  withMicrophone,
} from "../../src/overlay/record-options";

const stored = { ...DEFAULT_RECORDING_OPTIONS, usesCountdown: false, capturesSystemAudio: true, capturesMicrophone: true, highlightsClicks: true };
const everything = { systemAudio: true, microphone: true, clickHighlights: true };
const shown = (o: typeof stored, support = everything) =>
  Object.fromEntries(switchViews(o, support).map((s) => [s.key, `${s.checked ? "on" : "off"}${s.disabled ? " disabled" : ""} · ${s.tooltip}`]));

test("every change asks for the countdown; pointer off takes click highlight with it, and on again leaves it off", () => {
  for (const next of [toggled(stored, "capturesSystemAudio"), withFormat(stored, "gif"), withMicrophone(stored, "pulse:mic")])
    assert.equal(next.usesCountdown, true);
  const off = toggled(stored, "showsCursor");
  assert.deepEqual([off.showsCursor, off.highlightsClicks], [false, false]);
  const on = toggled(off, "showsCursor");
  assert.deepEqual([on.showsCursor, on.highlightsClicks], [true, false]);
  assert.deepEqual(withMicrophone({ ...stored, capturesMicrophone: false }, ""), { ...stored, usesCountdown: true, microphoneDeviceId: null });
  assert.equal(withMicrophone(stored, "pulse:usb").microphoneDeviceId, "pulse:usb");
});

test("a GIF greys out the sound without changing what is stored; unsupported and pointer-off tooltips", () => {
  const gif = withFormat(stored, "gif");
  assert.deepEqual(shown(gif), {
    capturesSystemAudio: "off disabled · GIF · 12 fps · 720 px long edge · No audio",
    capturesMicrophone: "off disabled · GIF · 12 fps · 720 px long edge · No audio",
    showsCursor: "on · Pointer",
    highlightsClicks: "on · Click highlight",
  });
  assert.deepEqual([gif.capturesSystemAudio, gif.capturesMicrophone], [true, true]);
  assert.equal(shown(withFormat(gif, "mp4")).capturesSystemAudio, "on · System audio");
  const linux = { systemAudio: true, microphone: false, clickHighlights: false };
  assert.equal(shown(stored, linux).capturesMicrophone, "off disabled · Unavailable on this platform");
  assert.equal(shown(stored, linux).highlightsClicks, "off disabled · Unavailable on this platform");
  assert.equal(shown({ ...stored, showsCursor: false }).highlightsClicks, "off disabled · Enable pointer to highlight clicks");
});

test("the start failure banner and the microphone menu's missing-value texts", () => {
  assert.equal(startFailureText("x: The selected microphone is unavailable. Choose another microphone and try again."),
    "The selected microphone is unavailable. Choose another microphone and try again.");
  assert.equal(startFailureText("No active capture session."), "Could not start screen recording.");
  assert.equal(microphoneMissingLabel("loading", "pulse:a", []), "Loading microphones…");
  assert.equal(microphoneMissingLabel("failed", null, []), "Unable to load microphones");
  assert.equal(microphoneMissingLabel("ready", "pulse:gone", ["pulse:a"]), "Selected microphone is unavailable");
  assert.equal(microphoneMissingLabel("ready", "pulse:a", ["pulse:a"]), "Choose microphone");
  assert.equal(microphoneMissingLabel("unloaded", "pulse:a", []), "Choose microphone");
});

test("the panel's place: below a small selection, inside a full-screen one, away from the mode selector", () => {
  const screen = { x: 0, y: 0, width: 1280, height: 720 };
  const selector = { x: 520, y: 44, width: 240, height: 42 };
  const cases: Array<[string, { x: number; y: number; width: number; height: number }, number, { x: number; y: number }]> = [
    ["below a small selection, centred on it", { x: 400, y: 200, width: 200, height: 100 }, 180, { x: 332, y: 312 }],
    ["inside a selection filling the screen, centred", screen, 180, { x: 472, y: 270 }],
    ["above when below does not fit", { x: 400, y: 500, width: 200, height: 200 }, 180, { x: 332, y: 308 }],
    ["right of a tall selection", { x: 100, y: 8, width: 300, height: 704 }, 180, { x: 412, y: 270 }],
  ];
  for (const [name, selection, height, want] of cases) {
    const got = placeRecordOptions(selection, screen, selector, height, false);
    assert.deepEqual({ x: got.x, y: got.y }, want, name);
    assert.equal(got.width, 336, name);
  }
  const narrow = placeRecordOptions({ x: 10, y: 10, width: 50, height: 50 }, { x: 0, y: 0, width: 200, height: 150 }, null, 180, false);
  assert.equal(narrow.width, 184, "the panel narrows to the usable width");
  assert.equal(narrow.constrained, false);
  const low = placeRecordOptions({ x: 10, y: 10, width: 50, height: 50 }, { x: 0, y: 0, width: 400, height: 120 }, null, 180, false);
  assert.equal(low.constrained, true, "under 128 px of height the panel scrolls");
});
