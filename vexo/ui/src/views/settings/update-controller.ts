// The state behind the About tab's version row. The library window creates one controller when it
// opens and hands it to Settings, so the version is known before Settings is first shown. Updates
// are installed by hand from a downloaded package: nothing here checks for or fetches an update.
import { currentWindow, ipc } from "../../ipc";
import { createStore } from "../library/store";

export type UpdateStatus = { kind: "idle" } | { kind: "error"; action: "open" };

export interface UpdateSnapshot {
  // Empty until the framework has answered.
  currentVersion: string;
  manualUpdates: boolean;
  // Whether this build was given the release and project pages' addresses; its buttons show only then.
  releasePage: boolean;
  projectPage: boolean;
  updateState: UpdateStatus;
  // Never true: no update is ever offered, so the library window never marks Settings.
  hasUpdate: boolean;
  busy: boolean;
}

export interface UpdateController {
  get(): UpdateSnapshot;
  subscribe(listener: () => void): () => void;
  start(): void;
  openRecoveryPage(): Promise<void>;
  unmount(): void;
}

export function createUpdateController(userAgent: string = typeof navigator === "undefined" ? "" : navigator.userAgent): UpdateController {
  const store = createStore<UpdateSnapshot>({
    currentVersion: "",
    manualUpdates: /Linux/.test(userAgent),
    releasePage: false,
    projectPage: false,
    updateState: { kind: "idle" },
    hasUpdate: false,
    busy: false,
  });
  let mounted = true;
  const set = (patch: Partial<UpdateSnapshot>) => mounted && store.set(patch);

  return {
    get: store.get,
    subscribe: store.subscribe,
    start() {
      currentWindow
        .appVersion()
        .then((version) => typeof version === "string" && set({ currentVersion: version }))
        .catch(() => undefined);
      ipc
        .platformCapabilities()
        .then((capabilities) => {
          const given = capabilities as { manualUpdates?: unknown } | null;
          if (typeof given?.manualUpdates === "boolean") set({ manualUpdates: given.manualUpdates });
        })
        .catch(() => undefined);
      // A failure leaves both buttons out, as in a build without the pages' addresses.
      ipc
        .getAboutPages()
        .then((pages) => {
          const given = pages as { releasePage?: unknown; projectPage?: unknown } | null;
          set({ releasePage: given?.releasePage === true, projectPage: given?.projectPage === true });
        })
        .catch(() => undefined);
    },
    // A success leaves an earlier error standing: only a new library window starts clean.
    async openRecoveryPage() {
      if (store.get().busy) return;
      set({ busy: true });
      try {
        await ipc.openReleasePage();
      } catch {
        set({ updateState: { kind: "error", action: "open" } });
      } finally {
        set({ busy: false });
      }
    },
    unmount() {
      mounted = false;
    },
  };
}
