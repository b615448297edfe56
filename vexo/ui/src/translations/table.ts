// One language's texts: the English text (the key) to the text shown.
export type TranslationTable = Readonly<Record<string, string>>;
