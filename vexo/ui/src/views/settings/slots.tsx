// The Shortcuts and Text Recognition panels. Their own modules take these places; until then each
// draws an empty panel. The text recognition settings are loaded through `loadOcrSettings` on the
// first visit to their tab and kept by the Settings view (see kept-load).
import type { KeptLoad } from "./kept-load";

export { ShortcutsTab } from "./ShortcutsTab";

export const loadOcrSettings: (() => Promise<unknown>) | null = null;

export function OcrTab(_props: { settings: KeptLoad<unknown> }) {
  return <div class="settings-tab" data-tab="ocr" />;
}
