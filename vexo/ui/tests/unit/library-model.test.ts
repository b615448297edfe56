import { test } from "node:test";
import assert from "node:assert/strict";
import type { AssetDto, GifConversionState, RecordingSaveJob } from "../../src/ipc";
import {
  applySavingJobs,
  dayLabel,
  effectiveSelection,
  filterItems,
  formatFileSize,
  gifNotice,
  groupByDay,
  localMidnight,
  noticeDuration,
  opensInEditor,
  placeMenu,
  rectsIntersect,
  shownList,
  tagKey,
  tagList,
  knownOr,
  type ShownContext,
} from "../../src/views/library/model";

function item(id: string, patch: Partial<AssetDto> = {}): AssetDto {
  return {
    id,
    kind: "image",
    createdAt: 0,
    filename: `${id}.png`,
    title: null,
    pixelWidth: 10,
    pixelHeight: 10,
    fileSize: 100,
    isFavorite: false,
    tags: [],
    ocrText: null,
    gifEligible: false,
    ...patch,
  };
}

function job(id: string, patch: Partial<RecordingSaveJob> = {}): RecordingSaveJob {
  return { id, kind: "video", createdAt: "2026-01-01T10:00:00Z", duration: 5, pixelWidth: 100, pixelHeight: 50, ...patch };
}

test("tags are one when trimmed and folded in A–Z only; chips keep the first spelling, filter first", () => {
  assert.equal(tagKey("  Work "), "work");
  assert.notEqual(tagKey("Ä"), tagKey("ä"));
  const items = [item("1", { tags: ["Work", "Ä"] }), item("2", { tags: ["work ", "ä", "Home"] })];
  assert.deepEqual(tagList(items, null, "en"), ["Ä", "ä", "Home", "Work"].sort((a, b) => a.localeCompare(b, "en")));
  assert.deepEqual(tagList(items, " WORK", "en").filter((tag) => tagKey(tag) === "work"), ["WORK"]);
  assert.deepEqual(tagList([item("3", { tags: ["  "] })], null), []);
});

test("filters combine favourites, the tag by key, and the kind", () => {
  const items = [
    item("a", { kind: "image", tags: ["Work"], isFavorite: true }),
    item("b", { kind: "video", tags: ["work"] }),
    item("c", { kind: "gif", isFavorite: true }),
  ];
  const ids = (filters: Parameters<typeof filterItems>[1]) => filterItems(items, filters).map((entry) => entry.id);
  assert.deepEqual(ids({ kind: "all", favoritesOnly: false, tagFilter: null }), ["a", "b", "c"]);
  assert.deepEqual(ids({ kind: "all", favoritesOnly: true, tagFilter: null }), ["a", "c"]);
  assert.deepEqual(ids({ kind: "all", favoritesOnly: false, tagFilter: " WORK " }), ["a", "b"]);
  assert.deepEqual(ids({ kind: "video", favoritesOnly: false, tagFilter: "work" }), ["b"]);
});

test("saving placeholders show only in the plain Library view, merged newest first", () => {
  const items = [item("old", { createdAt: Date.parse("2026-01-01T09:00:00Z") }), item("new", { createdAt: Date.parse("2026-01-01T11:00:00Z") })];
  const jobs = [job("j1"), job("j2", { kind: "gif" })];
  const base: ShownContext = { view: "library", searchText: "", kind: "all", favoritesOnly: false, tagFilter: null };
  const order = (context: Partial<ShownContext>) =>
    shownList(jobs, items, { ...base, ...context }).map((entry) => (entry.type === "item" ? entry.item.id : `job:${entry.job.id}`));
  assert.deepEqual(order({}), ["new", "job:j1", "job:j2", "old"]);
  assert.deepEqual(order({ kind: "gif" }), ["new", "job:j2", "old"]);
  const hiding: Array<Partial<ShownContext>> = [{ view: "trash" }, { searchText: " x " }, { favoritesOnly: true }, { tagFilter: "a" }];
  for (const hidden of hiding) {
    assert.deepEqual(order(hidden), ["new", "old"], JSON.stringify(hidden));
  }
});

test("day groups follow the local calendar: Today, Yesterday, then the short date", () => {
  const now = new Date(2026, 4, 20, 9, 30).getTime();
  const at = (day: number, hour: number) => new Date(2026, 4, day, hour).getTime();
  const entries = [at(20, 8), at(19, 23), at(20, 0), at(12, 12), at(19, 1)].map((createdAt, index) => ({ type: "item" as const, item: item(String(index), { createdAt }), createdAt }));
  const groups = groupByDay(entries, now, "en-US");
  assert.deepEqual(groups.map((group) => group.label), ["Today", "Yesterday", "May 12"]);
  assert.deepEqual(groups.map((group) => group.entries.map((entry) => entry.createdAt)), [[at(20, 8), at(20, 0)], [at(19, 23), at(19, 1)], [at(12, 12)]]);
  assert.equal(dayLabel(localMidnight(at(21, 10)), now, "en-US"), "Today");
});

test("file sizes use decimal units and carry a rounding into the next unit", () => {
  const cases: Array<[number | null | undefined, string | undefined]> = [
    [0, "0 B"],
    [999, "999 B"],
    [1500, "1.5 KB"],
    [999_950, "1 MB"],
    [999_949, "999.9 KB"],
    [1_000_000, "1 MB"],
    [2_345_678_901, "2.3 GB"],
    [5e15, "5,000 TB"],
    [-1, undefined],
    [null, undefined],
    [undefined, undefined],
    [Number.NaN, undefined],
  ];
  for (const [bytes, expected] of cases) assert.equal(formatFileSize(bytes, "en-US"), expected, String(bytes));
});

test("the selection counts only ids still shown", () => {
  const shown = [item("a"), item("b")];
  assert.deepEqual(effectiveSelection(new Set(["b", "gone", "a"]), shown), ["a", "b"]);
});

test("saving jobs: new jobs lead, vanished placeholders stay, and a vanished job asks for a load", () => {
  const first = applySavingJobs([], [], [job("1"), job("2")], true);
  assert.deepEqual(first.placeholders.map((entry) => entry.id), ["1", "2"]);
  assert.equal(first.reload, true);
  const second = applySavingJobs([job("1"), job("2")], first.placeholders, [job("2"), job("3")], false);
  assert.deepEqual(second.placeholders.map((entry) => entry.id), ["2", "3", "1"]);
  assert.equal(second.reload, true);
  const third = applySavingJobs([job("2")], [job("2")], [job("2"), job("4")], false);
  assert.equal(third.reload, false);
});

test("the GIF line: the first running label, the count, and which conversions a press cancels", () => {
  const state = (id: string, phase: string, progress: number | null = null, isConverting = true): GifConversionState => ({ id, isConverting, phase, progress, error: null });
  assert.equal(gifNotice([state("a", "failed", null, false)]), undefined);
  const two = gifNotice([state("a", "encoding", 0.5), state("b", "cancelling")]);
  assert.equal(two?.label, "Creating GIF… 50% · 2");
  assert.equal(two?.progress, undefined);
  assert.equal(two?.buttonLabel, "Cancel all");
  assert.deepEqual(two?.cancellable, ["a"]);
  const one = gifNotice([state("a", "checking", 0.257)]);
  assert.deepEqual([one?.label, one?.progress, one?.buttonLabel], ["Checking video… 25%", 0.257, "Cancel"]);
  const stuck = gifNotice([state("a", "saving"), state("b", "cancelling")]);
  assert.equal(stuck?.buttonDisabled, true);
  assert.equal(gifNotice([state("a", "cancelling"), state("b", "cancelling")])?.buttonLabel, "Cancelling…");
});

test("warnings stay 6 s, other notices 3 s", () => {
  assert.equal(noticeDuration("exclamationmark.triangle"), 6000);
  assert.equal(noticeDuration("checkmark"), 3000);
  assert.equal(noticeDuration(""), 3000);
});

test("menus open at the anchor and stay 10 px inside the window", () => {
  const window = { width: 800, height: 600 };
  const menu = { width: 200, height: 300 };
  const cases: Array<[{ x: number; y: number }, { left: number; top: number }]> = [
    [{ x: 100, y: 100 }, { left: 100, top: 104 }],
    [{ x: 700, y: 100 }, { left: 500, top: 104 }],
    [{ x: 100, y: 500 }, { left: 100, top: 196 }],
    [{ x: 100, y: 250 }, { left: 100, top: 254 }],
    [{ x: 100, y: 320 }, { left: 100, top: 16 }],
    // Fits neither below nor above: clamped inside the window.
    [{ x: 100, y: 290 }, { left: 100, top: 290 }],
    [{ x: 2, y: 2 }, { left: 10, top: 10 }],
  ];
  for (const [anchor, expected] of cases) assert.deepEqual(placeMenu(anchor, menu, window), expected, JSON.stringify(anchor));
});

test("a marquee that touches a card's edge selects it", () => {
  const card = { left: 10, top: 10, right: 20, bottom: 20 };
  assert.equal(rectsIntersect({ left: 0, top: 0, right: 10, bottom: 10 }, card), true);
  assert.equal(rectsIntersect({ left: 0, top: 0, right: 9.5, bottom: 30 }, card), false);
});

test("images without recognised text open in the editor, everything else in the viewer", () => {
  assert.equal(opensInEditor(item("a")), true);
  assert.equal(opensInEditor(item("a", { ocrText: "" })), false);
  assert.equal(opensInEditor(item("a", { kind: "gif" })), false);
});

test("core sentences meant for the user pass; anything else gets the fallback", () => {
  assert.equal(knownOr("Use a valid file name.", ["Use a valid file name."], "x"), "Use a valid file name.");
  assert.equal(knownOr("disk full at /tmp", ["Use a valid file name."], "x"), "x");
  assert.equal(knownOr(new Error("Use a valid file name."), ["Use a valid file name."], "x"), "Use a valid file name.");
});
