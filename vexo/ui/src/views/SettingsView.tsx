// The Settings section of the library window, loaded only when Settings is first opened: a strip
// of four tabs and the selected tab's panel. Only that panel exists, so a tab loads its data anew
// each time it is shown; the text recognition settings are the one thing the view keeps.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { translate } from "../i18n";
import { SETTINGS_TABS, tabForKey, type SettingsTab } from "./settings/tabs";
import { createKeptLoad } from "./settings/kept-load";
import type { UpdateController } from "./settings/update-controller";
import { GeneralTab } from "./settings/GeneralTab";
import { AboutTab } from "./settings/AboutTab";
import { loadOcrSettings, OcrTab, ShortcutsTab } from "./settings/slots";
import "./settings/Settings.css";

export default function SettingsView({ updater }: { updater: UpdateController }) {
  const [tab, setTab] = useState<SettingsTab>("general");
  const ocrSettings = useMemo(() => createKeptLoad(loadOcrSettings), []);
  const tabRefs = useRef<Array<HTMLButtonElement | null>>([]);

  useEffect(() => {
    if (tab === "ocr") ocrSettings.visit();
  }, [tab]);
  useEffect(() => () => ocrSettings.dispose(), []);

  const onKey = (event: KeyboardEvent, index: number) => {
    const target = tabForKey(event.key, index, SETTINGS_TABS.length);
    if (target === null) return;
    event.preventDefault();
    setTab(SETTINGS_TABS[target].id);
    tabRefs.current[target]?.focus();
  };

  return (
    <div data-view="settings" class="settings-view">
      <div class="settings-column">
        <div class="settings-tabs" role="tablist" aria-label={translate("Settings")}>
          {SETTINGS_TABS.map((entry, index) => (
            <button
              key={entry.id}
              ref={(element) => {
                tabRefs.current[index] = element;
              }}
              type="button"
              role="tab"
              id={`settings-tab-${entry.id}`}
              aria-controls={`settings-panel-${entry.id}`}
              aria-selected={entry.id === tab}
              tabIndex={entry.id === tab ? 0 : -1}
              class={"settings-tabs__tab" + (entry.id === tab ? " is-selected" : "")}
              data-label={translate(entry.label)}
              onClick={() => setTab(entry.id)}
              onKeyDown={(event) => onKey(event, index)}
            >
              {translate(entry.label)}
            </button>
          ))}
        </div>
        <div class="settings-panel" role="tabpanel" id={`settings-panel-${tab}`} aria-labelledby={`settings-tab-${tab}`}>
          {tab === "general" ? (
            <GeneralTab />
          ) : tab === "shortcuts" ? (
            <ShortcutsTab />
          ) : tab === "ocr" ? (
            <OcrTab settings={ocrSettings} />
          ) : (
            <AboutTab updater={updater} />
          )}
        </div>
      </div>
    </div>
  );
}
