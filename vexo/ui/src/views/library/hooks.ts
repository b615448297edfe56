// The library window's hooks: reading the store, the load with the core's events, the
// window-wide keys, file drops, and the values derived for the captures section.
import { useEffect, useMemo, useState, type MutableRef } from "preact/hooks";
import { useSyncExternalStore } from "preact/compat";
import { events, ipc, type RecordingSaveJob } from "../../ipc";
import { pageLanguage } from "../../language";
import { isComposing, isTextField } from "../../components/text-composition";
import { effectiveSelection, filterItems, groupByDay, noticeDuration, shownList, tagList } from "./model";
import { currentItems, shortcutFor, type LibraryState } from "./guards";
import type { LibraryStore } from "./store";
import { listen } from "../../components/listen";

export function useLibraryState(store: LibraryStore): LibraryState {
  return useSyncExternalStore(store.subscribe, store.get);
}

// The first load, the events the window follows for its lifetime (the initial requests for
// saving jobs and GIF states give way to events that came first), the capture shortcut asked
// each time the captures section is entered, and the notice's time on screen.
export function useLibraryLoad(store: LibraryStore, state: LibraryState): void {
  const { actions } = store;
  useEffect(() => {
    void actions.load();
    let alive = true;
    const stops: Array<() => void> = [];
    const keep = (subscription: Promise<() => void>) => subscription.then((stop) => (alive ? stops.push(stop) : stop()));
    let jobsFromEvent = false;
    const gifsFromEvent = new Set<string>();
    keep(events.libraryChanged(() => void actions.load())).catch(() => undefined);
    keep(events.notice(actions.noticeFromEvent)).catch(() => undefined);
    keep(events.error(actions.errorFromEvent)).catch(() => undefined);
    keep(events.assetContentChanged(actions.bumpRevision)).catch(() => undefined);
    keep(
      events.recordingSaveJobs((jobs: RecordingSaveJob[]) => {
        jobsFromEvent = true;
        actions.applyJobs(jobs, false);
      }),
    )
      .catch(() => undefined)
      .then(() => ipc.getRecordingSaveJobs())
      .then((jobs) => {
        if (alive && !jobsFromEvent && Array.isArray(jobs)) actions.applyJobs(jobs, true);
      })
      .catch(() => undefined);
    keep(
      events.gifConversionState((gif) => {
        if (!gif || typeof gif.id !== "string") return;
        gifsFromEvent.add(gif.id);
        actions.setGifState(gif);
      }),
    )
      .catch(() => undefined)
      .then(() => ipc.getGifConversionStates())
      .then((states) => {
        if (alive && Array.isArray(states)) actions.addGifStates(states, gifsFromEvent);
      })
      .catch(() => undefined);
    return () => {
      alive = false;
      for (const stop of stops) stop();
    };
  }, []);

  useEffect(() => {
    if (state.section !== "captures") return;
    let alive = true;
    ipc
      .getShortcutStatus()
      .then((answer) => {
        if (alive) actions.setShortcut(answer && answer.status === "enabled" && answer.label ? answer.label : null);
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, [state.section]);

  useEffect(() => {
    const notice = state.notice;
    if (!notice) return;
    const timer = setTimeout(() => actions.expireNotice(notice), noticeDuration(notice.symbol));
    return () => clearTimeout(timer);
  }, [state.notice]);
}


// Ctrl/Cmd+F and Ctrl/Cmd+V of the captures section.
export function useLibraryShortcuts(store: LibraryStore, search: MutableRef<HTMLInputElement | null>): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const { key, ctrlKey, metaKey, altKey, shiftKey } = event;
      const action = shortcutFor({ key, ctrlKey, metaKey, altKey, shiftKey, composing: isComposing(event), inText: isTextField(event.target) }, store.get());
      if (action === "search" && search.current) {
        event.preventDefault();
        search.current.focus();
        search.current.select();
      } else if (action === "paste") {
        event.preventDefault();
        void store.actions.paste();
      }
    };
    return listen(window, { keydown: onKey });
  }, []);
}

// File drops from the desktop carry their paths as file: URIs.
export function droppedPaths(uriList: string): string[] {
  return uriList
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line.startsWith("file://"))
    .map((line) => {
      try {
        return decodeURIComponent(new URL(line).pathname);
      } catch {
        return "";
      }
    })
    .filter((path) => path !== "");
}

export function useFileDrops(store: LibraryStore): void {
  useEffect(() => {
    const { actions } = store;
    const carriesFiles = (event: DragEvent) => [...(event.dataTransfer?.types ?? [])].some((type) => type === "Files" || type === "text/uri-list");
    const onOver = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      actions.dragOver();
    };
    const onLeave = (event: DragEvent) => {
      if (event.relatedTarget === null) actions.dragLeave();
    };
    const onDrop = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      actions.drop(droppedPaths(event.dataTransfer?.getData("text/uri-list") ?? ""));
    };
    return listen(window, { dragenter: onOver, dragover: onOver, dragleave: onLeave, drop: onDrop });
  }, []);
}

export function useWindowWidth(): number {
  const [width, setWidth] = useState(window.innerWidth);
  useEffect(() => {
    return listen(window, { resize: () => setWidth(window.innerWidth) });
  }, []);
  return width;
}

// What the captures section shows, derived from the state; selected ids that leave the filtered
// items are dropped.
export function useCaptures(store: LibraryStore, state: LibraryState) {
  const { placeholders, kind, favoritesOnly, tagFilter, view, searchText, selected, selectionMode } = state;
  const items = currentItems(state);
  const filtered = useMemo(() => filterItems(items, { kind, favoritesOnly, tagFilter }), [items, kind, favoritesOnly, tagFilter]);
  const tags = useMemo(() => tagList(items, tagFilter), [items, tagFilter]);
  const entries = useMemo(
    () => shownList(placeholders, filtered, { kind, favoritesOnly, tagFilter, view, searchText }),
    [placeholders, filtered, view, searchText, kind, favoritesOnly, tagFilter],
  );
  // Day headings are texts too: a language change redraws them.
  const language = pageLanguage.get();
  const groups = useMemo(() => groupByDay(entries, Date.now()), [entries, language]);
  const selection = effectiveSelection(selected, filtered);
  useEffect(() => {
    if (selection.length !== selected.size) store.actions.setSelected(new Set(selection));
  }, [filtered]);
  return { items, filtered, tags, entries, groups, selection, selectionActive: selectionMode || selection.length > 0 };
}
