// The page's interface language: the eight supported codes, the mapping of a browser or desktop
// locale onto them, the current language with its subscribers, and the start-up sync with the core.

export const SUPPORTED_LANGUAGES = ["en", "zh-Hans", "zh-Hant", "ja", "de", "ko", "fr", "ru"] as const;
export type Language = (typeof SUPPORTED_LANGUAGES)[number];

// Shown untranslated, each in its own language.
export const LANGUAGE_NAMES: Readonly<Record<Language, string>> = {
  en: "English",
  "zh-Hans": "简体中文",
  "zh-Hant": "繁體中文",
  ja: "日本語",
  de: "Deutsch",
  ko: "한국어",
  fr: "Français",
  ru: "Русский",
};

export function isSupportedLanguage(value: unknown): value is Language {
  return typeof value === "string" && (SUPPORTED_LANGUAGES as readonly string[]).includes(value);
}

export function normalizeLanguage(locale: string | null | undefined): Language {
  const tags = (locale || "en").toLowerCase().replace(/_/g, "-").split("-");
  if (tags[0] === "zh") {
    const rest = tags.slice(1);
    if (rest.includes("hant")) return "zh-Hant";
    if (rest.includes("hans")) return "zh-Hans";
    if (rest.some((tag) => tag === "tw" || tag === "hk" || tag === "mo")) return "zh-Hant";
    return "zh-Hans";
  }
  return isSupportedLanguage(tags[0]) ? tags[0] : "en";
}

export interface LanguageStore {
  get(): Language;
  set(code: Language): void;
  subscribe(callback: (code: Language) => void): () => void;
}

export function createLanguageStore(initial: Language, root?: { lang: string }): LanguageStore {
  let current = initial;
  if (root) root.lang = initial;
  const subscribers = new Set<(code: Language) => void>();
  return {
    get: () => current,
    set(code) {
      if (code === current) return;
      current = code;
      if (root) root.lang = code;
      for (const callback of [...subscribers]) callback(code);
    },
    subscribe(callback) {
      subscribers.add(callback);
      return () => subscribers.delete(callback);
    },
  };
}

const browserLanguage = typeof navigator === "undefined" ? undefined : navigator.language;

export const pageLanguage: LanguageStore = createLanguageStore(
  normalizeLanguage(browserLanguage),
  typeof document === "undefined" ? undefined : document.documentElement,
);

// Sets the store to a language once what it needs (its translation table) has loaded, so the page
// never draws in a language it cannot show. The latest request wins: one still loading when another
// comes is dropped. A failed load is reported and leaves the store as it is.
export type LanguageSwitch = (code: Language) => Promise<boolean>;

export function createLanguageSwitch(
  store: LanguageStore,
  load: (code: Language) => Promise<unknown>,
  report: (code: Language, error: unknown) => void,
): LanguageSwitch {
  let latest = 0;
  return async (code) => {
    const request = ++latest;
    try {
      await load(code);
    } catch (error) {
      report(code, error);
      return false;
    }
    if (request !== latest) return false;
    store.set(code);
    return true;
  };
}

export interface LanguageSource {
  invoke(command: string): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<unknown>;
}

// Precedence: a "language-changed" event, then the saved preference, then the desktop locale as the
// core maps it; the browser's language stays when none of them names a supported code. The event
// subscription is never removed.
export async function syncPageLanguage(
  store: LanguageStore,
  source: LanguageSource,
  change: LanguageSwitch = async (code) => (store.set(code), true),
): Promise<void> {
  let answeredByEvent = false;
  try {
    await source.listen("language-changed", (payload) => {
      if (!isSupportedLanguage(payload)) return;
      answeredByEvent = true;
      void change(payload);
    });
  } catch {
    // Without events the saved preference and the locale still apply.
  }
  const saved = await source.invoke("get_language").catch(() => "");
  if (answeredByEvent) return;
  if (isSupportedLanguage(saved)) {
    await change(saved);
    return;
  }
  const locale = await source.invoke("get_locale").catch(() => "");
  if (!answeredByEvent && isSupportedLanguage(locale)) await change(locale);
}
