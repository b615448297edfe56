// The Shortcuts tab: the six global shortcuts with their chord recorders (or the launcher lines
// where the desktop owns the keys), the desktop portal panel on such desktops, and the reference
// of the in-app keyboard shortcuts.
import { useEffect, useMemo, useRef } from "preact/hooks";
import { formatText, sentences, translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { useStoreState } from "./parts";
import "./Shortcuts.css";
import {
  actionInfo,
  groupsOf,
  IN_APP_SHORTCUTS,
  PORTAL_BINDINGS,
  PORTAL_STATUS_LINES,
  portalButtons,
  recorderWidth,
  referenceCaps,
  type ShortcutEntry,
} from "./shortcut-model";
import { createPortalStore, createShortcutStore, type PortalStore, type ShortcutState, type ShortcutStore } from "./shortcut-store";
import { listen } from "../../components/listen";

const isMac = () => typeof navigator !== "undefined" && /Mac/i.test(navigator.platform);

function ShortcutRow({ entry, store, state, width }: { entry: ShortcutEntry; store: ShortcutStore; state: ShortcutState; width: number }) {
  const info = actionInfo(entry.action);
  const title = translate(info.title);
  const { actions } = store;
  const recording = state.recording === entry.action;
  const saving = state.saving !== null;
  const pending = state.pending?.action === entry.action ? state.pending : null;
  const error = state.error?.action === entry.action ? state.error.message : null;
  const label = entry.label ? entry.label : null;
  const container = useRef<HTMLDivElement>(null);
  const recorder = useRef<HTMLButtonElement>(null);
  // A change of this row disables its buttons while it is saved, and a restore or a clear takes away
  // the button that asked for it: the focus would fall to the page. Once saved, the keyboard is
  // back on the row's recorder, unless the user has put it somewhere meanwhile.
  const savingThis = state.saving === entry.action;
  const keepsFocus = useRef(false);
  useEffect(() => {
    if (savingThis) {
      keepsFocus.current = true;
      return;
    }
    if (!keepsFocus.current) return;
    keepsFocus.current = false;
    const active = document.activeElement;
    const inRow = !!active && !!container.current?.contains(active);
    if ((!active || active === document.body || !active.isConnected || (inRow && active !== recorder.current)) && recorder.current && !recorder.current.disabled)
      recorder.current.focus({ preventScroll: true });
  }, [savingThis]);

  const head = (
    <div class="shortcut-row__title" title={translate(info.description)}>
      <Icon name={info.icon} size={info.iconSize} />
      <span>{title}</span>
    </div>
  );
  if (entry.status === "systemManaged") {
    return (
      <div class="shortcut-row" data-action={entry.action}>
        {head}
        <code class="shortcut-row__launcher">{info.launcher}</code>
      </div>
    );
  }
  const shown = pending?.label ?? label;
  const recorderText = pending ? pending.label : recording ? translate("Press shortcut…") : label ?? translate("Set shortcut");
  const occupied = entry.status === "occupied";
  const showAlert = error !== null || (occupied && !pending);
  return (
    <div
      class="shortcut-row-group"
      ref={container}
      onFocusOut={(e) => {
        const next = e.relatedTarget as Node | null;
        if (state.recording === entry.action && (!next || !container.current?.contains(next))) void actions.endRecording();
      }}
      onKeyDown={(e) => {
        if (state.recording === entry.action && e.key === "Escape" && !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey && e.target !== recorder.current) {
          e.preventDefault();
          void actions.endRecording();
        }
      }}
    >
      <div class="shortcut-row" data-action={entry.action}>
        {head}
        <div class="shortcut-row__controls">
          {!entry.isDefault || entry.status === "disabled" ? (
            <button
              type="button"
              class="shortcut-row__reset"
              aria-label={formatText("Restore default shortcut for %@", title)}
              title={translate("Restore Default") + " · " + entry.defaultLabel}
              disabled={saving || recording}
              onClick={() => void actions.reset(entry.action)}
            >
              <Icon name="arrow.counterclockwise" size={14} />
            </button>
          ) : null}
          <button
            type="button"
            ref={recorder}
            class={"shortcut-recorder" + (recording ? " shortcut-recorder--recording" : "")}
            style={{ width: `${width}px` }}
            aria-label={formatText("Edit shortcut for %@: %@", title, shown ?? translate("Not set"))}
            title={translate("Click a shortcut to change it.")}
            disabled={saving}
            onClick={(e) => void actions.toggleRecording(entry.action, e.currentTarget)}
            onKeyDown={(e) => actions.keyDown(entry.action, e)}
            onKeyUp={(e) => actions.keyUp(entry.action, e)}
          >
            {recorderText}
          </button>
          {recording ? (
            <button
              type="button"
              class="shortcut-row__side"
              aria-label={translate("Cancel")}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => void actions.endRecording()}
            >
              Esc
            </button>
          ) : label ? (
            <button
              type="button"
              class="shortcut-row__side"
              aria-label={formatText("Clear shortcut for %@", title)}
              title={formatText("Clear shortcut for %@", title)}
              disabled={saving}
              onClick={() => void actions.clear(entry.action)}
            >
              ×
            </button>
          ) : (
            <span class="shortcut-row__side" />
          )}
        </div>
      </div>
      {showAlert || pending ? (
        <div class="shortcut-row__feedback">
          {showAlert ? (
            <>
              <span role="alert">{error ? translate(error) : translate("This shortcut is in use by another app.")}</span>
              {occupied ? (
                <button type="button" class="vexo-button vexo-button--secondary" disabled={saving} onClick={() => void actions.retry(entry.action)}>
                  {translate("Retry")}
                </button>
              ) : null}
            </>
          ) : null}
          {pending ? (
            <>
              <span class="shortcut-row__note">
                {translate(entry.scope === "recording" ? "While recording, this key will also trigger in other apps." : "This key will also trigger while typing or navigating in other apps.")}
              </span>
              <button type="button" class="vexo-button vexo-button--secondary" onClick={() => actions.useThisKey()}>
                {translate("Use this key")}
              </button>
            </>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

function PortalPanel({ store }: { store: PortalStore }) {
  const state = useStoreState(store);
  const { status, running, error, loadFailed } = state;
  const active = status?.status === "active";
  return (
    <section class="settings-section portal-panel" data-panel="portal">
      <h3 class="settings-section__title">{translate("Wayland Desktop Shortcuts")}</h3>
      <div class="settings-section__card portal-panel__card">
        <p class="portal-panel__status">{status ? translate(PORTAL_STATUS_LINES[status.status]) : translate("Loading desktop shortcut status…")}</p>
        {loadFailed && !status ? (
          <p class="portal-panel__error" role="alert">
            {translate("Could not load desktop shortcut status.")}
          </p>
        ) : null}
        {error ? (
          <p class="portal-panel__error" role="alert">
            {translate(error)}
          </p>
        ) : null}
        <p class="portal-panel__note">
          {translate("Only Capture, Pause/Resume, and Stop are requested. Your desktop chooses the keys. Approved shortcuts are restored when Vexo starts; the desktop may ask again.")}
        </p>
        <ul class="portal-panel__bindings">
          {PORTAL_BINDINGS.map((binding) => {
            const trigger = status?.bindings.find((b) => b.id === binding.id)?.trigger ?? null;
            return (
              <li key={binding.id} data-binding={binding.id}>
                <span class="portal-panel__name">{translate(binding.title)}</span>
                <code>{binding.command}</code>
                <span class="portal-panel__trigger">{active ? trigger ?? translate("Not bound") : translate("Not active")}</span>
              </li>
            );
          })}
        </ul>
        <div class="portal-panel__buttons">
          {portalButtons(status, running).map((button) => (
            <button
              key={button.id}
              type="button"
              class="vexo-button vexo-button--secondary"
              disabled={button.disabled}
              onClick={() => void (button.id === "cancel" ? store.actions.cancelSetup() : store.actions.run(button.id))}
            >
              {translate(button.label)}
            </button>
          ))}
        </div>
        <p class="portal-panel__footer">
          {translate("You can always assign these commands in your desktop's keyboard settings. Vexo cannot verify command-based bindings. Configure a working Stop shortcut before recording.")}
        </p>
        {active && !status?.canConfigure ? (
          <p class="portal-panel__footer">{translate("This Portal has no configuration UI. Change keys in desktop settings, or reconnect to request setup again.")}</p>
        ) : null}
        <p class="portal-panel__footer">{translate("Disconnect stops Vexo listening and disables automatic restoration. Your desktop may keep its saved key choices.")}</p>
      </div>
    </section>
  );
}

function PortalSlot() {
  const store = useMemo(() => createPortalStore(), []);
  useEffect(() => {
    store.actions.mount();
    return () => store.actions.dispose();
  }, [store]);
  return <PortalPanel store={store} />;
}

function InAppReference() {
  const mac = isMac();
  return (
    <section class="settings-section shortcut-reference" data-section="in-app">
      <h2 class="settings-section__title">{translate("In-app Shortcuts")}</h2>
      <p class="shortcut-reference__caption">{translate("These shortcuts apply within Vexo and cannot be changed here.")}</p>
      <div class="settings-section__card">
        {IN_APP_SHORTCUTS.map((group) => (
          <div class="shortcut-reference__group" key={group.group}>
            <h3>{translate(group.group)}</h3>
            <dl>
              {group.rows
                .filter((row) => !row.macOnly || mac)
                .map((row, index) => (
                  <div class="shortcut-reference__row" key={index}>
                    <dt>{translate(row.name)}</dt>
                    <dd>
                      {referenceCaps(row.keys, mac).map((cap, i) => (cap === "/" ? <span key={i}> / </span> : <kbd key={i}>{cap}</kbd>))}
                    </dd>
                  </div>
                ))}
            </dl>
          </div>
        ))}
      </div>
    </section>
  );
}

export function ShortcutsTab() {
  const store = useMemo(() => createShortcutStore(), []);
  const state = useStoreState(store);
  useEffect(() => {
    store.actions.mount();
    const onBlur = () => store.actions.blurred();
    const stopBlur = listen(window, { blur: onBlur });
    return () => {
      stopBlur();
      store.actions.dispose();
    };
  }, [store]);

  const entries = state.entries;
  const systemManaged = !!entries?.some((entry) => entry.status === "systemManaged");
  const groups = entries ? groupsOf(entries) : [];
  const width = recorderWidth([...(entries ?? []).map((entry) => entry.label ?? ""), state.pending?.label ?? ""]);
  const recordingAll = groups.find((g) => g.scope === "recording")?.entries.every((e) => e.status === "systemManaged") ?? false;
  const helpText = "Global shortcuts take priority over the same keys in other apps. Change or disable any you already use.";

  return (
    <div class="settings-tab" data-tab="shortcuts">
      <section class="settings-section shortcut-settings" data-section="global">
        <div class="shortcut-settings__heading">
          <h2 class="settings-section__title">{translate("Global Shortcuts")}</h2>
          {systemManaged ? null : (
            <button type="button" class="shortcut-settings__help" title={translate(helpText)} aria-label={translate(helpText)}>
              ?
            </button>
          )}
        </div>
        <p class="shortcut-settings__instructions">
          {systemManaged ? (
            translate("Your desktop manages global shortcuts on Wayland.")
          ) : (
            sentences(
              translate("Use these shortcuts while Vexo is running, even in another app."),
              translate(state.recording ? "Press a key or combination. Esc cancels." : "Click a shortcut to change it."),
            )
          )}
        </p>
        {entries ? (
          groups.map((group) => (
            <div class="settings-section__card shortcut-group" data-scope={group.scope} key={group.scope}>
              {group.scope === "global" ? (
                <h3 class="shortcut-hidden">{translate("Launch actions")}</h3>
              ) : (
                <h3 class="shortcut-group__title" title={translate(recordingAll ? "Your desktop manages global shortcuts on Wayland." : "Only active while recording.")}>
                  {translate("While recording")}
                </h3>
              )}
              {group.entries.map((entry) => (
                <ShortcutRow key={entry.action} entry={entry} store={store} state={state} width={width} />
              ))}
            </div>
          ))
        ) : (
          <div class="settings-section__card shortcut-loading">
            {state.loadFailed ? (
              <>
                <span role="alert">{translate("Couldn't load shortcuts.")}</span>
                <button type="button" class="vexo-button vexo-button--secondary" onClick={() => void store.actions.load()}>
                  {translate("Retry")}
                </button>
              </>
            ) : (
              translate("Loading shortcuts…")
            )}
          </div>
        )}
        {state.saving ? (
          <span class="shortcut-hidden" role="status">
            {translate("Saving…")}
          </span>
        ) : null}
        {systemManaged ? <PortalSlot /> : null}
      </section>
      <InAppReference />
    </div>
  );
}
