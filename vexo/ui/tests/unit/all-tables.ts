// Every language's table, loaded the way the page loads one; once loaded, translate() can show any.
import { SUPPORTED_LANGUAGES, type Language } from "../../src/language";
import { loadTranslationTable, type TranslationTable } from "../../src/translations";

export async function allTranslationTables(): Promise<Record<Language, TranslationTable>> {
  const tables = await Promise.all(SUPPORTED_LANGUAGES.map(async (language) => [language, await loadTranslationTable(language)] as const));
  return Object.fromEntries(tables) as Record<Language, TranslationTable>;
}
