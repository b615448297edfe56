import { afterEach, test } from "node:test";
import assert from "node:assert/strict";
import type { AssetDto } from "../../src/ipc";
import {
  canImport,
  contentState,
  headerActions,
  INITIAL_STATE,
  keepsTagFilter,
  sectionState,
  selectionKeyFor,
  shortcutFor,
  type KeyPress,
  type LibraryState,
} from "../../src/views/library/guards";
import { createLibraryStore } from "../../src/views/library/store";

const READY = { locationLabel: "/home/u/Vexo Library", isDefault: true, availability: "ready" } as const;

function item(id: string, patch: Partial<AssetDto> = {}): AssetDto {
  return { id, kind: "image", createdAt: 0, filename: `${id}.png`, title: null, pixelWidth: 10, pixelHeight: 10, fileSize: 1, isFavorite: false, tags: [], ocrText: null, gifEligible: false, ...patch };
}

const state = (patch: Partial<LibraryState> = {}): LibraryState => ({ ...INITIAL_STATE, status: READY, loadedOnce: true, ...patch });
const current = (items: AssetDto[], patch: Partial<LibraryState> = {}) => state({ result: { query: "", showingTrash: false, items }, ...patch });

test("import and paste are refused while one runs, while Text History holds the navigation, or while not ready", () => {
  const cases: Array<[Partial<LibraryState>, boolean]> = [
    [{}, true],
    [{ importRunning: true }, false],
    [{ navigationLocked: true }, false],
    [{ status: { ...READY, availability: "migrating" } }, false],
    [{ status: null }, false],
  ];
  for (const [patch, allowed] of cases) assert.equal(canImport(state(patch)), allowed, JSON.stringify(patch));
});

test("the section shows unavailable, moving, loading or its content, then empty, no match or the grid", () => {
  const cases: Array<[LibraryState, number, string, string]> = [
    [state({ loadedOnce: false }), 0, "loading", "loading"],
    [state({ loadFailed: true }), 0, "unavailable", "loading"],
    [state({ status: { ...READY, availability: "unavailable" } }), 0, "unavailable", "loading"],
    [state({ status: { ...READY, availability: "migrating" } }), 0, "moving", "loading"],
    // A result for another text or view is not current: loading until its own arrives.
    [current([item("a")], { searchText: "de" }), 1, "loading", "loading"],
    [current([item("a")], { view: "trash" }), 1, "loading", "loading"],
    [current([]), 0, "content", "empty"],
    [current([item("a")], { kind: "video" }), 0, "content", "nomatch"],
    [current([item("a")], { favoritesOnly: true }), 0, "content", "nomatch"],
    [current([item("a")]), 1, "content", "grid"],
  ];
  for (const [s, entries, section, content] of cases) {
    assert.deepEqual([sectionState(s), section === "content" ? contentState(s, entries) : "loading"], [section, content], JSON.stringify({ ...s, gifStates: undefined }));
  }
});

test("a load clears a tag filter no item carries, unless a search is in place", () => {
  const items = [item("a", { tags: ["Work "] })];
  const cases: Array<[string, string | null, boolean]> = [
    ["", null, true],
    ["", "work", true],
    ["", "Home", false],
    ["demo", "Home", true],
  ];
  for (const [query, tag, kept] of cases) assert.equal(keepsTagFilter(query, tag, items), kept, `${query}/${tag}`);
});

test("the header's actions follow the view, the selection and the running import", () => {
  const ids = (s: LibraryState, filtered: number, active: boolean) => headerActions(s, filtered, active).map((action) => `${action.id}${action.disabled ? "-" : ""}`);
  assert.deepEqual(ids(current([item("a")]), 1, false), ["select", "import", "paste"]);
  assert.deepEqual(ids(current([item("a")]), 0, false), ["select-", "import", "paste"]);
  assert.deepEqual(ids(current([item("a")], { importRunning: true }), 1, true), ["select", "select-all", "import-", "paste-"]);
  assert.deepEqual(ids(state({ status: { ...READY, availability: "unavailable" } }), 0, false), ["import-", "paste-"]);
  const trash = { query: "", showingTrash: true, items: [item("a")] };
  assert.deepEqual(ids(state({ view: "trash", result: trash }), 1, false), ["select", "empty-trash"]);
  assert.deepEqual(ids(state({ view: "trash", result: trash, libraryBusy: true }), 1, true), ["select-", "select-all-", "empty-trash-"]);
  assert.deepEqual(ids(state({ view: "trash", result: { ...trash, items: [] } }), 0, false), ["select-"]);
  assert.equal(headerActions(current([item("a")], { importRunning: true }), 1, false)[1].label, "Importing…");
});

test("Ctrl/Cmd+F searches and Ctrl/Cmd+V pastes, in the captures section only, V in the Library outside text fields", () => {
  const press = (key: string, patch: Partial<KeyPress> = {}): KeyPress => ({ key, ctrlKey: true, metaKey: false, altKey: false, shiftKey: false, composing: false, inText: false, ...patch });
  const cases: Array<[KeyPress, Partial<LibraryState>, string | null]> = [
    [press("f"), {}, "search"],
    [press("F", { ctrlKey: false, metaKey: true, shiftKey: true }), {}, "search"],
    [press("f", { altKey: true }), {}, null],
    [press("f", { ctrlKey: false }), {}, null],
    [press("v"), {}, "paste"],
    [press("v", { metaKey: true, ctrlKey: false }), {}, "paste"],
    [press("v", { shiftKey: true }), {}, null],
    [press("v", { inText: true }), {}, null],
    [press("v"), { view: "trash" }, null],
    [press("v"), { section: "text" }, null],
    [press("f", { composing: true }), {}, null],
  ];
  for (const [keys, patch, action] of cases) assert.equal(shortcutFor(keys, state(patch)), action, JSON.stringify({ keys, patch }));
});

test("Ctrl/Cmd+A selects all while the selection is active; Escape closes the menu first, then clears", () => {
  const press = (key: string, patch: Partial<KeyPress> = {}): KeyPress => ({ key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, composing: false, inText: false, ...patch });
  const some = { selected: new Set(["a"]) };
  const cases: Array<[KeyPress, Partial<LibraryState>, boolean, boolean, string | null]> = [
    [press("a", { ctrlKey: true }), {}, true, false, "select-all"],
    [press("A", { metaKey: true }), {}, true, false, "select-all"],
    [press("a", { ctrlKey: true }), {}, false, false, null],
    [press("a", { ctrlKey: true, shiftKey: true }), {}, true, false, null],
    [press("a", { ctrlKey: true, inText: true }), {}, true, false, null],
    [press("a", { ctrlKey: true }), { exportBusy: true }, true, false, null],
    [press("Escape"), some, true, true, "close-menu"],
    [press("Escape"), some, true, false, "clear"],
    [press("Escape"), { selectionMode: true }, true, false, "clear"],
    [press("Escape"), { ...some, libraryBusy: true }, true, false, null],
    [press("Escape"), {}, false, false, null],
    [press("Escape", { composing: true }), some, true, true, null],
  ];
  for (const [keys, patch, active, menu, action] of cases) assert.equal(selectionKeyFor(keys, state(patch), active, menu), action, JSON.stringify({ keys, active, menu }));
});

// The store against a core that answers through the page's own transport.
const realFetch = globalThis.fetch;
afterEach(() => {
  globalThis.fetch = realFetch;
});

type Answer = unknown | ((args: Record<string, unknown>) => unknown);
let inFlight = 0;
function fakeCore(answers: Record<string, Answer>) {
  const calls: Array<{ command: string; args: Record<string, unknown> }> = [];
  globalThis.fetch = (async (url: string, init: RequestInit) => {
    const command = decodeURIComponent(url.slice("ipc://localhost/".length));
    const args = JSON.parse(String(init.body)) as Record<string, unknown>;
    calls.push({ command, args });
    inFlight += 1;
    await new Promise((done) => setTimeout(done, 5));
    inFlight -= 1;
    const answer = answers[command];
    if (answer instanceof Error) return new Response(answer.message, { status: 400 });
    const value = typeof answer === "function" ? (answer as (a: Record<string, unknown>) => unknown)(args) : answer;
    return new Response(JSON.stringify(value ?? null), { status: 200 });
  }) as typeof fetch;
  return { calls, of: (command: string) => calls.filter((call) => call.command === command).map((call) => call.args) };
}
// Until no call is on its way: an answer's follow-up call starts before the next timer runs, so a
// busy machine waits longer instead of reading a load half done.
const settle = async () => {
  do await new Promise((done) => setTimeout(done, 60));
  while (inFlight > 0);
};

test("importing while Text History holds the navigation does nothing; three files with one failure reset the view and load", async () => {
  const core = fakeCore({ get_library_status: READY, list_assets: [item("a")], list_pending_recordings: [], import_media: { ids: ["a", "b"], failed: 1 } });
  const store = createLibraryStore();
  await store.actions.load();
  store.actions.changeSearch("x");
  store.actions.setKind("video");
  store.actions.setNavigationLocked(true);
  await store.actions.importPaths(["/a.png", "/b.png", "/c.txt"]);
  assert.deepEqual(core.of("import_media"), []);
  store.actions.setNavigationLocked(false);
  const loads = core.of("list_assets").length;
  await store.actions.importPaths(["/a.png", "/b.png", "/c.txt"]);
  await settle();
  const s = store.get();
  assert.deepEqual(core.of("import_media"), [{ paths: ["/a.png", "/b.png", "/c.txt"] }]);
  assert.deepEqual(s.notice && [s.notice.title, s.notice.symbol], ["Imported 2 files; 1 could not be imported.", "exclamationmark.triangle"]);
  assert.deepEqual([s.searchText, s.kind, s.view, s.section], ["", "all", "library", "captures"]);
  assert.ok(core.of("list_assets").length > loads);
});

test("an import that fails for a system reason says so in the user's words", async () => {
  const cases: Array<[string[] | undefined, string]> = [
    [["No space left on device"], "Imported 0 files; 1 could not be imported. The disk is full. Free some space, then try again."],
    [["Unsupported image", "Too many open files"], "Imported 0 files; 2 could not be imported. Too many files are open. Close some programs, then try again."],
    [["Unsupported image"], "Imported 0 files; 1 could not be imported."],
    [undefined, "Imported 0 files; 1 could not be imported."],
  ];
  for (const [reasons, notice] of cases) {
    fakeCore({ get_library_status: READY, list_assets: [], list_pending_recordings: [], import_media: { ids: [], failed: reasons?.length ?? 1, reasons } });
    const store = createLibraryStore();
    await store.actions.load();
    await store.actions.importPaths(["/a.png", "/b.png"]);
    await settle();
    assert.equal(store.get().notice?.title, notice);
  }
});

test("one import or paste at a time: a second press while one runs sends nothing", async () => {
  const core = fakeCore({ get_library_status: READY, list_assets: [], list_pending_recordings: [], paste_clipboard_image: item("p") });
  const store = createLibraryStore();
  await store.actions.load();
  const first = store.actions.paste();
  await store.actions.paste();
  await store.actions.importPaths();
  await first;
  assert.equal(core.of("paste_clipboard_image").length, 1);
  assert.deepEqual(core.of("import_media"), []);
  assert.equal(store.get().notice?.title, "Clipboard image added to Library.");
  assert.equal(store.get().importRunning, false);
  await settle();
});

test("loads: only the latest answer applies, and the tag filter goes with its last item unless a search is set", async () => {
  let tags = ["Work"];
  const core = fakeCore({
    get_library_status: READY,
    list_pending_recordings: [{}],
    list_assets: (args: Record<string, unknown>) => [item(String(args.query) || "all", { tags })],
  });
  const store = createLibraryStore();
  store.actions.changeSearch("d");
  store.actions.changeSearch("de");
  await settle();
  assert.deepEqual(store.get().result?.items.map((i) => i.id), ["de"]);
  assert.equal(store.get().pending, 1);
  store.actions.setTagFilter("work");
  tags = [];
  await store.actions.load();
  assert.equal(store.get().tagFilter, "work", "kept while a search is set");
  store.actions.changeSearch("");
  await settle();
  assert.equal(store.get().tagFilter, null);
  // "d" gave way before it listed anything.
  assert.deepEqual(core.of("list_assets").map((args) => args.query), ["de", "de", ""]);
});

test("a card's tag edit is refused while one for the same item is on its way or a library action runs", async () => {
  const core = fakeCore({ get_library_status: READY, list_assets: [item("a", { tags: ["Work"] })], list_pending_recordings: [], edit_asset_tag: ["Work", "Trip"] });
  const store = createLibraryStore();
  await store.actions.load();
  const card = store.get().result?.items[0] as AssetDto;
  const first = store.actions.editTag(card, { kind: "add", tag: "Trip" });
  assert.equal(await store.actions.editTag(card, { kind: "add", tag: "Trip" }), "busy");
  assert.equal(await first, null);
  assert.deepEqual(store.get().result?.items[0].tags, ["Work", "Trip"]);
  store.actions.setLibraryBusy(true);
  assert.equal(await store.actions.editTag(card, { kind: "remove", tag: "Work" }), "busy");
  assert.equal(core.of("edit_asset_tag").length, 1);
  await settle();
});
