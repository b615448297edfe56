// The viewer window's store: one state record and the actions on it — loading the item (again
// after its file changed), what a missing or unreadable file offers, copying, and the close guard
// that waits for the video editor's edit and never closes during an export. The window creates
// one per item; the view reads it and calls the actions.
import { createStore } from "../library/store";
import { currentWindow, events, ipc, type AssetDto } from "../../ipc";
import { stateForAvailability, type ViewerState } from "./viewer-state";
import { NO_VIDEO_CAPABILITIES, videoCapabilitiesFrom, type VideoCapabilities } from "../video/project";
import type { ClosePreparation } from "../video/useProjectAutosave";

export type CloseDialog = null | "export" | "save";

export interface ViewerWindowState {
  state: ViewerState;
  mediaRevision: number;
  // The video once seen: its player stays while the item reloads or fails.
  video: AssetDto | null;
  notice: string | null;
  busy: boolean;
  copying: boolean;
  editing: boolean;
  caps: VideoCapabilities;
  prep: ClosePreparation | null;
  confirmRemove: boolean;
  dialog: CloseDialog;
  preparing: boolean;
  textOpen: boolean;
}

const INITIAL: ViewerWindowState = {
  state: { kind: "loading" }, mediaRevision: 0, video: null, notice: null, busy: false, copying: false, editing: false,
  caps: NO_VIDEO_CAPABILITIES, prep: null, confirmRemove: false, dialog: null, preparing: false, textOpen: false,
};

const SOURCE_CHANGED = "The original video changed. The saved edit has been kept and cannot be applied to this file.";

async function availability(id: string): Promise<string | null> {
  try {
    return (await ipc.getAssetAvailability(id))?.status ?? null;
  } catch {
    return null;
  }
}

export function createViewerStore(id: string) {
  const store = createStore<ViewerWindowState>({ ...INITIAL });
  const { get, set } = store;
  // Each load (and each change that makes answers in flight stale) takes the next number.
  let seq = 0;
  let closing = false;
  const exporting = () => get().prep?.busy === true;

  const load = async (): Promise<boolean> => {
    const mine = ++seq;
    set({ state: { kind: "loading" }, confirmRemove: false, notice: null, ...(!get().video && { editing: false }) });
    try {
      const item = await ipc.getAsset(id);
      if (mine !== seq) return false;
      set({ state: { kind: "ready", item }, ...(item.kind === "video" && { video: item }) });
      return true;
    } catch {
      const status = await availability(id);
      if (mine === seq) set({ state: stateForAvailability(status, get().video) });
      return false;
    }
  };

  // The video editor's edit is saved and checked first; then the item loads and its media again.
  const reload = async () => {
    const editor = get().prep;
    if (editor && !(await editor.prepareReload().catch(() => false))) {
      set((s) => ({ notice: s.notice ?? "Couldn't save your latest changes" }));
      return;
    }
    if (await load()) {
      seq += 1;
      set((s) => ({ mediaRevision: s.mediaRevision + 1 }));
    }
  };

  // Runs one of the problem screen's actions, one at a time and never during an export.
  const guarded = async (action: () => Promise<void>) => {
    if (get().busy || exporting()) return;
    set({ busy: true });
    try {
      await action();
    } finally {
      set({ busy: false });
    }
  };

  const actions = {
    // The capabilities, the first load and the item's content changes; answers the cleanup.
    start(): () => void {
      void ipc
        .platformCapabilities()
        .then((answer) => set({ caps: videoCapabilitiesFrom(answer) }))
        .catch(() => undefined);
      void load();
      const off = events.assetContentChanged((changed) => {
        if (changed !== id) return;
        const video = get().video;
        if (video) {
          seq += 1;
          set({ state: { kind: "playbackFailed", item: video }, notice: SOURCE_CHANGED });
        } else {
          set((s) => ({ mediaRevision: s.mediaRevision + 1 }));
          void load();
        }
      });
      return () => {
        seq += 1;
        void off.then((stop) => stop()).catch(() => undefined);
      };
    },

    async mediaError(): Promise<void> {
      const shown = get().state;
      if (shown.kind !== "ready") return;
      const mine = seq;
      const status = await availability(id);
      const now = get().state;
      if (mine === seq && now.kind === "ready" && now.item === shown.item) set({ state: stateForAvailability(status, shown.item) });
    },

    retry: () => guarded(reload),

    restore: () =>
      guarded(async () => {
        set({ notice: null });
        let linked = false;
        try {
          linked = (await ipc.restoreMissingAsset(id)) === true;
        } catch {
          set({ notice: "Couldn't restore this file" });
        }
        if (linked) await reload();
      }),

    remove: () =>
      guarded(async () => {
        set({ notice: null });
        const editor = get().prep;
        if (editor && !(await editor.prepareClose().catch(() => false))) return set({ notice: "Couldn't save your latest changes" });
        try {
          await ipc.removeMissingAsset(id);
        } catch {
          return set({ notice: "Couldn't update this item" });
        }
        closing = true;
        void currentWindow.destroy().catch(() => undefined);
      }),

    async copy(file: boolean): Promise<void> {
      const { state: shown, copying, editing } = get();
      if (shown.kind !== "ready" || copying || editing) return;
      const mine = seq;
      set({ copying: true });
      try {
        await (file ? ipc.copyAssetFile(shown.item.id) : ipc.copyAsset(shown.item.id));
      } catch {
        if (mine === seq) set({ notice: "Couldn't copy this capture." });
      } finally {
        set({ copying: false });
      }
    },

    // The close guard: an export holds the window open; otherwise the edit is saved first.
    async requestClose(force = false): Promise<void> {
      if (closing) return;
      if (!force && exporting()) return set({ dialog: "export" });
      closing = true;
      if (!force) {
        set({ preparing: true });
        let saved = false;
        try {
          const prep = get().prep;
          saved = prep ? await prep.prepareClose() : true;
        } catch {
          saved = false;
        }
        set({ preparing: false });
        if (!saved) {
          closing = false;
          return set({ dialog: "save" });
        }
      }
      void currentWindow.destroy().catch(() => {
        closing = false;
      });
    },

    // The close request of the title bar, Ctrl+W and Escape: an open dialog answers first.
    closeUnlessDialog(): void {
      if (!get().dialog) void actions.requestClose();
    },

    setDialog: (dialog: CloseDialog) => set({ dialog }),
    setConfirmRemove: (confirmRemove: boolean) => set({ confirmRemove }),
    setTextOpen: (textOpen: boolean) => set({ textOpen }),
    setEditing: (editing: boolean) => set({ editing }),
    setPrep: (prep: ClosePreparation | null) => set({ prep }),
  };
  return { ...store, ...actions };
}

export type ViewerStore = ReturnType<typeof createViewerStore>;
