// The translation tables: English text (the key) to the text shown in each language. A key missing
// from a table shows in English; the English table holds only keys whose display differs from them.
import type { Language } from "../language";
import type { TranslationTable } from "./table";
import { de } from "./de";
import { fr } from "./fr";
import { ja } from "./ja";
import { ko } from "./ko";
import { ru } from "./ru";
import { zhHans } from "./zh-Hans";
import { zhHant } from "./zh-Hant";

export type { TranslationTable };

const en: TranslationTable = {
  "Restore (N)": "Restore ({n})",
  "Delete Permanently (N)": "Delete Permanently ({n})",
};

export const TRANSLATIONS: Readonly<Record<Language, TranslationTable>> = {
  en,
  "zh-Hans": zhHans,
  "zh-Hant": zhHant,
  ja,
  de,
  ko,
  fr,
  ru,
};
