// The General tab's state and actions: the interface language, start at login and the library's
// location. One store per showing of the tab; once the tab is gone, answers still on their way are
// dropped. Every load takes a generation number and only the newest one's answer counts.
import { ipc, type LibraryStatus } from "../../ipc";
import { loadLanguageTable, switchPageLanguage } from "../../i18n";
import { pageLanguage, type Language } from "../../language";
import { createStore } from "../library/store";

export interface StartupSettings {
  supported: boolean;
  enabled: boolean;
  requiresApproval: boolean;
}

export interface GeneralState {
  status: LibraryStatus | null;
  statusFailed: boolean;
  languageSaving: boolean;
  languageFailed: boolean;
  actionBusy: boolean;
  actionError: string | null;
  startup: StartupSettings | null;
  startupLoading: boolean;
  startupChanging: boolean;
  startupError: string | null;
}

const INITIAL: GeneralState = {
  status: null,
  statusFailed: false,
  languageSaving: false,
  languageFailed: false,
  actionBusy: false,
  actionError: null,
  startup: null,
  startupLoading: false,
  startupChanging: false,
  startupError: null,
};

// The location row's actions with their fixed failure texts: the core's own message (folder
// pickers, moving the library) is the core's to show.
export const LIBRARY_ACTIONS = {
  reveal: { label: "Open Folder", failure: "Couldn't open folder", run: ipc.revealLibrary },
  change: { label: "Change…", failure: "Couldn't update location", run: ipc.chooseLibraryLocation },
  restore: { label: "Restore Default", failure: "Couldn't update location", run: ipc.restoreDefaultLibrary },
  retry: { label: "Retry", failure: "Couldn't update location", run: ipc.retryLibrary },
  locate: { label: "Locate…", failure: "Couldn't update location", run: ipc.locateLibrary },
} as const;

export type LibraryActionId = keyof typeof LIBRARY_ACTIONS;

// The row's buttons: "reload" is the Retry of a failed status load.
export function locationButtons(s: GeneralState): Array<LibraryActionId | "reload"> {
  if (s.statusFailed) return ["reload"];
  switch (s.status?.availability) {
    case "ready":
      return s.status.isDefault ? ["reveal", "change"] : ["reveal", "change", "restore"];
    case "unavailable":
      return ["retry", "locate"];
    default:
      return [];
  }
}

export function locationBadge(s: GeneralState): "Unavailable" | "Moving…" | null {
  if (s.statusFailed || s.status?.availability === "unavailable") return "Unavailable";
  return s.status?.availability === "migrating" ? "Moving…" : null;
}

// The location line; a status once loaded stays shown through later failed reloads. `key` marks
// the texts that are translated.
export function locationLine(s: GeneralState): { text: string; key: boolean } {
  if (s.status) return s.status.isDefault ? { text: "Default", key: true } : { text: s.status.locationLabel, key: false };
  if (s.statusFailed) return { text: "Couldn't load location", key: true };
  return { text: "—", key: false };
}

// On while enabled, and also while the desktop still has to approve it.
export const startupSwitchOn = (startup: StartupSettings) => startup.enabled || startup.requiresApproval;

function startupFrom(answer: unknown): StartupSettings {
  const value = answer as Partial<StartupSettings> | null;
  if (!value || typeof value.supported !== "boolean" || typeof value.enabled !== "boolean" || typeof value.requiresApproval !== "boolean") {
    throw new Error("unexpected startup settings");
  }
  return { supported: value.supported, enabled: value.enabled, requiresApproval: value.requiresApproval };
}

const AVAILABILITIES = ["ready", "unavailable", "migrating"];

function statusFrom(answer: unknown): LibraryStatus {
  const value = answer as Partial<LibraryStatus> | null;
  if (!value || !AVAILABILITIES.includes(value.availability as string)) throw new Error("unexpected library status");
  return { availability: value.availability!, isDefault: value.isDefault === true, locationLabel: String(value.locationLabel ?? "") };
}

export function createGeneralStore() {
  const store = createStore<GeneralState>(INITIAL);
  const { get } = store;
  let mounted = true;
  let statusRun = 0;
  let startupRun = 0;
  const set = (patch: Partial<GeneralState>) => mounted && store.set(patch);

  async function loadStatus(clearError = false): Promise<void> {
    const run = ++statusRun;
    const latest = () => mounted && run === statusRun;
    try {
      const status = statusFrom(await ipc.getLibraryStatus());
      if (latest()) set(clearError ? { status, statusFailed: false, actionError: null } : { status, statusFailed: false });
    } catch {
      if (latest()) set({ statusFailed: true });
    }
  }

  async function loadStartup(): Promise<void> {
    if (get().startupChanging) return;
    const run = ++startupRun;
    const latest = () => mounted && run === startupRun;
    set({ startupLoading: true });
    try {
      const startup = startupFrom(await ipc.getStartupSettings());
      if (latest()) set({ startup, startupLoading: false, startupError: null });
    } catch {
      if (latest()) set({ startupLoading: false, startupError: "Couldn't load startup settings." });
    }
  }

  // One change at a time; a change makes any load still on its way stale.
  async function changeStartup(run: () => Promise<void>, failure: string): Promise<void> {
    if (get().startupChanging) return;
    startupRun++;
    set({ startupChanging: true, startupLoading: false, startupError: null });
    try {
      await run();
    } catch {
      set({ startupError: failure });
    } finally {
      set({ startupChanging: false });
    }
  }

  const actions = {
    loadStatus,
    loadStartup,

    async chooseLanguage(code: Language): Promise<void> {
      if (code === pageLanguage.get() || get().languageSaving) return;
      set({ languageSaving: true, languageFailed: false });
      try {
        // The table first: a language the page cannot show is not saved.
        await loadLanguageTable(code);
        await ipc.setLanguage(code);
        // The page follows the saved choice even if the tab has gone meanwhile.
        await switchPageLanguage(code);
        set({ languageSaving: false });
      } catch {
        set({ languageSaving: false, languageFailed: true });
      }
    },

    toggleStartup(): Promise<void> {
      const { startup, startupLoading } = get();
      if (!startup || !startup.supported || startupLoading) return Promise.resolve();
      return changeStartup(async () => {
        const answer = startupFrom(await ipc.setStartupEnabled(!startupSwitchOn(startup)));
        set({ startup: answer });
      }, "Couldn't change startup settings.");
    },

    openSystemStartupSettings(): Promise<void> {
      let opened = false;
      return changeStartup(async () => {
        await ipc.openSystemStartupSettings();
        opened = true;
      }, "Couldn't open system startup settings.").then(() => {
        if (opened) return loadStartup();
      });
    },

    // Ignored while another action runs. The status is reloaded either way; a failure's text
    // stays through that reload.
    async runLibraryAction(id: LibraryActionId): Promise<void> {
      if (get().actionBusy) return;
      set({ actionBusy: true, actionError: null });
      let failed = false;
      try {
        await LIBRARY_ACTIONS[id].run();
      } catch {
        failed = true;
        set({ actionError: LIBRARY_ACTIONS[id].failure });
      }
      await loadStatus(!failed);
      set({ actionBusy: false });
    },

    dispose() {
      mounted = false;
    },
  };

  return { get, subscribe: store.subscribe, actions };
}

export type GeneralStore = ReturnType<typeof createGeneralStore>;
