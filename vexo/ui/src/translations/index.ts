// The translation tables: English text (the key) to the text shown in each language. A key missing
// from a table shows in English; the English table holds only keys whose display differs from them.
import type { Language } from "../language";
import type { TranslationTable } from "./table";

export type { TranslationTable };

export const ENGLISH: TranslationTable = {
  "Restore (N)": "Restore ({n})",
  "Delete Permanently (N)": "Delete Permanently ({n})",
};

// Each other table is a chunk of its own, fetched only by a page shown in that language: together
// they are most of the page's script, which every window would otherwise parse at start.
const FETCH: Readonly<Record<Exclude<Language, "en">, () => Promise<TranslationTable>>> = {
  "zh-Hans": () => import("./zh-Hans").then((module) => module.zhHans),
  "zh-Hant": () => import("./zh-Hant").then((module) => module.zhHant),
  ja: () => import("./ja").then((module) => module.ja),
  de: () => import("./de").then((module) => module.de),
  ko: () => import("./ko").then((module) => module.ko),
  fr: () => import("./fr").then((module) => module.fr),
  ru: () => import("./ru").then((module) => module.ru),
};

const loaded: Partial<Record<Language, TranslationTable>> = { en: ENGLISH };
const loading = new Map<Language, Promise<TranslationTable>>();

export function loadedTranslationTable(language: Language): TranslationTable | undefined {
  return loaded[language];
}

// One fetch per language however many callers wait for it; a failed fetch is tried again on the
// next call.
export function loadTranslationTable(language: Language): Promise<TranslationTable> {
  const table = loaded[language];
  if (table) return Promise.resolve(table);
  let pending = loading.get(language);
  if (!pending) {
    pending = FETCH[language as Exclude<Language, "en">]()
      .then((fetched) => (loaded[language] = fetched))
      .finally(() => loading.delete(language));
    loading.set(language, pending);
  }
  return pending;
}
