// A value the Settings view loads the first time a tab needs it and keeps for as long as the view
// lives, across switches of tab (the text recognition settings).
import { createStore } from "../library/store";

export interface KeptLoadState<T> {
  value: T | null;
  loading: boolean;
  failed: boolean;
  loadedOnce: boolean;
}

export function createKeptLoad<T>(loader: (() => Promise<T>) | null) {
  const store = createStore<KeptLoadState<T>>({ value: null, loading: false, failed: false, loadedOnce: false });
  let mounted = true;
  let visited = false;
  let run = 0;
  const set = (patch: Partial<KeptLoadState<T>>) => mounted && store.set(patch);

  async function load(): Promise<void> {
    if (!loader) return;
    const mine = ++run;
    set({ loading: true, failed: false });
    try {
      const value = await loader();
      if (mine === run) set({ value, loading: false, loadedOnce: true });
    } catch {
      if (mine === run) set({ loading: false, failed: true });
    }
  }

  return {
    get: store.get,
    subscribe: store.subscribe,
    // Loads on the first visit only.
    visit() {
      if (visited) return;
      visited = true;
      void load();
    },
    reload: load,
    // An operation's answer replaces the value and wins over a load still on its way.
    replace(value: T) {
      run++;
      set({ value, loading: false, failed: false, loadedOnce: true });
    },
    dispose() {
      mounted = false;
    },
  };
}

export type KeptLoad<T> = ReturnType<typeof createKeptLoad<T>>;
