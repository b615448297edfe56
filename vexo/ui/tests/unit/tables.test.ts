import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { ALL_KEYS, KEY_GROUPS } from "../../src/translations/keys";
import { allTranslationTables } from "./all-tables";
import { SUPPORTED_LANGUAGES } from "../../src/language";
import { translate } from "../../src/i18n";
import { pageLanguage } from "../../src/language";
import { fillCount } from "../../src/views/library/model";

const TRANSLATIONS = await allTranslationTables();

const OTHERS = SUPPORTED_LANGUAGES.filter((language) => language !== "en");
const COUNT_KEYS: Record<string, string> = { "Restore (N)": "Restore ({n})", "Delete Permanently (N)": "Delete Permanently ({n})" };

test("the key list has no duplicates across its groups", () => {
  assert.equal(new Set(ALL_KEYS).size, ALL_KEYS.length);
  assert.equal(ALL_KEYS.length, Object.values(KEY_GROUPS).reduce((sum, group) => sum + group.length, 0));
});

test("each of the seven tables has a non-empty text for every key and nothing else", () => {
  for (const language of OTHERS) {
    const table = TRANSLATIONS[language];
    const missing = ALL_KEYS.filter((key) => !Object.prototype.hasOwnProperty.call(table, key) || table[key].trim() === "");
    const extra = Object.keys(table).filter((key) => !ALL_KEYS.includes(key));
    assert.deepEqual(missing, [], `${language} lacks texts`);
    assert.deepEqual(extra, [], `${language} has texts for no key`);
  }
});

test("the English table only spells out the two count keys", () => {
  assert.deepEqual(TRANSLATIONS.en, COUNT_KEYS);
});

test("translations keep %@, %d and {n} in number and order", () => {
  const marks = (text: string) => text.match(/%[@d]|\{n\}/g) ?? [];
  for (const language of OTHERS) {
    for (const key of ALL_KEYS) {
      const expected = marks(COUNT_KEYS[key] ?? key);
      assert.deepEqual(marks(TRANSLATIONS[language][key]), expected, `${language}: ${key}`);
    }
  }
});

test("the fixed rows read as agreed", () => {
  const rows: Record<string, string[]> = {
    "Restore (N)": ["恢复 ({n})", "還原 ({n})", "復元 ({n})", "Wiederherstellen ({n})", "복원 ({n})", "Restaurer ({n})", "Восстановить ({n})"],
    "Selected {n}": ["已选 {n} 项", "已選 {n} 項", "{n} 件選択中", "{n} ausgewählt", "{n}개 선택됨", "{n} sélectionné(s)", "Выбрано {n}"],
    "or press  %@": ["或按  %@", "或按  %@", "または  %@ を押す", "oder drücke  %@", "또는  %@ 누르기", "ou appuyez sur  %@", "или нажмите  %@"],
    Library: ["素材库", "素材庫", "ライブラリ", "Bibliothek", "라이브러리", "Bibliothèque", "Библиотека"],
  };
  const order = ["zh-Hans", "zh-Hant", "ja", "de", "ko", "fr", "ru"] as const;
  for (const [key, texts] of Object.entries(rows)) {
    order.forEach((language, index) => assert.equal(TRANSLATIONS[language][key], texts[index], `${language}: ${key}`));
  }
});

test("the count replaces only the first {n}, after translation", () => {
  const before = pageLanguage.get();
  try {
    pageLanguage.set("en");
    assert.equal(fillCount("Restore (N)", 3), "Restore (3)");
    assert.equal(fillCount("Selected {n}", 12), "Selected 12");
    pageLanguage.set("ja");
    assert.equal(fillCount("Selected {n}", 2), "2 件選択中");
    assert.equal(fillCount("{n} and {n}", 1), "1 and {n}");
  } finally {
    pageLanguage.set(before);
  }
});

// Every literal text the views hand to the translation functions must be a key, or it would
// silently stay English in every language.
test("every text literal the views translate is a key of the tables", () => {
  const files: string[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (/\.tsx?$/.test(name) && !path.includes("translations")) files.push(path);
    }
  };
  walk(join(process.cwd(), "src"));
  const pattern = /\b(?:translate|formatText|fillCount|showError|showNotice|countLabel)\(\s*"((?:[^"\\]|\\.)*)"|\blabel: "((?:[^"\\]|\\.)*)"|\[\s*"(?:all|image|video|gif)",\s*"([^"]+)"/g;
  const unknown: string[] = [];
  let seen = 0;
  for (const file of files) {
    const source = readFileSync(file, "utf8");
    for (const match of source.matchAll(pattern)) {
      const text = JSON.parse(`"${match[1] ?? match[2] ?? match[3]}"`) as string;
      seen++;
      if (!ALL_KEYS.includes(text)) unknown.push(`${file}: ${text}`);
    }
  }
  assert.ok(seen > 100, `only ${seen} texts found; the pattern no longer matches the views`);
  assert.deepEqual(unknown, []);
  void translate;
});

test("one register and no English leftovers: German says du throughout, no table keeps Releases", () => {
  const formal = Object.entries(TRANSLATIONS.de).filter(([, text]) => /(?<!^|[.;:!?] )\b(Sie|Ihr|Ihre|Ihnen|Ihren|Ihrem|Ihrer)\b/.test(text) || /\b\w+en Sie\b/.test(text));
  assert.deepEqual(formal, []);
  for (const language of OTHERS) {
    assert.deepEqual(Object.entries(TRANSLATIONS[language]).filter(([, text]) => /Releases/.test(text)), [], language);
  }
});

test("two sentences join with a space, in Chinese and Japanese without one", async () => {
  const { sentences } = await import("../../src/i18n");
  const cases: Array<[Parameters<typeof pageLanguage.set>[0], string]> = [["en", "A. B."], ["de", "A. B."], ["ja", "A.B."], ["zh-Hans", "A.B."], ["zh-Hant", "A.B."], ["ko", "A. B."]];
  try {
    for (const [language, expected] of cases) {
      pageLanguage.set(language);
      assert.equal(sentences("A.", "B."), expected, language);
    }
  } finally {
    pageLanguage.set("en");
  }
});
