// The state of the Text Recognition tab: the screenshot-text switch, the OCR settings the core
// answers, the one OCR operation that runs at a time, and the rules the page applies to a profile
// before it sends one (provider defaults, the base URL's form).
import { ipc } from "../../ipc";
import { createStore } from "../library/store";
import type { KeptLoad } from "./kept-load";

export type OcrProvider = "aliyunBailian" | "openAi" | "customOpenAi";
export type OcrEngineRef = { kind: "local" } | { kind: "profile"; profileId: string };

export interface OcrProfile {
  id: string;
  revision: number;
  name: string;
  provider: OcrProvider;
  protocol: "openAiChatCompletions";
  baseUrl: string;
  model: string;
  hasApiKey: boolean;
}

export interface OcrSettings {
  schemaVersion: number;
  activeEngine: OcrEngineRef;
  profiles: OcrProfile[];
  warning?: string | null;
}

declare const __VEXO_OCR_BASE_URLS__: { openAi: string; aliyunBailian: string } | undefined;
// The build's default base URLs (the core takes the same ones); empty unless the build sets them.
const BUILD_BASE_URLS = typeof __VEXO_OCR_BASE_URLS__ === "undefined" ? { openAi: "", aliyunBailian: "" } : __VEXO_OCR_BASE_URLS__;

export interface ProviderDefaults {
  name: string; // untranslated; "Custom OCR" is translated where it is shown
  baseUrl: string;
  model: string;
}

export const PROVIDERS: OcrProvider[] = ["aliyunBailian", "openAi", "customOpenAi"];

export function providerDefaults(provider: OcrProvider): ProviderDefaults {
  switch (provider) {
    case "aliyunBailian":
      return { name: "Alibaba Cloud", baseUrl: BUILD_BASE_URLS.aliyunBailian, model: "qwen3.5-ocr" };
    case "openAi":
      return { name: "OpenAI", baseUrl: BUILD_BASE_URLS.openAi, model: "gpt-5-mini" };
    case "customOpenAi":
      return { name: "Custom OCR", baseUrl: "", model: "" };
  }
}

export interface ProfileDraft {
  name: string;
  provider: OcrProvider;
  baseUrl: string;
  model: string;
  apiKey: string;
}

// `defaultName` translates a provider's default name as the dialog shows it.
export function newDraft(defaultName: (provider: OcrProvider) => string): ProfileDraft {
  const d = providerDefaults("aliyunBailian");
  return { name: defaultName("aliyunBailian"), provider: "aliyunBailian", baseUrl: d.baseUrl, model: d.model, apiKey: "" };
}

export function draftOf(profile: OcrProfile): ProfileDraft {
  return { name: profile.name, provider: profile.provider, baseUrl: profile.baseUrl, model: profile.model, apiKey: "" };
}

// A custom name survives a change of provider; a blank one or the old provider's default follows it.
export function withProvider(draft: ProfileDraft, provider: OcrProvider, defaultName: (provider: OcrProvider) => string): ProfileDraft {
  const keepName = draft.name.trim() !== "" && draft.name !== defaultName(draft.provider);
  const d = providerDefaults(provider);
  return { ...draft, provider, name: keepName ? draft.name : defaultName(provider), baseUrl: d.baseUrl, model: d.model };
}

// An absolute http(s) address with a host and no user, password, query or fragment (a lone "?"
// or "#" counts, which the parsed form would hide).
// `kept`: the address a profile already has, which stays acceptable to it.
export function isValidBaseUrl(text: string, kept?: string): boolean {
  const trimmed = text.trim();
  if (/[?#]/.test(trimmed)) return false;
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return false;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return false;
  if (url.hostname === "" || url.username !== "" || url.password !== "") return false;
  // "https://:@host" parses without a password; the text still gives one, empty.
  const authority = trimmed.slice(trimmed.indexOf(":") + 1).replace(/^[/\\]*/, "").split(/[/\\]/)[0];
  if (authority.lastIndexOf("@") > 0) return false;
  // Plain http only to this machine: the key and the images would cross the network in the clear.
  // A profile stored with such an address earlier keeps it (the core refuses to send to it).
  const loopback = ["127.0.0.1", "[::1]", "localhost"].includes(url.hostname.toLowerCase());
  if (url.protocol === "http:" && !loopback && trimmed.replace(/\/+$/, "") !== kept) return false;
  return true;
}

export interface ProfileRequest {
  id?: string;
  revision?: number;
  name: string;
  provider: OcrProvider;
  protocol: "openAiChatCompletions";
  baseUrl: string;
  model: string;
  apiKey?: string;
}

export function profileRequest(draft: ProfileDraft, editing: OcrProfile | null): ProfileRequest {
  const request: ProfileRequest = {
    name: draft.name.trim(),
    provider: draft.provider,
    protocol: "openAiChatCompletions",
    baseUrl: draft.baseUrl.trim(),
    model: draft.model.trim(),
  };
  if (editing) {
    request.id = editing.id;
    request.revision = editing.revision;
  }
  if (draft.apiKey.trim() !== "") request.apiKey = draft.apiKey.trim();
  return request;
}

// scheme://host[:port] of a base URL; the raw text when it does not parse.
export function originOf(baseUrl: string): string {
  try {
    const url = new URL(baseUrl);
    return `${url.protocol}//${url.host}`;
  } catch {
    return baseUrl;
  }
}

export function isActive(settings: OcrSettings, profile: OcrProfile | null): boolean {
  const engine = settings.activeEngine;
  return profile === null ? engine.kind === "local" : engine.kind === "profile" && engine.profileId === profile.id;
}

export interface OcrTabState {
  screenshotOcr: boolean | null;
  screenshotBusy: boolean;
  screenshotError: string | null;
  busy: boolean;
  error: string | null;
  // Why, where the core's answer tells something the user can act on.
  errorReason: string | null;
  editing: OcrProfile | "new" | null;
  deleting: OcrProfile | null;
}

// The core's words for a keyring that cannot be reached.
const kNoKeyring = "system credential storage is unavailable";

export function failureReason(reason: unknown): string | null {
  return typeof reason === "string" && reason.includes(kNoKeyring)
    ? "No system keyring is running to keep the API key. Start your desktop's keyring, then try again."
    : null;
}

export function createOcrTabStore(settings: KeptLoad<OcrSettings>) {
  const store = createStore<OcrTabState>({
    screenshotOcr: null,
    screenshotBusy: false,
    screenshotError: null,
    busy: false,
    error: null,
    errorReason: null,
    editing: null,
    deleting: null,
  });
  let mounted = true;
  const set = (patch: Partial<OcrTabState>) => mounted && store.set(patch);

  // One OCR operation at a time; its answer replaces the settings. A failure the user can mend
  // (no keyring to keep the key) says so after the operation's own sentence.
  async function run(operation: () => Promise<unknown>, failure: string): Promise<boolean> {
    if (store.get().busy) return false;
    set({ busy: true, error: null, errorReason: null });
    try {
      const answer = (await operation()) as OcrSettings;
      settings.replace(answer);
      set({ busy: false });
      return true;
    } catch (reason) {
      set({ busy: false, error: failure, errorReason: failureReason(reason) });
      return false;
    }
  }

  const actions = {
    async loadScreenshotOcr() {
      set({ screenshotError: null });
      try {
        set({ screenshotOcr: await ipc.getScreenshotOcrEnabled() });
      } catch {
        set({ screenshotError: "Couldn't load screenshot text indexing." });
      }
    },
    async toggleScreenshotOcr() {
      const { screenshotOcr, screenshotBusy } = store.get();
      if (screenshotOcr === null || screenshotBusy) return;
      set({ screenshotBusy: true, screenshotError: null });
      try {
        set({ screenshotOcr: await ipc.setScreenshotOcrEnabled(!screenshotOcr), screenshotBusy: false });
      } catch {
        set({ screenshotBusy: false, screenshotError: "Couldn't change screenshot text indexing." });
      }
    },
    chooseEngine(engine: OcrEngineRef) {
      return run(() => ipc.setActiveOcrEngine(engine), "Couldn't change the OCR engine.");
    },
    async saveProfile(request: ProfileRequest) {
      if (await run(() => ipc.saveOcrProviderProfile(request), "Couldn't save the OCR profile.")) set({ editing: null });
    },
    async deleteProfile(profile: OcrProfile) {
      if (await run(() => ipc.deleteOcrProviderProfile(profile.id, profile.revision), "Couldn't delete the OCR profile."))
        set({ deleting: null });
    },
    openEditor(profile: OcrProfile | "new") {
      set({ editing: profile, error: null, errorReason: null });
    },
    openDelete(profile: OcrProfile) {
      set({ deleting: profile, error: null, errorReason: null });
    },
    closeDialogs() {
      if (store.get().busy) return;
      set({ editing: null, deleting: null, error: null, errorReason: null });
    },
  };

  return {
    get: store.get,
    subscribe: store.subscribe,
    actions,
    dispose() {
      mounted = false;
    },
  };
}

export type OcrTabStore = ReturnType<typeof createOcrTabStore>;
