import { test } from "node:test";
import assert from "node:assert/strict";
import { describeRejection, describeWindowError, reportPageErrors, systemReason, truncateReport } from "../../src/errors";

test("reports name the error, its script and line, or the rejected value", () => {
  const error = new Error("boom");
  error.stack = "Error: boom\n    at f (index.js:1:2)";
  const cases: Array<[string, string]> = [
    [describeWindowError("boom", "http://x/assets/index.js", 12), "window.onerror: boom\nhttp://x/assets/index.js:12"],
    [describeWindowError("boom", undefined, undefined), "window.onerror: boom\n:0"],
    [describeWindowError("boom", "", 0), "window.onerror: boom\n:0"],
    [describeRejection(error), "unhandledrejection: boom\nError: boom\n    at f (index.js:1:2)"],
    [describeRejection("nope"), "unhandledrejection: nope"],
    [describeRejection(undefined), "unhandledrejection: undefined"],
    [describeRejection({ code: 1 }), "unhandledrejection: [object Object]"],
    [describeRejection(Object.create(null)), "unhandledrejection: [object Object]"],
  ];
  for (const [actual, expected] of cases) assert.equal(actual, expected);
  const bare = new Error("no stack");
  bare.stack = undefined;
  assert.equal(describeRejection(bare), "unhandledrejection: no stack\n");
});

test("a report reaches the core cut to its first 2000 characters, never inside a character", () => {
  assert.equal(truncateReport("x".repeat(5000)), "x".repeat(2000));
  assert.equal(truncateReport("short"), "short");
  const emoji = "😀".repeat(1500);
  assert.equal(truncateReport(emoji), "😀".repeat(1500));
  const mixed = "a" + "😀".repeat(2500);
  const cut = truncateReport(mixed);
  assert.equal([...cut].length, 2000);
  assert.ok(!/[\uD800-\uDBFF]$/.test(cut));
});

test("installed reporting forwards both kinds of page error and swallows the core's refusal", async () => {
  const target = new EventTarget();
  const sent: string[] = [];
  reportPageErrors(target as unknown as Window, (message) => {
    sent.push(message);
    return Promise.reject("This command is unavailable from this window.");
  });
  const errorEvent = Object.assign(new Event("error"), { error: new Error("y".repeat(5000)), message: "Uncaught", filename: "a.js", lineno: 3 });
  target.dispatchEvent(errorEvent);
  target.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: 42 }));
  await new Promise((r) => setImmediate(r));
  assert.equal(sent.length, 2);
  assert.equal(sent[0].length, 2000);
  assert.ok(sent[0].startsWith("window.onerror: yyy"));
  assert.equal(sent[1], "unhandledrejection: 42");
});

test("a system reason in a core error becomes the user's sentence; other texts have none", () => {
  const cases: Array<[unknown, string | null]> = [
    ["io error: Read-only file system", "The folder is read-only. Choose a folder you can write to."],
    ["io error: No space left on device", "The disk is full. Free some space, then try again."],
    ["Could not write the capture: No space left on device (os error 28)", "The disk is full. Free some space, then try again."],
    ["io error: Disk quota exceeded", "The disk is full. Free some space, then try again."],
    ["io error: Too many open files", "Too many files are open. Close some programs, then try again."],
    ["io error: Too many open files in system", "Too many files are open. Close some programs, then try again."],
    [new Error("io error: Permission denied"), "Vexo is not allowed to write there. Check the folder's permissions."],
    ["io error: Input/output error", "The disk could not be read or written. Check the disk, then try again."],
    ["Could not write the GIF: Input/output error", "The disk could not be read or written. Check the disk, then try again."],
    ["Could not write the GIF: No space left on device", "The disk is full. Free some space, then try again."],
    ["library storage is unavailable", null],
    ["The capture image is invalid.", null],
    ["os error 280", null],
    [undefined, null],
  ];
  for (const [error, expected] of cases) assert.equal(systemReason(error), expected, String(error));
});
