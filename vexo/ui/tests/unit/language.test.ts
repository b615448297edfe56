import { test } from "node:test";
import assert from "node:assert/strict";
import { createLanguageStore, createLanguageSwitch, normalizeLanguage, pageLanguage, syncPageLanguage, type Language } from "../../src/language";
import { switchPageLanguage, translate } from "../../src/i18n";
import { loadedTranslationTable, loadTranslationTable } from "../../src/translations";

test("a browser or desktop locale maps onto one of the eight languages", () => {
  const cases: Array<[string | undefined, Language]> = [
    ["zh-TW", "zh-Hant"],
    ["zh_Hans_SG", "zh-Hans"],
    ["zh", "zh-Hans"],
    ["zh-HK", "zh-Hant"],
    ["zh-Hant-CN", "zh-Hant"],
    ["zh-Hans-TW", "zh-Hans"],
    ["zh-CN", "zh-Hans"],
    ["ZH_mo", "zh-Hant"],
    ["pt-BR", "en"],
    ["de-AT", "de"],
    ["EN-us", "en"],
    ["ja", "ja"],
    ["ko_KR.UTF-8", "ko"],
    ["english", "en"],
    ["fr-CA", "fr"],
    ["ru", "ru"],
    ["zhx", "en"],
    ["", "en"],
    [undefined, "en"],
  ];
  for (const [locale, expected] of cases) assert.equal(normalizeLanguage(locale), expected, String(locale));
});

test("the language store tells its subscribers of changes only, and sets the document's language", () => {
  const root = { lang: "" };
  const store = createLanguageStore("en", root);
  assert.equal(root.lang, "en");
  const seen: string[] = [];
  const unsubscribe = store.subscribe((code) => seen.push(code));
  store.set("en");
  store.set("ja");
  store.set("ja");
  unsubscribe();
  store.set("de");
  assert.deepEqual(seen, ["ja"]);
  assert.equal(root.lang, "de");
  assert.equal(store.get(), "de");
});

// A fake core: answers by command, optionally held until the test releases them.
function fakeCore(answers: Record<string, () => Promise<unknown>>) {
  let handler: ((payload: unknown) => void) | undefined;
  const calls: string[] = [];
  return {
    calls,
    emit: (payload: unknown) => handler?.(payload),
    source: {
      invoke: (command: string) => {
        calls.push(command);
        return answers[command]?.() ?? Promise.reject("unknown command");
      },
      listen: async (_event: string, h: (payload: unknown) => void) => {
        handler = h;
        return () => {};
      },
    },
  };
}

function deferred() {
  let resolve!: (value: unknown) => void;
  const promise = new Promise<unknown>((r) => (resolve = r));
  return { promise, resolve };
}

test("the saved preference, then the desktop locale, decide; failures and unknown codes keep the language", async () => {
  const ok = (value: unknown) => () => Promise.resolve(value);
  const fail = () => Promise.reject("refused");
  const cases: Array<[string, Record<string, () => Promise<unknown>>, Language, string[]]> = [
    ["saved preference wins", { get_language: ok("ko"), get_locale: ok("ja") }, "ko", ["get_language"]],
    ["empty preference falls to the locale", { get_language: ok(""), get_locale: ok("ja") }, "ja", ["get_language", "get_locale"]],
    ["failed preference falls to the locale", { get_language: fail, get_locale: ok("fr") }, "fr", ["get_language", "get_locale"]],
    ["unknown codes keep the browser's", { get_language: ok("pt"), get_locale: ok("zh-hans") }, "de", ["get_language", "get_locale"]],
    ["both failing keep the browser's", { get_language: fail, get_locale: fail }, "de", ["get_language", "get_locale"]],
    ["a non-text answer keeps the browser's", { get_language: ok(null), get_locale: ok(7) }, "de", ["get_language", "get_locale"]],
  ];
  for (const [name, answers, expected, calls] of cases) {
    const core = fakeCore(answers);
    const store = createLanguageStore("de");
    await syncPageLanguage(store, core.source);
    assert.equal(store.get(), expected, name);
    assert.deepEqual(core.calls, calls, name);
  }
});

test("a language-changed event wins over answers that arrive after it, and keeps applying later", async () => {
  const saved = deferred();
  const core = fakeCore({ get_language: () => saved.promise, get_locale: () => Promise.resolve("ja") });
  const store = createLanguageStore("en");
  const sync = syncPageLanguage(store, core.source);
  core.emit("fr");
  saved.resolve("de");
  await sync;
  assert.equal(store.get(), "fr");
  assert.deepEqual(core.calls, ["get_language"]);
  core.emit("xx");
  core.emit(null);
  assert.equal(store.get(), "fr");
  core.emit("ru");
  assert.equal(store.get(), "ru");
});

test("an event during the locale request wins over the locale", async () => {
  const locale = deferred();
  const core = fakeCore({ get_language: () => Promise.resolve(""), get_locale: () => locale.promise });
  const store = createLanguageStore("en");
  const sync = syncPageLanguage(store, core.source);
  await new Promise((r) => setImmediate(r));
  core.emit("ko");
  locale.resolve("ja");
  await sync;
  assert.equal(store.get(), "ko");
});

test("a failed subscription still lets the preference apply", async () => {
  const store = createLanguageStore("en");
  await syncPageLanguage(store, {
    invoke: async (command) => (command === "get_language" ? "ja" : ""),
    listen: () => Promise.reject("no bridge"),
  });
  assert.equal(store.get(), "ja");
});

// Table loads the test finishes by hand, in any order, each one a success or a failure.
function heldLoads() {
  const held = new Map<Language, { resolve: () => void; reject: (error: unknown) => void }>();
  const load = (code: Language) => new Promise<void>((resolve, reject) => held.set(code, { resolve, reject }));
  return { load, held };
}

test("a language change waits for its table; the latest request wins; a failed load keeps the language", async () => {
  const store = createLanguageStore("en");
  const seen: Language[] = [];
  store.subscribe((code) => seen.push(code));
  const reports: string[] = [];
  const { load, held } = heldLoads();
  const change = createLanguageSwitch(store, load, (code, error) => reports.push(`${code}: ${error}`));

  const toGerman = change("de");
  await new Promise((r) => setImmediate(r));
  assert.equal(store.get(), "en", "nothing changes before the table is in");
  held.get("de")!.resolve();
  assert.equal(await toGerman, true);
  assert.equal(store.get(), "de");

  // A slow table overtaken by a later request never lands, even when it arrives last.
  const toJapanese = change("ja");
  const toFrench = change("fr");
  held.get("fr")!.resolve();
  assert.equal(await toFrench, true);
  held.get("ja")!.resolve();
  assert.equal(await toJapanese, false);
  assert.equal(store.get(), "fr");

  const toRussian = change("ru");
  held.get("ru")!.reject("chunk missing");
  assert.equal(await toRussian, false);
  assert.equal(store.get(), "fr");
  assert.deepEqual(reports, ["ru: chunk missing"]);
  assert.deepEqual(seen, ["de", "fr"]);
});

test("the start-up sync changes language through the switch: an event overtakes a preference whose table is loading", async () => {
  const core = fakeCore({ get_language: () => Promise.resolve("ko"), get_locale: () => Promise.resolve("") });
  const store = createLanguageStore("en");
  const { load, held } = heldLoads();
  const sync = syncPageLanguage(store, core.source, createLanguageSwitch(store, load, () => {}));
  while (!held.has("ko")) await new Promise((r) => setImmediate(r));
  core.emit("de");
  held.get("de")!.resolve();
  held.get("ko")!.resolve();
  await sync;
  await new Promise((r) => setImmediate(r));
  assert.equal(store.get(), "de");
});

test("the page's tables load on demand, once, and translate() shows a language once the page switches to it", async () => {
  assert.equal(loadedTranslationTable("en")?.["Restore (N)"], "Restore ({n})");
  assert.equal(loadedTranslationTable("ko"), undefined, "no table before it is asked for");
  const [first, second] = await Promise.all([loadTranslationTable("ko"), loadTranslationTable("ko")]);
  assert.equal(first, second);
  const before = pageLanguage.get();
  try {
    assert.equal(await switchPageLanguage("ko"), true);
    assert.equal(translate("Library"), "라이브러리");
  } finally {
    pageLanguage.set(before);
  }
});
