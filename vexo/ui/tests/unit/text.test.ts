import { test } from "node:test";
import assert from "node:assert/strict";
import { fillPlaceholders, formatText, translate, translateWith } from "../../src/i18n";
import { pageLanguage, SUPPORTED_LANGUAGES } from "../../src/language";
import { allTranslationTables } from "./all-tables";

const TRANSLATIONS = await allTranslationTables();

test("placeholders take the values left to right; missing values leave the placeholder", () => {
  const cases: Array<[string, unknown[], string]> = [
    ["%d of %d", [2.9], "2 of %d"],
    ["%d of %d", [2.9, "7.99"], "2 of 7"],
    ["%d", [-2.9], "-2"],
    ["%d", [-0.4], "0"],
    ["%d", ["abc"], "NaN"],
    ["Send to %@", ["Model Studio"], "Send to Model Studio"],
    ["%@ and %@", [1.5, true], "1.5 and true"],
    ["%@: %d", ["a"], "a: %d"],
    ["Checking video… %d%", [42], "Checking video… 42%"],
    ["%d%%@", [1, "x"], "1%x"],
    ["no placeholders", [1, 2], "no placeholders"],
    ["%s and % d stay", ["x"], "%s and % d stay"],
    ["%@", ["%d"], "%d"],
  ];
  for (const [text, values, expected] of cases) {
    assert.equal(fillPlaceholders(text, values as never[]), expected, `${text} ${JSON.stringify(values)}`);
  }
});

test("a key the table lacks shows in English; prototype names are not entries", () => {
  const table = { Library: "Bibliothèque" };
  assert.equal(translateWith(table, "Library"), "Bibliothèque");
  assert.equal(translateWith(table, "library"), "library");
  for (const key of ["constructor", "toString", "__proto__", "hasOwnProperty"]) assert.equal(translateWith(table, key), key);
});

test("translate and formatText follow the page language", () => {
  const before = pageLanguage.get();
  try {
    pageLanguage.set("fr");
    assert.equal(translate("Library"), "Bibliothèque");
    assert.equal(formatText("%d captures", 3), "3 captures");
    assert.equal(formatText("Imported %d files; %d could not be imported.", 4, 1), "4 fichiers importés ; 1 n’ont pas pu être importés.");
    // A core sentence that carries a file name is no key and shows as it came.
    assert.equal(translate("Could not validate the selected file: /tmp/a.png"), "Could not validate the selected file: /tmp/a.png");
    pageLanguage.set("en");
    assert.equal(translate("Restore (N)"), "Restore ({n})");
    assert.equal(translate("Library"), "Library");
  } finally {
    pageLanguage.set(before);
  }
});

test("every table exists, and every translation keeps its key's %@ and %d in order", () => {
  assert.deepEqual(Object.keys(TRANSLATIONS).sort(), [...SUPPORTED_LANGUAGES].sort());
  const placeholders = (text: string) => text.match(/%[@d]/g) ?? [];
  for (const language of SUPPORTED_LANGUAGES) {
    for (const [key, text] of Object.entries(TRANSLATIONS[language])) {
      assert.deepEqual(placeholders(text), placeholders(key), `${language}: ${key}`);
    }
  }
});
