import { test } from "node:test";
import assert from "node:assert/strict";
import { createLanguageStore, normalizeLanguage, syncPageLanguage, type Language } from "../../src/language";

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
