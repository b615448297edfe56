// The library store's action groups. Each takes what the store shares (its state, its setter, the
// load and the feedback) and answers its actions; createLibraryStore composes them into one record.
import { ipc, type AssetDto, type AssetTagEdit, type ErrorPayload, type GifConversionState, type NoticePayload, type RecordingSaveJob, type TagsAction } from "../../ipc";
import { systemReason } from "../../errors";
import { formatText, sentences, translate } from "../../i18n";
import { applySavingJobs, fillCount } from "./model";
import { canImport, canNavigate, filteredItems, selectionOf, type ExportProblems, type LibraryState, type Section, type View } from "./guards";

export interface LibraryContext {
  get(): LibraryState;
  set(patch: Partial<LibraryState> | ((state: LibraryState) => Partial<LibraryState>)): void;
  load(): Promise<void>;
  // A change of what is shown: it clears the selection and sends the grid back to the top.
  show(patch: Partial<LibraryState>): void;
  showNotice(title: string, symbol?: string): void;
  showError(message: string): void;
}

const sameTags = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((tag, index) => tag === b[index]);

// A system reason in the user's words and language; any other text is the core's own sentence.
const failureText = (failure: unknown) => {
  const known = systemReason(failure);
  return known ? translate(known) : typeof failure === "string" ? failure : String(failure);
};

// Search, filters, sections and the header's shortcut; Text History locks the navigation while it
// edits or recognises.
export function navigationActions({ get, set, load, show }: LibraryContext) {
  return {
    setNavigationLocked: (locked: boolean) => set({ navigationLocked: locked }),
    setShortcut: (shortcut: string | null) => set({ shortcut }),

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
  };
}

// Import, paste and files dropped from the desktop.
export function importActions({ get, set, load, show, showNotice }: LibraryContext) {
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

  const importPaths = (paths?: string[]) =>
    importing(async () => {
      const answer = await ipc.importMedia(paths);
      const ids = Array.isArray(answer?.ids) ? answer.ids : [];
      const failed = Number(answer?.failed) || 0;
      if (failed > 0) {
        const reason = (Array.isArray(answer?.reasons) ? answer.reasons : []).map(systemReason).find(Boolean);
        const count = formatText("Imported %d files; %d could not be imported.", ids.length, failed);
        showNotice(reason ? sentences(count, translate(reason)) : count, "exclamationmark.triangle");
      }
      else if (ids.length > 0) showNotice(formatText("Imported %d files.", ids.length));
      if (ids.length > 0 && !get().navigationLocked) resetView();
      void load();
    }, "Could not import these files. Choose supported local images or videos.");

  return {
    importPaths,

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
      if (paths.length > 0) void importPaths(paths);
    },
  };
}

// The library's location, the recordings still to save and their placeholders.
export function libraryStatusActions({ get, set, load, showError }: LibraryContext) {
  return {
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
  };
}

// Notices, the error banner and what its recovery button does.
export function feedbackActions({ get, set, showNotice }: LibraryContext) {
  return {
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
  };
}

// One item's GIF conversion, preview revision and file availability, and the shown items' records.
export function itemActions({ get, set, load, showError }: LibraryContext) {
  const setGifState = (state: GifConversionState) => set((s) => ({ gifStates: new Map(s.gifStates).set(state.id, state) }));
  // A new revision starts the item's preview over, with its file taken as ready.
  const bumpRevision = (id: string) =>
    set((s) => ({ revisions: new Map(s.revisions).set(id, (s.revisions.get(id) ?? 0) + 1), availability: new Map(s.availability).set(id, "ready") }));

  return {
    setGifState,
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
      setGifState({ id, isConverting: true, phase: "preparing", progress: null, error: null });
      try {
        await ipc.convertToGif(id);
      } catch (failure) {
        setGifState({ id, isConverting: false, phase: "failed", progress: null, error: failureText(failure) });
      }
    },
    async cancelGif(id: string) {
      try {
        await ipc.cancelGifConversion(id);
      } catch (failure) {
        showError(failureText(failure));
      }
    },

    bumpRevision,
    // A card's answer about its file counts only for the preview revision it asked about.
    reportAvailability(id: string, revision: number, status: string) {
      if ((get().revisions.get(id) ?? 0) !== revision) return;
      set((s) => ({ availability: new Map(s.availability).set(id, status) }));
      if (status === "libraryUnavailable") void load();
    },
    async restoreMissing(id: string) {
      set({ error: null });
      try {
        if (await ipc.restoreMissingAsset(id)) {
          bumpRevision(id);
          void load();
        }
      } catch {
        showError("Couldn't restore this file");
      }
    },

    setAvailability: (update: (map: Map<string, string>) => Map<string, string>) => set((s) => ({ availability: update(s.availability) })),
    updateItems: (update: (items: AssetDto[]) => AssetDto[]) => set((s) => ({ result: s.result ? { ...s.result, items: update(s.result.items) } : s.result })),
  };
}

type UpdateItems = ReturnType<typeof itemActions>["updateItems"];

// The batch commands, export, the Trash and the selection with the grid's busy flags.
export function batchActions({ get, set, load, showNotice, showError }: LibraryContext, updateItems: UpdateItems) {
  // The batch commands and tag changes for several items run as one library action at a time;
  // success clears the selection and shows its notice.
  async function libraryAction(run: () => Promise<unknown>, notice: string | null, failure = "Couldn't complete this action", onSuccess?: () => void) {
    if (get().libraryBusy) return;
    set({ libraryBusy: true });
    try {
      await run();
      onSuccess?.();
      set({ selected: new Set() });
      if (notice) showNotice(translate(notice));
      void load();
    } catch {
      showError(failure);
    } finally {
      set({ libraryBusy: false });
    }
  }

  return {
    libraryAction,
    setFavorites(ids: string[], favorite: boolean) {
      const label = favorite ? "Add to Favorites" : "Remove from Favorites";
      return libraryAction(() => ipc.batchSetFavorite(ids, favorite), label, undefined, () =>
        updateItems((items) => items.map((item) => (ids.includes(item.id) ? { ...item, isFavorite: favorite } : item))),
      );
    },

    // One export at a time; the files that failed are listed and their captures selected.
    async exportSelection() {
      if (get().exportBusy) return;
      set({ exportBusy: true, exportProblems: { failed: false, names: [] } });
      try {
        const answer = await ipc.exportSelectedAssets(selectionOf(get()));
        if (answer === null || answer === undefined) return;
        if (answer.exported > 0) showNotice(fillCount("Exported {n} files", answer.exported));
        const names = Array.isArray(answer.failed) ? answer.failed : [];
        const failed = new Set(names);
        set((s) => ({ exportProblems: { failed: false, names }, selected: new Set((s.result?.items ?? []).filter((item) => failed.has(item.filename)).map((item) => item.id)) }));
      } catch {
        set({ exportProblems: { failed: true, names: [] } });
      } finally {
        set({ exportBusy: false });
      }
    },

    // Answers whether the Trash was emptied.
    async emptyTrash(): Promise<boolean> {
      try {
        await ipc.emptyTrash();
        set({ selected: new Set() });
        void load();
        return true;
      } catch {
        return false;
      }
    },

    setSelected: (selected: Set<string>) => set({ selected }),
    setSelectionMode: (selectionMode: boolean) => set({ selectionMode }),
    toggleSelection(active: boolean) {
      if (active) set({ selected: new Set(), selectionMode: false });
      else set({ selectionMode: true });
    },
    setLibraryBusy: (libraryBusy: boolean) => set({ libraryBusy }),
    setExportBusy: (exportBusy: boolean) => set({ exportBusy }),
    setExportProblems: (exportProblems: ExportProblems) => set({ exportProblems }),
  };
}

// Tag edits of one card, of the selection (Manage Tags) and of cards dragged onto a tag chip.
export function tagActions({ get, set, load, showNotice, showError }: LibraryContext, updateItems: UpdateItems) {
  // Answered tag lists replace those of the items whose tags did not change meanwhile.
  function applyTags(changed: Array<{ id: string; tags: string[] }> | null, before?: ReadonlyMap<string, readonly string[]>) {
    if (!Array.isArray(changed)) return;
    const byId = new Map(changed.map((entry) => [entry.id, entry.tags]));
    updateItems((items) =>
      items.map((item) => {
        const tags = byId.get(item.id);
        if (!tags || (before && !sameTags(before.get(item.id) ?? item.tags, item.tags))) return item;
        return { ...item, tags };
      }),
    );
  }

  return {
    applyTags,
    setDragTag: (dragTag: string | null) => get().dragTag === dragTag || set({ dragTag }),
    // One card's tag edit: refused while a library action runs or the card already has one on its
    // way. Answers null on success, else the failure's text.
    async editTag(item: AssetDto, edit: AssetTagEdit): Promise<string | null> {
      if (get().libraryBusy || get().tagEdits.has(item.id)) return "busy";
      set((s) => ({ tagEdits: new Set(s.tagEdits).add(item.id) }));
      try {
        const tags = await ipc.editAssetTag(item.id, edit);
        if (Array.isArray(tags)) applyTags([{ id: item.id, tags }], new Map([[item.id, item.tags]]));
        void load();
        return null;
      } catch (failure) {
        return typeof failure === "string" ? failure : "";
      } finally {
        set((s) => {
          const tagEdits = new Set(s.tagEdits);
          tagEdits.delete(item.id);
          return { tagEdits };
        });
      }
    },
    // Manage Tags: answers whether it saved.
    async tagSelection(tag: string, action: TagsAction): Promise<boolean> {
      if (get().libraryBusy) return false;
      set({ libraryBusy: true });
      const before = new Map(filteredItems(get()).map((item) => [item.id, item.tags]));
      try {
        applyTags(await ipc.editAssetTags([...get().selected], tag, action, get().view === "trash"), before);
        void load();
        showNotice(translate("Saved"));
        return true;
      } catch {
        return false;
      } finally {
        set({ libraryBusy: false });
      }
    },
    // A drop of dragged cards onto a tag chip.
    async tagByDrag(ids: string[], tag: string) {
      const shown = new Set(filteredItems(get()).map((item) => item.id));
      if (ids.some((id) => !shown.has(id))) {
        showError("The selection changed. Select the captures again.");
        return;
      }
      if (get().libraryBusy) return;
      set({ libraryBusy: true });
      try {
        applyTags(await ipc.editAssetTags(ids, tag, "addExisting", get().view === "trash"));
        showNotice(translate("Saved"));
        void load();
      } catch (failure) {
        showError(failure === "This tag no longer exists." ? failure : "Couldn't complete this action");
      } finally {
        set({ libraryBusy: false });
      }
    },
  };
}
