// The About tab's support actions: copying the support information, and opening a support folder
// or the project's page, which share one in-flight guard and one error text.
import { ipc } from "../../ipc";
import { createStore } from "../library/store";

export type CopyState = "idle" | "copying" | "copied" | "error";
export type SupportFolder = "settings" | "logs";

export interface AboutState {
  copy: CopyState;
  linkBusy: boolean;
  linkError: string | null;
}

export const COPIED_FOR_MS = 1800;

export const SUPPORT_FOLDERS: ReadonlyArray<{ value: SupportFolder; label: string }> = [
  { value: "settings", label: "Settings Folder" },
  { value: "logs", label: "Logs Folder" },
];

export function createAboutStore() {
  const store = createStore<AboutState>({ copy: "idle", linkBusy: false, linkError: null });
  const { get } = store;
  let mounted = true;
  let copiedTimer: ReturnType<typeof setTimeout> | undefined;
  const set = (patch: Partial<AboutState>) => mounted && store.set(patch);

  async function link(run: () => Promise<unknown>, failure: string): Promise<void> {
    if (get().linkBusy) return;
    // One error line at a time: a new action's outcome replaces the last one's.
    set({ linkBusy: true, linkError: null, ...(get().copy === "error" ? { copy: "idle" } : {}) });
    try {
      await run();
    } catch {
      set({ linkError: failure });
    } finally {
      set({ linkBusy: false });
    }
  }

  const actions = {
    async copyInfo(): Promise<void> {
      if (get().copy === "copying") return;
      clearTimeout(copiedTimer);
      set({ copy: "copying", linkError: null });
      try {
        await ipc.copySupportInfo();
        set({ copy: "copied" });
        if (mounted) copiedTimer = setTimeout(() => set({ copy: "idle" }), COPIED_FOR_MS);
      } catch {
        set({ copy: "error" });
      }
    },
    openFolder: (folder: SupportFolder) => link(() => ipc.openSupportFolder(folder), "Couldn't open folder"),
    openProjectPage: () => link(ipc.openProjectPage, "Couldn't open the project page."),
    dispose() {
      mounted = false;
      clearTimeout(copiedTimer);
    },
  };

  return { get, subscribe: store.subscribe, actions };
}

export type AboutStore = ReturnType<typeof createAboutStore>;
