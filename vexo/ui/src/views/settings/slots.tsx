// The Shortcuts and Text Recognition panels, each its own module. The text recognition settings are
// loaded through `loadOcrSettings` on the first visit to their tab and kept by the Settings view (see
// kept-load).
export { ShortcutsTab } from "./ShortcutsTab";
export { loadOcrSettings, OcrTab } from "./OcrTab";
