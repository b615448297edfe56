// The Shortcuts and Text Recognition panels. The Shortcuts tab is its own module; the Text
// Recognition module takes its place here, and until then it draws an empty panel. The text
// recognition settings are loaded through `loadOcrSettings` on the first visit to their tab and
// kept by the Settings view (see kept-load).
import type { KeptLoad } from "./kept-load";

export { ShortcutsTab } from "./ShortcutsTab";

export const loadOcrSettings: (() => Promise<unknown>) | null = null;

export function OcrTab(_props: { settings: KeptLoad<unknown> }) {
  return <div class="settings-tab" data-tab="ocr" />;
}
