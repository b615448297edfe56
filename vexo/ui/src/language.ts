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

export interface LanguageSource {
  invoke(command: string): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<unknown>;
}

// Precedence: a "language-changed" event, then the saved preference, then the desktop locale as the
// core maps it; the browser's language stays when none of them names a supported code. The event
// subscription is never removed.
export async function syncPageLanguage(store: LanguageStore, source: LanguageSource): Promise<void> {
  let answeredByEvent = false;
  try {
    await source.listen("language-changed", (payload) => {
      if (!isSupportedLanguage(payload)) return;
      answeredByEvent = true;
      store.set(payload);
    });
  } catch {
    // Without events the saved preference and the locale still apply.
  }
  const saved = await source.invoke("get_language").catch(() => "");
  if (answeredByEvent) return;
  if (isSupportedLanguage(saved)) {
    store.set(saved);
    return;
  }
  const locale = await source.invoke("get_locale").catch(() => "");
  if (!answeredByEvent && isSupportedLanguage(locale)) store.set(locale);
}
