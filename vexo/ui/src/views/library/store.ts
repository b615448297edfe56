// The library window's store: one state record, changed only by the actions below. The window
// creates one when it is drawn; views read it through hooks and call the actions.
import { ipc, type AssetDto, type ErrorPayload, type GifConversionState, type NoticePayload, type RecordingSaveJob } from "../../ipc";
import { formatText, translate } from "../../i18n";
import { applySavingJobs } from "./model";
import { canImport, canNavigate, INITIAL_STATE, keepsTagFilter, type ExportProblems, type LibraryState, type Section, type View } from "./guards";

export interface Store<S> {
  get(): S;
  set(patch: Partial<S> | ((state: S) => Partial<S>)): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<S extends object>(initial: S): Store<S> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(patch) {
      const change = typeof patch === "function" ? patch(state) : patch;
      state = { ...state, ...change };
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

const failureText = (failure: unknown) => (typeof failure === "string" ? failure : String(failure));

export function createLibraryStore(initial: Partial<LibraryState> = {}) {
  const store = createStore<LibraryState>({ ...INITIAL_STATE, ...initial });
  const { get, set } = store;
  let sequence = 0;
  let noticeCounter = 0;

  // Each run takes a new number; a run that is no longer the latest drops its answers.
  async function load(): Promise<void> {
    const run = ++sequence;
    const latest = () => run === sequence;
    try {
      const status = await ipc.getLibraryStatus();
      if (!latest()) return;
      set({ status, loadFailed: false });
      if (status.availability !== "ready") {
        set({ result: null, pending: 0 });
        return;
      }
      const query = get().searchText.trim();
      const showingTrash = get().view === "trash";
      const [answer, recordings] = await Promise.all([ipc.listAssets(query, showingTrash), ipc.listPendingRecordings().catch(() => [] as unknown[])]);
      if (!latest()) return;
      const items = Array.isArray(answer) ? answer : [];
      set((s) => ({
        result: { query, showingTrash, items },
        tagFilter: keepsTagFilter(query, s.tagFilter, items) ? s.tagFilter : null,
        pending: Array.isArray(recordings) ? recordings.length : 0,
        availability: new Map(),
        placeholders: [...s.jobs],
      }));
    } catch {
      if (!latest()) return;
      set({ loadFailed: true, result: null, pending: 0 });
    } finally {
      if (latest()) set({ loadedOnce: true });
    }
  }

  // Any change of what is shown clears the selection and sends the grid back to the top.
  const show = (patch: Partial<LibraryState>) => set((s) => ({ ...patch, selected: new Set<string>(), selectionMode: false, viewResets: s.viewResets + 1 }));

  const showNotice = (title: string, symbol = "checkmark") => set({ notice: { id: `local-${++noticeCounter}`, title, symbol } });
  const showError = (message: string) => set({ error: { message, recovery: null } });

  const resetView = () => show({ searchText: "", view: "library", section: "captures", kind: "all", favoritesOnly: false, tagFilter: null });

  // Import and paste share their guard and their single flight.
  async function importing(run: () => Promise<void>, failure: string) {
    if (!canImport(get())) return;
    set({ importRunning: true });
    try {
      await run();
    } catch {
      showNotice(translate(failure), "exclamationmark.triangle");
    } finally {
      set({ importRunning: false });
    }
  }

  const actions = {
    load,
    showNotice,
    showError,

    // Text History locks the navigation while it edits or recognises.
    setNavigationLocked: (locked: boolean) => set({ navigationLocked: locked }),

    changeSearch(text: string) {
      if (text === get().searchText) return;
      show({ searchText: text });
      void load();
    },
    setKind: (kind: LibraryState["kind"]) => show({ kind }),
    setFavoritesOnly: (favoritesOnly: boolean) => show({ favoritesOnly }),
    setTagFilter: (tagFilter: string | null) => show({ tagFilter }),

    // Library and Trash reset the filters but keep the search; leaving Text History releases its lock.
    switchSection(section: Section, view?: View) {
      if (!canNavigate(get())) return;
      const viewChanged = view !== undefined && view !== get().view;
      show(view ? { section, view, kind: "all", favoritesOnly: false, tagFilter: null } : { section });
      if (section !== "text") set({ navigationLocked: false });
      if (viewChanged) void load();
    },

    importPaths: (paths?: string[]) =>
      importing(async () => {
        const answer = await ipc.importMedia(paths);
        const ids = Array.isArray(answer?.ids) ? answer.ids : [];
        const failed = Number(answer?.failed) || 0;
        if (failed > 0) showNotice(formatText("Imported %d files; %d could not be imported.", ids.length, failed), "exclamationmark.triangle");
        else if (ids.length > 0) showNotice(formatText("Imported %d files.", ids.length));
        if (ids.length > 0 && !get().navigationLocked) resetView();
        void load();
      }, "Could not import these files. Choose supported local images or videos."),

    paste: () =>
      importing(async () => {
        await ipc.pasteClipboardImage();
        if (!get().navigationLocked) resetView();
        showNotice(translate("Clipboard image added to Library."));
        void load();
      }, "Could not paste an image from the clipboard."),

    // Files dragged from the desktop: an overlay while they hover, an import of their paths on drop.
    dragOver: () => get().dropHover || set({ dropHover: true }),
    dragLeave: () => set({ dropHover: false }),
    drop(paths: string[]) {
      set({ dropHover: false });
      if (paths.length > 0) void actions.importPaths(paths);
    },

    async locationAction(run: () => Promise<unknown>) {
      if (get().locationRunning) return;
      set({ locationRunning: true });
      try {
        await run();
      } catch {
        showError("Couldn't update location");
      } finally {
        set({ locationRunning: false });
        void load();
      }
    },

    async retryPending() {
      if (get().retryRunning) return;
      set({ retryRunning: true });
      try {
        await ipc.retryPendingRecordings();
      } catch {
        showError("Could not save the recording.");
      } finally {
        set({ retryRunning: false });
        void load();
      }
    },

    // Saving placeholders: events replace the list; a job gone from it (or the first answer) loads.
    applyJobs(jobs: RecordingSaveJob[], initial: boolean) {
      const s = get();
      const next = applySavingJobs(s.jobs, s.placeholders, jobs, initial);
      set({ jobs, placeholders: next.placeholders });
      if (next.reload) void load();
    },

    setGifState: (state: GifConversionState) => set((s) => ({ gifStates: new Map(s.gifStates).set(state.id, state) })),
    // The initial request's states, for the ids no event has spoken of yet.
    addGifStates: (states: GifConversionState[], fromEvent: ReadonlySet<string>) =>
      set((s) => {
        const gifStates = new Map(s.gifStates);
        for (const state of states) if (!fromEvent.has(state.id)) gifStates.set(state.id, state);
        return { gifStates };
      }),
    forgetGifState: (id: string) =>
      set((s) => {
        const gifStates = new Map(s.gifStates);
        gifStates.delete(id);
        return { gifStates };
      }),
    async convertToGif(id: string) {
      actions.setGifState({ id, isConverting: true, phase: "preparing", progress: null, error: null });
      try {
        await ipc.convertToGif(id);
      } catch (failure) {
        actions.setGifState({ id, isConverting: false, phase: "failed", progress: null, error: failureText(failure) });
      }
    },
    async cancelGif(id: string) {
      try {
        await ipc.cancelGifConversion(id);
      } catch (failure) {
        showError(failureText(failure));
      }
    },

    noticeFromEvent: (payload: NoticePayload | null) =>
      payload && set({ notice: { id: String(payload.id), title: String(payload.title ?? ""), symbol: String(payload.symbol ?? "") } }),
    errorFromEvent: (payload: ErrorPayload | null) => payload && set({ error: { message: String(payload.message ?? ""), recovery: payload.recovery ?? null } }),
    // A notice goes when its time is up, unless another replaced it meanwhile.
    expireNotice: (notice: LibraryState["notice"]) => set((s) => ({ notice: s.notice === notice ? null : s.notice })),
    closeError: () => set({ error: null }),

    async recover(recovery: string) {
      if (recovery === "authorizeScreenshot") {
        if (get().recoveryRunning) return;
        set({ recoveryRunning: true });
        try {
          await ipc.authorizeScreenshot();
          set({ error: null });
          showNotice(translate("Screenshot access is ready. Try Capture again."));
        } catch {
          // The banner stays so the user can ask again.
        } finally {
          set({ recoveryRunning: false });
        }
        return;
      }
      if (recovery === "quitVexo") void ipc.quitApp().catch(() => undefined);
      else void ipc.openSettings(recovery).catch(() => undefined);
      set({ error: null });
    },

    setShortcut: (shortcut: string | null) => set({ shortcut }),

    // Selection and the busy flags of the grid's batch actions.
    setSelected: (selected: Set<string>) => set({ selected }),
    setSelectionMode: (selectionMode: boolean) => set({ selectionMode }),
    toggleSelection(active: boolean) {
      if (active) set({ selected: new Set(), selectionMode: false });
      else set({ selectionMode: true });
    },
    setLibraryBusy: (libraryBusy: boolean) => set({ libraryBusy }),
    setExportBusy: (exportBusy: boolean) => set({ exportBusy }),
    setExportProblems: (exportProblems: ExportProblems) => set({ exportProblems }),
    setAvailability: (update: (map: Map<string, string>) => Map<string, string>) => set((s) => ({ availability: update(s.availability) })),
    updateItems: (update: (items: AssetDto[]) => AssetDto[]) => set((s) => ({ result: s.result ? { ...s.result, items: update(s.result.items) } : s.result })),
  };

  return { ...store, actions };
}

export type LibraryStore = ReturnType<typeof createLibraryStore>;
export type LibraryActions = LibraryStore["actions"];
