// The Shortcuts and Text Recognition panels. The Shortcuts panel's own module takes its place; until
// then it draws an empty panel. The text recognition settings are loaded through `loadOcrSettings`
// on the first visit to their tab and kept by the Settings view (see kept-load).
export { loadOcrSettings, OcrTab } from "./OcrTab";

export function ShortcutsTab() {
  return <div class="settings-tab" data-tab="shortcuts" />;
}
