// The General tab: the interface language, start at login and the library's location. Its loads
// start when the tab is shown; its listeners (library changes, window focus) live as long as it.
import { useEffect, useMemo } from "preact/hooks";
import { events } from "../../ipc";
import { translate } from "../../i18n";
import { LANGUAGE_NAMES, SUPPORTED_LANGUAGES, pageLanguage, type Language } from "../../language";
import { ChoiceSelect } from "../../components/ChoiceSelect";
import { createGeneralStore, LIBRARY_ACTIONS, locationBadge, locationButtons, locationLine, startupSwitchOn, type GeneralStore, type GeneralState } from "./general-store";
import { Row, Section, Switch, useStoreState } from "./parts";
import { listen } from "../../components/listen";

const LANGUAGE_OPTIONS = SUPPORTED_LANGUAGES.map((code) => ({ value: code, label: LANGUAGE_NAMES[code] }));

function startupCaption(s: GeneralState): string {
  if (s.startup && !s.startup.supported) return translate("Startup is unavailable for this installation.");
  if (s.startup?.requiresApproval) return translate("Not active. Allow Vexo in your system's startup settings.");
  return translate("Start in the background without opening the library.");
}

function LanguageRow({ store, state }: { store: GeneralStore; state: GeneralState }) {
  return (
    <Row
      title={translate("Language")}
      caption={translate("Changes apply to every Vexo window.")}
      error={state.languageFailed ? translate("Could not save the language preference.") : null}
    >
      <ChoiceSelect<Language>
        value={pageLanguage.get()}
        options={LANGUAGE_OPTIONS}
        label={translate("Language")}
        menuMinWidth={220}
        disabled={state.languageSaving}
        className="settings-language"
        onChange={(code) => void store.actions.chooseLanguage(code)}
      />
    </Row>
  );
}

function StartupRow({ store, state }: { store: GeneralStore; state: GeneralState }) {
  const { startup, startupLoading, startupChanging, startupError } = state;
  return (
    <Row title={translate("Start at login")} caption={startupCaption(state)} error={startupError ? translate(startupError) : null}>
      {startup?.requiresApproval ? (
        <button type="button" class="vexo-button vexo-button--secondary" disabled={startupChanging} onClick={() => void store.actions.openSystemStartupSettings()}>
          {translate("Open System Settings")}
        </button>
      ) : null}
      {startup ? (
        <Switch
          on={startupSwitchOn(startup)}
          label={translate("Start at login")}
          disabled={startupLoading || startupChanging || !startup.supported}
          onToggle={() => void store.actions.toggleStartup()}
        />
      ) : startupError ? (
        <button type="button" class="vexo-button vexo-button--secondary" onClick={() => void store.actions.loadStartup()}>
          {translate("Retry")}
        </button>
      ) : (
        <Switch on={false} label={translate("Start at login")} disabled onToggle={() => undefined} />
      )}
    </Row>
  );
}

function LocationRow({ store, state }: { store: GeneralStore; state: GeneralState }) {
  const badge = locationBadge(state);
  const line = locationLine(state);
  const text = line.key ? translate(line.text) : line.text;
  return (
    <Row
      wide
      title={translate("Library Location")}
      badge={badge ? translate(badge) : null}
      caption={
        <span class="settings-location" title={text}>
          {text}
        </span>
      }
      error={state.actionError ? translate(state.actionError) : null}
    >
      {locationButtons(state).map((id) =>
        id === "reload" ? (
          <button key={id} type="button" class="vexo-button vexo-button--secondary" disabled={state.actionBusy} onClick={() => void store.actions.loadStatus(true)}>
            {translate("Retry")}
          </button>
        ) : (
          <button key={id} type="button" class="vexo-button vexo-button--secondary" disabled={state.actionBusy} onClick={() => void store.actions.runLibraryAction(id)}>
            {translate(LIBRARY_ACTIONS[id].label)}
          </button>
        ),
      )}
    </Row>
  );
}

export function GeneralTab() {
  const store = useMemo(() => createGeneralStore(), []);
  const state = useStoreState(store);

  useEffect(() => {
    const { actions } = store;
    void actions.loadStatus();
    void actions.loadStartup();
    let alive = true;
    let stopLibrary: (() => void) | undefined;
    events
      .libraryChanged(() => void actions.loadStatus())
      .then((stop) => (alive ? (stopLibrary = stop) : stop()))
      .catch(() => undefined);
    // The user may have changed start at login in the desktop's own tool meanwhile.
    const onFocus = () => void actions.loadStartup();
    const stopFocus = listen(window, { focus: onFocus });
    return () => {
      alive = false;
      stopLibrary?.();
      stopFocus();
      actions.dispose();
    };
  }, [store]);

  return (
    <div class="settings-tab" data-tab="general">
      <Section>
        <LanguageRow store={store} state={state} />
        <StartupRow store={store} state={state} />
        <LocationRow store={store} state={state} />
      </Section>
    </div>
  );
}
