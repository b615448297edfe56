// The Text Recognition tab: indexing the text of new screenshots, the active OCR engine (Local OCR
// or one remote provider profile), and the dialogs that add, edit and delete profiles. The OCR
// settings are kept by the Settings view; the switch is read on every visit.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { ComponentChildren } from "preact";
import { formatText, translate } from "../../i18n";
import { ipc } from "../../ipc";
import { providerLabel } from "../../components/providerLabel";
import { ModalFrame, type ModalFrameProps } from "../../components/ModalFrame";
import { isComposing, setComposing } from "../../components/text-composition";
import { VexoIcons } from "../../components/VexoIcons";
import type { KeptLoad } from "./kept-load";
import { Row, Section, Switch, useStoreState } from "./parts";
import {
  createOcrTabStore,
  draftOf,
  isActive,
  isValidBaseUrl,
  newDraft,
  originOf,
  profileRequest,
  PROVIDERS,
  providerDefaults,
  withProvider,
  type OcrProfile,
  type OcrProvider,
  type OcrSettings,
  type OcrTabStore,
  type ProfileDraft,
} from "./ocr-store";

export function loadOcrSettings(): Promise<OcrSettings> {
  return ipc.getOcrProviderSettings() as Promise<OcrSettings>;
}

// "Custom OCR" is the one default name that is translated.
const defaultName = (provider: OcrProvider) => {
  const name = providerDefaults(provider).name;
  return provider === "customOpenAi" ? translate(name) : name;
};

export function OcrTab({ settings }: { settings: KeptLoad<unknown> }) {
  const kept = settings as KeptLoad<OcrSettings>;
  const store = useMemo(() => createOcrTabStore(kept), [kept]);
  const loaded = useStoreState(kept);
  const state = useStoreState(store);
  useEffect(() => {
    void store.actions.loadScreenshotOcr();
    return () => store.dispose();
  }, [store]);

  return (
    <div class="settings-tab" data-tab="ocr">
      <Section>
        <Row
          title={translate("Search text in new screenshots")}
          caption={translate("Vexo uses on-device OCR for screenshots saved after you turn this on.")}
          error={state.screenshotError ? translate(state.screenshotError) : null}
        >
          {state.screenshotOcr === null && state.screenshotError ? (
            <button type="button" class="vexo-button vexo-button--secondary" onClick={() => void store.actions.loadScreenshotOcr()}>
              {translate("Retry")}
            </button>
          ) : (
            <Switch
              on={state.screenshotOcr === true}
              label={translate("Search text in new screenshots")}
              disabled={state.screenshotOcr === null || state.screenshotBusy}
              onToggle={() => void store.actions.toggleScreenshotOcr()}
            />
          )}
        </Row>
      </Section>
      {loaded.value && !loaded.loading ? (
        <EngineList settings={loaded.value} store={store} />
      ) : loaded.loading || (!loaded.failed && !loaded.loadedOnce) ? (
        <div class="settings-ocr-card" role="status">
          <span class="settings-spinner" aria-hidden="true" />
          {translate("Loading OCR settings…")}
        </div>
      ) : (
        <div class="settings-ocr-card settings-ocr-card--failed" role="alert">
          <div class="settings-ocr-card__title">{translate("Couldn't load OCR settings")}</div>
          <div class="settings-row__caption">{translate("Local OCR remains available while you try again.")}</div>
          <button type="button" class="vexo-button vexo-button--secondary" onClick={() => void kept.reload()}>
            {translate("Retry")}
          </button>
        </div>
      )}
      {loaded.value && state.editing ? (
        <ProfileDialog store={store} profile={state.editing === "new" ? null : state.editing} busy={state.busy} error={errorLine(state)} />
      ) : null}
      {loaded.value && state.deleting ? (
        <DeleteDialog
          store={store}
          profile={state.deleting}
          active={isActive(loaded.value, state.deleting)}
          busy={state.busy}
          error={errorLine(state)}
        />
      ) : null}
    </div>
  );
}

// The failed operation's sentence and, when the core told one, its reason; translated.
function errorLine(state: { error: string | null; errorReason: string | null }): string | null {
  if (!state.error) return null;
  return state.errorReason ? `${translate(state.error)} ${translate(state.errorReason)}` : translate(state.error);
}

function EngineList({ settings, store }: { settings: OcrSettings; store: OcrTabStore }) {
  const state = useStoreState(store);
  return (
    <section class="settings-section">
      <div class="settings-ocr-header">
        <h2 class="settings-section__title">{translate("Text Recognition")}</h2>
        <button type="button" class="vexo-button vexo-button--secondary" disabled={state.busy} onClick={() => store.actions.openEditor("new")}>
          <span aria-hidden="true">＋</span> {translate("Add Remote Profile")}
        </button>
      </div>
      {settings.warning ? (
        <div class="settings-ocr-note" role="status">
          <VexoIcons.Icon name="exclamationmark.triangle" />
          {translate(settings.warning)}
        </div>
      ) : null}
      {state.error ? (
        <div class="settings-row__error settings-ocr-alert" role="alert">
          {errorLine(state)}
        </div>
      ) : null}
      <div class="settings-section__card" role="radiogroup" aria-label={translate("Active OCR engine")}>
        <EngineRow
          title={translate("Local OCR")}
          badge={translate("On device")}
          detail={translate("Recognizes text on this device, even offline.")}
          active={isActive(settings, null)}
          selectable
          busy={state.busy}
          onChoose={() => void store.actions.chooseEngine({ kind: "local" })}
        />
        {settings.profiles.map((profile) => (
          <EngineRow
            key={profile.id}
            title={profile.name}
            badge={providerLabel(profile.provider) ?? profile.provider}
            detail={
              <>
                <span class="settings-ocr-origin" title={profile.baseUrl}>
                  {originOf(profile.baseUrl)}
                </span>
                <span aria-hidden="true"> · </span>
                <span>{profile.model}</span>
              </>
            }
            keyLine={
              profile.hasApiKey ? (
                <span class="settings-ocr-key is-saved">
                  <VexoIcons.Icon name="checkmark" /> {translate("API key saved")}
                </span>
              ) : (
                <span class="settings-ocr-key">{translate("API key required")}</span>
              )
            }
            active={isActive(settings, profile)}
            selectable={profile.hasApiKey}
            tooltip={translate(profile.hasApiKey ? "Use this profile" : "Add an API key before selecting this profile")}
            busy={state.busy}
            onChoose={() => void store.actions.chooseEngine({ kind: "profile", profileId: profile.id })}
          >
            <button type="button" class="vexo-button vexo-button--secondary" disabled={state.busy} onClick={() => store.actions.openEditor(profile)}>
              {translate("Edit Profile")}
            </button>
            <button type="button" class="vexo-button vexo-button--secondary" disabled={state.busy} onClick={() => store.actions.openDelete(profile)}>
              {translate("Delete Profile")}
            </button>
          </EngineRow>
        ))}
      </div>
      <div class="settings-row__caption settings-ocr-footnote">{translate("Remote OCR asks before sending each image.")}</div>
    </section>
  );
}

interface EngineRowProps {
  title: string;
  badge: string;
  detail: ComponentChildren;
  keyLine?: ComponentChildren;
  active: boolean;
  selectable: boolean;
  tooltip?: string;
  busy: boolean;
  onChoose(): void;
  children?: ComponentChildren;
}

function EngineRow(props: EngineRowProps) {
  return (
    <div class={"settings-row settings-ocr-engine" + (props.active ? " is-active" : "")}>
      <button
        type="button"
        role="radio"
        class="settings-ocr-engine__choice"
        aria-checked={props.active}
        aria-label={props.title}
        title={props.tooltip}
        disabled={props.busy || !props.selectable}
        onClick={() => {
          if (!props.active) props.onChoose();
        }}
      >
        <span class="settings-ocr-engine__mark" aria-hidden="true" />
      </button>
      <div class="settings-row__text">
        <div class="settings-row__title">
          <span>{props.title}</span>
          <span class="settings-badge">{props.badge}</span>
        </div>
        <div class="settings-row__caption">{props.detail}</div>
        {props.keyLine ? <div class="settings-row__caption">{props.keyLine}</div> : null}
      </div>
      {props.children ? <div class="settings-row__controls">{props.children}</div> : null}
    </div>
  );
}

interface ModalProps extends Omit<ModalFrameProps, "backdropClass" | "className" | "onKeyDown" | "onBackdropPointerDown"> {
  className: string;
  busy: boolean;
  onClose(): void;
  onKeyDown?(event: KeyboardEvent): void;
}

// A dimmed, blurred backdrop over the whole view; Escape and a press on the backdrop itself close
// the dialog unless it is busy or an input method is composing.
function Modal({ className, busy, onClose, onKeyDown, ...frame }: ModalProps) {
  return (
    <ModalFrame
      {...frame}
      backdropClass="settings-dialog-backdrop"
      className={"settings-dialog " + className}
      onBackdropPointerDown={(event) => {
        if (event.target === event.currentTarget && !busy) onClose();
      }}
      onKeyDown={(event) => {
        if (event.key === "Escape" && !event.defaultPrevented && !isComposing(event)) {
          event.preventDefault();
          event.stopPropagation();
          if (!busy) onClose();
          return;
        }
        onKeyDown?.(event);
      }}
    />
  );
}

// Marks a field while an input method composes in it, so that Escape and Enter are left alone.
const composition = {
  onCompositionStart: (event: Event) => setComposing(event.currentTarget, true),
  onCompositionEnd: (event: Event) => setComposing(event.currentTarget, false),
};

function ProfileDialog({ store, profile, busy, error }: { store: OcrTabStore; profile: OcrProfile | null; busy: boolean; error: string | null }) {
  const ref = useRef<HTMLDivElement>(null);
  const nameField = useRef<HTMLInputElement>(null);
  const [draft, setDraft] = useState<ProfileDraft>(() => (profile ? draftOf(profile) : newDraft(defaultName)));
  const [urlInvalid, setUrlInvalid] = useState(false);
  useLayoutEffect(() => nameField.current?.focus(), []);
  const update = (patch: Partial<ProfileDraft>) => setDraft((d) => ({ ...d, ...patch }));

  const submit = (event: Event) => {
    event.preventDefault();
    if (busy) return;
    if (!isValidBaseUrl(draft.baseUrl, profile?.baseUrl)) {
      setUrlInvalid(true);
      return;
    }
    void store.actions.saveProfile(profileRequest(draft, profile));
  };

  return (
    <Modal role="dialog" labelledBy="ocr-profile-title" className="settings-dialog--profile" busy={busy} onClose={() => store.actions.closeDialogs()} dialogRef={ref}>
      <form class="settings-dialog__form" onSubmit={submit}>
        <h2 id="ocr-profile-title">{translate(profile ? "Edit OCR Profile" : "Add OCR Profile")}</h2>
        <p class="settings-dialog__caption">{translate("Vexo stores the API key in your operating system's secure credential store.")}</p>
        {error ? (
          <div class="settings-dialog__error" role="alert">
            {error}
          </div>
        ) : null}
        <div class="settings-dialog__grid">
          <div class="settings-dialog__field">
            <label for="ocr-field-profile-name">{translate("Profile Name")}</label>
            <input
              id="ocr-field-profile-name"
              ref={nameField}
              required
              maxLength={80}
              value={draft.name}
              disabled={busy}
              onInput={(e) => update({ name: (e.target as HTMLInputElement).value })}
              {...composition}
            />
          </div>
          <div class="settings-dialog__field">
            <label for="ocr-field-provider">{translate("Provider")}</label>
            <select
              id="ocr-field-provider"
              value={draft.provider}
              disabled={busy}
              onChange={(e) => {
                setDraft((d) => withProvider(d, (e.target as HTMLSelectElement).value as OcrProvider, defaultName));
                setUrlInvalid(false);
              }}
            >
              {PROVIDERS.map((p) => (
                <option key={p} value={p}>
                  {providerLabel(p)}
                </option>
              ))}
            </select>
          </div>
          <div class="settings-dialog__field settings-dialog__field--wide">
            <label for="ocr-field-base-url">{translate("Base URL")}</label>
            <input
              id="ocr-field-base-url"
              type="text"
              inputMode="url"
              required
              spellcheck={false}
              autoComplete="off"
              placeholder={translate("Enter the provider endpoint")}
              value={draft.baseUrl}
              disabled={busy}
              aria-invalid={urlInvalid}
              aria-describedby="ocr-base-url-hint"
              onInput={(e) => {
                update({ baseUrl: (e.target as HTMLInputElement).value });
                setUrlInvalid(false);
              }}
              {...composition}
            />
            <span id="ocr-base-url-hint" class={urlInvalid ? "settings-dialog__error" : "settings-dialog__hint"}>
              {translate(
                urlInvalid
                  ? "Enter a valid HTTP or HTTPS Base URL without credentials, query parameters, or fragments."
                  : "Vexo automatically appends /chat/completions.",
              )}
            </span>
          </div>
          <div class="settings-dialog__field">
            <label for="ocr-field-model">{translate("Model")}</label>
            <input
              id="ocr-field-model"
              required
              placeholder={translate("Enter a model name")}
              value={draft.model}
              disabled={busy}
              onInput={(e) => update({ model: (e.target as HTMLInputElement).value })}
              {...composition}
            />
          </div>
          <div class="settings-dialog__field">
            <label for="ocr-field-api-key">{translate("API Key")}</label>
            <input
              id="ocr-field-api-key"
              type="password"
              autoComplete="new-password"
              placeholder={translate(profile?.hasApiKey ? "Leave blank to keep the saved key" : "Paste an API key")}
              value={draft.apiKey}
              disabled={busy}
              onInput={(e) => update({ apiKey: (e.target as HTMLInputElement).value })}
              {...composition}
            />
          </div>
        </div>
        {profile?.hasApiKey ? (
          <p class="settings-dialog__caption">{translate("A key is already saved. Enter a new one only to replace it.")}</p>
        ) : null}
        <div class="settings-dialog__actions">
          <button type="button" class="vexo-button vexo-button--secondary" disabled={busy} onClick={() => store.actions.closeDialogs()}>
            {translate("Cancel")}
          </button>
          <button type="submit" class="vexo-button vexo-button--primary" disabled={busy}>
            {translate(busy ? "Saving…" : "Save Profile")}
          </button>
        </div>
      </form>
    </Modal>
  );
}

function DeleteDialog({ store, profile, active, busy, error }: { store: OcrTabStore; profile: OcrProfile; active: boolean; busy: boolean; error: string | null }) {
  const ref = useRef<HTMLDivElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => cancel.current?.focus(), []);
  return (
    <Modal
      role="alertdialog"
      labelledBy="ocr-delete-title"
      className="settings-dialog--delete"
      busy={busy}
      onClose={() => store.actions.closeDialogs()}
      dialogRef={ref}
      onKeyDown={(event) => {
        // Enter never confirms a deletion by accident.
        if (event.key === "Enter") event.preventDefault();
      }}
    >
      <h2 id="ocr-delete-title">{translate("Delete OCR Profile?")}</h2>
      <p class="settings-dialog__caption">{formatText("The profile “%@” and its saved API key will be removed.", profile.name)}</p>
      {active ? <p class="settings-dialog__caption">{translate("Vexo will switch back to Local OCR after deletion.")}</p> : null}
      {error ? (
        <div class="settings-dialog__error" role="alert">
          {error}
        </div>
      ) : null}
      <div class="settings-dialog__actions">
        <button ref={cancel} type="button" class="vexo-button vexo-button--secondary" disabled={busy} onClick={() => store.actions.closeDialogs()}>
          {translate("Cancel")}
        </button>
        <button type="button" class="vexo-button vexo-button--destructive" disabled={busy} onClick={() => void store.actions.deleteProfile(profile)}>
          {translate(busy ? "Deleting…" : "Delete Profile")}
        </button>
      </div>
    </Modal>
  );
}
