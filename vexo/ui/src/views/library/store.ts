// The library window's store: one state record, changed only by its actions (the loading here, the
// groups in store-actions.ts). The window creates one when it is drawn; views read it through hooks
// and call the actions.
import { ipc } from "../../ipc";
import { INITIAL_STATE, keepsTagFilter, type LibraryState } from "./guards";
import { batchActions, feedbackActions, importActions, itemActions, libraryStatusActions, navigationActions, tagActions, type LibraryContext } from "./store-actions";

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

  const showNotice = (title: string, symbol = "checkmark") => set({ notice: { id: `local-${++noticeCounter}`, title, symbol } });
  const showError = (message: string) => set({ error: { message, recovery: null } });
  const context: LibraryContext = {
    get,
    set,
    load,
    show: (patch) => set((s) => ({ ...patch, selected: new Set<string>(), selectionMode: false, viewResets: s.viewResets + 1 })),
    showNotice,
    showError,
  };

  const items = itemActions(context);
  const actions = {
    load,
    showNotice,
    showError,
    ...navigationActions(context),
    ...importActions(context),
    ...libraryStatusActions(context),
    ...feedbackActions(context),
    ...items,
    ...batchActions(context, items.updateItems),
    ...tagActions(context, items.updateItems),
  };

  return { ...store, actions };
}

export type LibraryStore = ReturnType<typeof createLibraryStore>;
export type LibraryActions = LibraryStore["actions"];
