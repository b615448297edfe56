// Translation of the page's English texts into the current language, with "%@" and "%d" filled in.
import { createLanguageSwitch, pageLanguage, type Language } from "./language";
import { ENGLISH, loadTranslationTable, loadedTranslationTable, type TranslationTable } from "./translations";

export type FormatValue = string | number | boolean | null | undefined;

// Own entries only: a key such as "constructor" must not reach the object's prototype.
export function translateWith(table: TranslationTable, key: string): string {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : key;
}

// Each "%@" (the value as text) or "%d" (the value as a number truncated toward zero) takes the
// next value, left to right; placeholders without a value stay as they are.
export function fillPlaceholders(text: string, values: readonly FormatValue[]): string {
  let next = 0;
  return text.replace(/%[@d]/g, (placeholder) => {
    if (next >= values.length) return placeholder;
    const value = values[next++];
    return placeholder === "%@" ? String(value) : String(Math.trunc(Number(value)));
  });
}

// The page's language always has its table loaded (see switchPageLanguage); English is the floor.
export function translate(key: string): string {
  return translateWith(loadedTranslationTable(pageLanguage.get()) ?? ENGLISH, key);
}

let reportTableFailure: (text: string) => void = () => {};

// Where a table that failed to load is reported (the page's error report, set at start).
export function setTranslationFailureReport(report: (text: string) => void): void {
  reportTableFailure = report;
}

export function describeTableFailure(code: Language, error: unknown): string {
  return `translation table ${code} failed to load: ${error instanceof Error ? error.message : String(error)}`;
}

// A table fetched ahead of a change that needs it (a choice that is saved only if it can be shown).
export function loadLanguageTable(code: Language): Promise<TranslationTable> {
  return loadTranslationTable(code).catch((error: unknown) => {
    reportTableFailure(describeTableFailure(code, error));
    throw error;
  });
}

// Every language change of the page goes through here: the store follows once the table is in.
export const switchPageLanguage = createLanguageSwitch(pageLanguage, loadTranslationTable, (code, error) =>
  reportTableFailure(describeTableFailure(code, error)),
);

export function formatText(key: string, ...values: FormatValue[]): string {
  return fillPlaceholders(translate(key), values);
}

// Two translated sentences as one text: Chinese and Japanese write them on without a space.
export function sentences(...texts: string[]): string {
  const language = pageLanguage.get();
  const cjk = language === "ja" || language === "zh-Hans" || language === "zh-Hant";
  return texts.filter(Boolean).join(cjk ? "" : " ");
}
