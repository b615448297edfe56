// Translation of the page's English texts into the current language, with "%@" and "%d" filled in.
import { pageLanguage } from "./language";
import { TRANSLATIONS, type TranslationTable } from "./translations";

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

export function translate(key: string): string {
  return translateWith(TRANSLATIONS[pageLanguage.get()], key);
}

export function formatText(key: string, ...values: FormatValue[]): string {
  return fillPlaceholders(translate(key), values);
}

// Two translated sentences as one text: Chinese and Japanese write them on without a space.
export function sentences(...texts: string[]): string {
  const language = pageLanguage.get();
  const cjk = language === "ja" || language === "zh-Hans" || language === "zh-Hant";
  return texts.filter(Boolean).join(cjk ? "" : " ");
}
