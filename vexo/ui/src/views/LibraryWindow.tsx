// The library window: sidebar sections, the captures section's header, load sequence and states,
// banners, notice line, GIF progress and error cards, the error banner with its recovery action,
// import, paste and file drops. The item grid itself lives in ./library.
import { lazy, Suspense } from "preact/compat";
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { events, ipc, type AssetDto, type ErrorPayload, type GifConversionState, type LibraryStatus, type RecordingSaveJob } from "../ipc";
import { formatText, translate } from "../i18n";
import { pageLanguage } from "../language";
import { Icon } from "../components/VexoIcons";
import { isComposing } from "../components/text-composition";
import {
  applySavingJobs,
  countLabel,
  effectiveSelection,
  filterItems,
  gifNotice,
  groupByDay,
  noticeDuration,
  sameTag,
  shownList,
  tagList,
  type KindFilter,
} from "./library/model";
import { FilterRail, LibraryGrid, type GridHandle } from "./library/LibraryGrid";
import { LibraryHeader, type HeaderAction } from "./library/LibraryHeader";
import appIcon from "./library/128x128.png";
import "./library/LibraryWindow.css";

const SettingsView = lazy(() => import("./SettingsView"));

// What the window offers the Text History and QR Favorites sections.
export interface SectionServices {
  setNavigationLocked(locked: boolean): void;
  showNotice(title: string, symbol?: string): void;
}

// Stand-in for the Text History and QR Favorites views until they exist: their empty content.
function SectionStandIn({ section }: { section: string } & SectionServices) {
  return <div class="library-content" data-section={section} />;
}

type Section = "captures" | "text" | "qr" | "settings";
type View = "library" | "trash";

interface Notice {
  id: string;
  title: string;
  symbol: string;
}

interface LoadResult {
  query: string;
  showingTrash: boolean;
  items: AssetDto[];
}

const RECOVERY_LABELS: Record<string, string> = {
  openSettings: "Open Settings",
  openInputMonitoringSettings: "Open Input Monitoring Settings",
  openMicrophoneSettings: "Open Microphone Settings",
  quitVexo: "Quit Vexo",
  authorizeScreenshot: "Request Access",
};

function isTextTarget(target: EventTarget | null): boolean {
  const element = target as HTMLElement | null;
  if (!element || !element.tagName) return false;
  return element.tagName === "INPUT" || element.tagName === "TEXTAREA" || element.isContentEditable || element.getAttribute("role") === "textbox";
}

// File drops from the desktop carry their paths as file: URIs.
function droppedPaths(transfer: DataTransfer | null): string[] {
  if (!transfer) return [];
  const list = transfer.getData("text/uri-list");
  return list
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "" && !line.startsWith("#") && line.startsWith("file://"))
    .map((line) => {
      try {
        return decodeURIComponent(new URL(line).pathname);
      } catch {
        return "";
      }
    })
    .filter((path) => path !== "");
}

export default function LibraryWindow() {
  const [section, setSection] = useState<Section>("captures");
  const [view, setView] = useState<View>("library");
  const [searchText, setSearchText] = useState("");
  const [kind, setKind] = useState<KindFilter>("all");
  const [favoritesOnly, setFavoritesOnly] = useState(false);
  const [tagFilter, setTagFilter] = useState<string | null>(null);
  const [status, setStatus] = useState<LibraryStatus | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [loadedOnce, setLoadedOnce] = useState(false);
  const [result, setResult] = useState<LoadResult | null>(null);
  const [pending, setPending] = useState(0);
  const [placeholders, setPlaceholders] = useState<RecordingSaveJob[]>([]);
  const [gifStates, setGifStates] = useState<Map<string, GifConversionState>>(new Map());
  const [notice, setNotice] = useState<Notice | null>(null);
  const [error, setError] = useState<ErrorPayload | null>(null);
  const [exportProblems, setExportProblems] = useState<{ failed: boolean; names: string[] }>({ failed: false, names: [] });
  const [navigationLocked, setNavigationLockedState] = useState(false);
  const [locationRunning, setLocationRunning] = useState(false);
  const [retryRunning, setRetryRunning] = useState(false);
  const [importRunning, setImportRunning] = useState(false);
  const [dropHover, setDropHover] = useState(false);
  const [recoveryRunning, setRecoveryRunning] = useState(false);
  const [shortcut, setShortcut] = useState<string | null>(null);
  const [availability, setAvailability] = useState<Map<string, string>>(new Map());
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [selectionMode, setSelectionMode] = useState(false);
  const [libraryBusy, setLibraryBusy] = useState(false);
  const [exportBusy, setExportBusy] = useState(false);
  const [width, setWidth] = useState(window.innerWidth);
  const [dragTag, setDragTag] = useState<string | null>(null);

  const sequence = useRef(0);
  const current = useRef({ searchText, view, tagFilter, jobs: [] as RecordingSaveJob[], placeholders, navigationLocked, importRunning, status });
  current.current = { ...current.current, view, tagFilter, navigationLocked, status };
  const searchRef = useRef<HTMLInputElement>(null);
  const gridRef = useRef<GridHandle>(null);
  const noticeCounter = useRef(0);

  const ready = status?.availability === "ready";

  const load = useCallback(async () => {
    const run = ++sequence.current;
    const latest = () => run === sequence.current;
    try {
      const answer = await ipc.getLibraryStatus();
      if (!latest()) return;
      setStatus(answer);
      setLoadFailed(false);
      if (answer.availability !== "ready") {
        setResult(null);
        setPending(0);
        return;
      }
      const query = current.current.searchText.trim();
      const showingTrash = current.current.view === "trash";
      const [items, recordings] = await Promise.all([
        ipc.listAssets(query, showingTrash),
        ipc.listPendingRecordings().catch(() => [] as unknown[]),
      ]);
      if (!latest()) return;
      const list = Array.isArray(items) ? items : [];
      setResult({ query, showingTrash, items: list });
      const filter = current.current.tagFilter;
      if (query === "" && filter !== null && !list.some((item) => item.tags.some((tag) => sameTag(tag, filter)))) setTagFilter(null);
      setPending(Array.isArray(recordings) ? recordings.length : 0);
      setAvailability(new Map());
      current.current.placeholders = [...current.current.jobs];
      setPlaceholders(current.current.placeholders);
    } catch {
      if (!latest()) return;
      setLoadFailed(true);
      setResult(null);
      setPending(0);
    } finally {
      if (latest()) setLoadedOnce(true);
    }
  }, []);

  const showNotice = useCallback((title: string, symbol = "checkmark") => {
    setNotice({ id: `local-${++noticeCounter.current}`, title, symbol });
  }, []);
  const showError = useCallback((message: string) => setError({ message, recovery: null }), []);
  // Text History locks navigation while it edits or recognises; the guards read the ref at once.
  const setNavigationLocked = useCallback((locked: boolean) => {
    current.current.navigationLocked = locked;
    setNavigationLockedState(locked);
  }, []);
  // Leaving Text History releases its lock.
  useEffect(() => {
    if (section !== "text") setNavigationLocked(false);
  }, [section]);

  // Loads on start and on switching between Library and Trash; every keystroke of the search
  // loads from its handler, so fast typing still runs one load per change.
  useEffect(() => {
    void load();
  }, [view]);
  const changeSearch = (text: string) => {
    if (text === current.current.searchText) return;
    current.current.searchText = text;
    setSearchText(text);
    void load();
  };

  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice((shown) => (shown === notice ? null : shown)), noticeDuration(notice.symbol));
    return () => clearTimeout(timer);
  }, [notice]);

  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  // Event subscriptions for the window's lifetime; the initial requests give way to events.
  useEffect(() => {
    let alive = true;
    const stops: Array<() => void> = [];
    const keep = (subscription: Promise<() => void>) =>
      subscription.then((stop) => (alive ? stops.push(stop) : stop())).catch(() => undefined);
    let jobsFromEvent = false;
    const applyJobs = (jobs: RecordingSaveJob[], initial: boolean) => {
      const previous = current.current.jobs;
      const next = applySavingJobs(previous, current.current.placeholders, jobs, initial);
      current.current.jobs = jobs;
      current.current.placeholders = next.placeholders;
      setPlaceholders(next.placeholders);
      if (next.reload) void load();
    };
    const fromEvent = new Set<string>();
    keep(events.libraryChanged(() => void load()));
    keep(events.notice((payload) => payload && setNotice({ id: String(payload.id), title: String(payload.title ?? ""), symbol: String(payload.symbol ?? "") })));
    keep(events.error((payload) => payload && setError({ message: String(payload.message ?? ""), recovery: payload.recovery ?? null })));
    keep(events.assetContentChanged((id) => gridRef.current?.bumpRevision(id)));
    void events
      .recordingSaveJobs((jobs) => {
        jobsFromEvent = true;
        applyJobs(jobs, false);
      })
      .then((stop) => (alive ? stops.push(stop) : stop()))
      .catch(() => undefined)
      .then(() => ipc.getRecordingSaveJobs())
      .then((jobs) => {
        if (alive && !jobsFromEvent && Array.isArray(jobs)) applyJobs(jobs, true);
      })
      .catch(() => undefined);
    void events
      .gifConversionState((state) => {
        if (!state || typeof state.id !== "string") return;
        fromEvent.add(state.id);
        setGifStates((states) => new Map(states).set(state.id, state));
      })
      .then((stop) => (alive ? stops.push(stop) : stop()))
      .catch(() => undefined)
      .then(() => ipc.getGifConversionStates())
      .then((states) => {
        if (!alive || !Array.isArray(states)) return;
        setGifStates((known) => {
          const next = new Map(known);
          for (const state of states) if (!fromEvent.has(state.id)) next.set(state.id, state);
          return next;
        });
      })
      .catch(() => undefined);
    return () => {
      alive = false;
      for (const stop of stops) stop();
    };
  }, []);

  // The capture shortcut is asked each time the captures section is entered.
  useEffect(() => {
    if (section !== "captures") return;
    let alive = true;
    ipc
      .getShortcutStatus()
      .then((answer) => {
        if (alive) setShortcut(answer && answer.status === "enabled" && answer.label ? answer.label : null);
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, [section]);

  const resultCurrent = result !== null && result.query === searchText.trim() && result.showingTrash === (view === "trash");
  const items = resultCurrent ? result.items : [];
  const filters = { kind, favoritesOnly, tagFilter };
  const filtered = useMemo(() => filterItems(items, filters), [items, kind, favoritesOnly, tagFilter]);
  const tags = useMemo(() => tagList(items, tagFilter), [items, tagFilter]);
  const entries = useMemo(
    () => shownList(placeholders, filtered, { ...filters, view, searchText }),
    [placeholders, filtered, view, searchText, kind, favoritesOnly, tagFilter],
  );
  // Day headings are texts too: a language change redraws them.
  const language = pageLanguage.get();
  const groups = useMemo(() => groupByDay(entries, Date.now()), [entries, language]);
  const selection = effectiveSelection(selected, filtered);
  const selectionActive = selectionMode || selection.length > 0;
  const selectionBusy = libraryBusy || exportBusy;

  // Selected ids that leave the filtered items are dropped.
  useEffect(() => {
    if (selection.length !== selected.size) setSelected(new Set(selection));
  }, [filtered]);

  // Any change of what is shown clears the selection and scrolls the grid back to the top.
  useEffect(() => {
    setSelected(new Set());
    setSelectionMode(false);
    gridRef.current?.reset();
  }, [section, view, searchText, kind, favoritesOnly, tagFilter]);

  const resetView = () => {
    current.current.searchText = "";
    setSearchText("");
    setView("library");
    setSection("captures");
    setKind("all");
    setFavoritesOnly(false);
    setTagFilter(null);
    setSelected(new Set());
    setSelectionMode(false);
    gridRef.current?.reset();
  };

  const canImport = () => !current.current.importRunning && !current.current.navigationLocked && current.current.status?.availability === "ready";

  const importMedia = async (paths?: string[]) => {
    if (!canImport()) return;
    current.current.importRunning = true;
    setImportRunning(true);
    try {
      const answer = await ipc.importMedia(paths);
      const ids = Array.isArray(answer?.ids) ? answer.ids : [];
      const failed = Number(answer?.failed) || 0;
      if (failed > 0) showNotice(formatText("Imported %d files; %d could not be imported.", ids.length, failed), "exclamationmark.triangle");
      else if (ids.length > 0) showNotice(formatText("Imported %d files.", ids.length));
      if (ids.length > 0 && !current.current.navigationLocked) resetView();
      void load();
    } catch {
      showNotice(translate("Could not import these files. Choose supported local images or videos."), "exclamationmark.triangle");
    } finally {
      current.current.importRunning = false;
      setImportRunning(false);
    }
  };

  const paste = async () => {
    if (!canImport()) return;
    current.current.importRunning = true;
    setImportRunning(true);
    try {
      await ipc.pasteClipboardImage();
      if (!current.current.navigationLocked) resetView();
      showNotice(translate("Clipboard image added to Library."));
      void load();
    } catch {
      showNotice(translate("Could not paste an image from the clipboard."), "exclamationmark.triangle");
    } finally {
      current.current.importRunning = false;
      setImportRunning(false);
    }
  };

  const locationAction = async (action: () => Promise<unknown>) => {
    if (locationRunning) return;
    setLocationRunning(true);
    try {
      await action();
    } catch {
      showError("Couldn't update location");
    } finally {
      setLocationRunning(false);
      void load();
    }
  };

  const retryPending = async () => {
    if (retryRunning) return;
    setRetryRunning(true);
    try {
      await ipc.retryPendingRecordings();
    } catch {
      showError("Could not save the recording.");
    } finally {
      setRetryRunning(false);
      void load();
    }
  };

  const convertToGif = async (id: string) => {
    setGifStates((states) => new Map(states).set(id, { id, isConverting: true, phase: "preparing", progress: null, error: null }));
    try {
      await ipc.convertToGif(id);
    } catch (failure) {
      const message = typeof failure === "string" ? failure : String(failure);
      setGifStates((states) => new Map(states).set(id, { id, isConverting: false, phase: "failed", progress: null, error: message }));
    }
  };
  const cancelGif = async (id: string) => {
    try {
      await ipc.cancelGifConversion(id);
    } catch (failure) {
      showError(typeof failure === "string" ? failure : String(failure));
    }
  };

  const recover = async (recovery: string) => {
    if (recovery === "authorizeScreenshot") {
      if (recoveryRunning) return;
      setRecoveryRunning(true);
      try {
        await ipc.authorizeScreenshot();
        setError(null);
        showNotice(translate("Screenshot access is ready. Try Capture again."));
      } catch {
        // The banner stays so the user can ask again.
      } finally {
        setRecoveryRunning(false);
      }
      return;
    }
    if (recovery === "quitVexo") void ipc.quitApp().catch(() => undefined);
    else void ipc.openSettings(recovery).catch(() => undefined);
    setError(null);
  };

  const switchSection = (next: Section, nextView?: View) => {
    if (navigationLocked) return;
    gridRef.current?.closeMenu();
    setSelected(new Set());
    setSelectionMode(false);
    setSection(next);
    if (nextView) {
      setView(nextView);
      setKind("all");
      setFavoritesOnly(false);
      setTagFilter(null);
    }
  };

  // Window-wide keys of the captures section.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (section !== "captures" || isComposing(event)) return;
      const modifier = event.ctrlKey || event.metaKey;
      const key = event.key.toLowerCase();
      if (modifier && !event.altKey && key === "f") {
        if (!searchRef.current) return;
        event.preventDefault();
        searchRef.current.focus();
        searchRef.current.select();
      } else if (modifier && !event.altKey && !event.shiftKey && key === "v" && view === "library" && !isTextTarget(event.target)) {
        event.preventDefault();
        void paste();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [section, view]);

  // Desktop file drops: an overlay while files hover, an import of their paths on drop.
  useEffect(() => {
    const carriesFiles = (event: DragEvent) => [...(event.dataTransfer?.types ?? [])].some((type) => type === "Files" || type === "text/uri-list");
    const onOver = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      setDropHover(true);
    };
    const onLeave = (event: DragEvent) => {
      if (event.relatedTarget === null) setDropHover(false);
    };
    const onDrop = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      setDropHover(false);
      const paths = droppedPaths(event.dataTransfer);
      if (paths.length > 0) void importMedia(paths);
    };
    window.addEventListener("dragenter", onOver);
    window.addEventListener("dragover", onOver);
    window.addEventListener("dragleave", onLeave);
    window.addEventListener("drop", onDrop);
    return () => {
      window.removeEventListener("dragenter", onOver);
      window.removeEventListener("dragover", onOver);
      window.removeEventListener("dragleave", onLeave);
      window.removeEventListener("drop", onDrop);
    };
  }, []);

  const gifList = [...gifStates.values()];
  const progress = gifNotice(gifList);
  const gifErrors = gifList.filter((state) => state.error);
  const unavailable = loadedOnce && (loadFailed || status?.availability === "unavailable");
  const migrating = loadedOnce && !unavailable && status?.availability === "migrating";
  const loading = !loadedOnce || (ready && !loadFailed && !resultCurrent);
  const filterSet = searchText.trim() !== "" || kind !== "all" || favoritesOnly || tagFilter !== null;
  const compact = width < 900;

  const titles: Record<Section, string> = {
    captures: view === "trash" ? "Trash" : "Library",
    text: "Text History",
    qr: "QR Favorites",
    settings: "Settings",
  };
  const subtitle = unavailable
    ? translate("Unavailable")
    : migrating
      ? translate("Moving…")
      : loading
        ? translate("Loading Library…")
        : countLabel(items.length);

  // Header actions, in row order; Paste collapses first, the selection toggle never.
  const headerActions: HeaderAction[] = [];
  if (ready) {
    headerActions.push({
      id: "select",
      label: selectionActive ? "Cancel" : "Select captures",
      icon: "checkmark",
      iconSize: 14,
      className: "vexo-button vexo-button--secondary",
      disabled: selectionBusy || (!selectionActive && filtered.length === 0),
      collapse: 0,
      run: () => {
        if (selectionActive) {
          setSelected(new Set());
          setSelectionMode(false);
        } else setSelectionMode(true);
      },
    });
    if (selectionActive) {
      headerActions.push({
        id: "select-all",
        label: "Select All",
        icon: "checkmark.circle.fill",
        iconSize: 14,
        className: "vexo-button vexo-button--secondary",
        disabled: selectionBusy || filtered.length === 0,
        collapse: 1,
        run: () => setSelected(new Set(filtered.map((item) => item.id))),
      });
    }
  }
  if (view === "library") {
    headerActions.push(
      {
        id: "import",
        label: importRunning ? "Importing…" : "Import media",
        icon: "photo.badge.plus",
        iconSize: 15,
        title: translate("Import local images or videos"),
        className: "vexo-button vexo-button--secondary",
        disabled: importRunning || !ready,
        collapse: 3,
        run: () => void importMedia(),
      },
      {
        id: "paste",
        label: "Paste Image",
        icon: "doc.on.doc",
        iconSize: 15,
        title: translate("Paste Image (Cmd/Ctrl+V)"),
        className: "vexo-button vexo-button--secondary",
        disabled: importRunning || !ready,
        collapse: 4,
        run: () => void paste(),
      },
    );
  } else if (items.length > 0) {
    headerActions.push({
      id: "empty-trash",
      label: "Empty Trash",
      icon: "trash.fill",
      iconSize: 15,
      className: "vexo-button library-empty-trash",
      disabled: selectionBusy || !ready,
      destructive: true,
      collapse: 2,
      run: () => gridRef.current?.openEmptyTrash(),
    });
  }

  const sidebarEntry = (label: string, icon: string, active: boolean, onClick: () => void, extra?: string) => (
    <button
      type="button"
      class={"library-nav__entry" + (active ? " is-active" : "")}
      aria-current={active ? "page" : undefined}
      disabled={navigationLocked && !active}
      onClick={onClick}
    >
      <Icon name={icon} size={17} strokeWidth={active ? 1.9 : 1.7} />
      <span>{translate(label)}</span>
      {extra ? <span class="library-nav__extra">{extra}</span> : null}
    </button>
  );

  const captures = (
    <div class="library-content">
      {unavailable ? (
        <div class="library-status" role="status">
          <div class="library-status__title">{translate("Library unavailable")}</div>
          <div class="library-status__location">{status?.isDefault ? translate("Default") : (status?.locationLabel ?? "")}</div>
          <div class="library-status__actions">
            <button type="button" class="vexo-button vexo-button--secondary" disabled={locationRunning} onClick={() => void locationAction(ipc.retryLibrary)}>
              {translate("Retry")}
            </button>
            <button type="button" class="vexo-button vexo-button--secondary" disabled={locationRunning} onClick={() => void locationAction(ipc.locateLibrary)}>
              {translate("Locate…")}
            </button>
          </div>
        </div>
      ) : migrating ? (
        <div class="library-status" role="status">
          <div class="library-status__title">{translate("Moving Library…")}</div>
        </div>
      ) : (
        <>
          {view === "library" && pending > 0 ? (
            <div class="library-banner" role="status">
              <span>{formatText(pending === 1 ? "%d recording is waiting to save" : "%d recordings are waiting to save", pending)}</span>
              <button type="button" class="vexo-button vexo-button--secondary" disabled={retryRunning} onClick={() => void retryPending()}>
                {translate("Retry")}
              </button>
            </div>
          ) : null}
          {exportProblems.failed || exportProblems.names.length > 0 ? (
            <div class="library-banner library-banner--alert" role="alert">
              <div>
                <strong>{translate("Some selected files could not be exported.")}</strong>
                {exportProblems.names.map((name) => (
                  <div key={name}>{name}</div>
                ))}
              </div>
              <button type="button" class="vexo-button vexo-button--secondary" onClick={() => setExportProblems({ failed: false, names: [] })}>
                {translate("Close")}
              </button>
            </div>
          ) : null}
          <LibraryGrid
            ref={gridRef}
            hidden={loading || entries.length === 0}
            groups={groups}
            filtered={filtered}
            allItems={items}
            tags={tags}
            showingTrash={view === "trash"}
            selected={selected}
            selection={selection}
            selectionActive={selectionActive}
            setSelected={setSelected}
            setSelectionMode={setSelectionMode}
            libraryBusy={libraryBusy}
            setLibraryBusy={setLibraryBusy}
            exportBusy={exportBusy}
            setExportBusy={setExportBusy}
            setExportProblems={setExportProblems}
            availability={availability}
            setAvailability={setAvailability}
            gifStates={gifStates}
            convertToGif={convertToGif}
            updateItems={(update) => setResult((shown) => (shown ? { ...shown, items: update(shown.items) } : shown))}
            load={load}
            showNotice={showNotice}
            showError={showError}
            clearError={() => setError(null)}
            dragTagging={view === "library" && tags.length > 0 && !dropHover}
            tagFilter={tagFilter}
            setDragTag={setDragTag}
          >
          {loading ? (
              <div class="library-centred library-loading">{translate("Loading Library…")}</div>
            ) : entries.length === 0 && !filterSet ? (
              <div class="library-empty">
                <img src={appIcon} width={64} height={64} alt="" class="library-empty__icon" />
                <div class="library-empty__title">{translate(view === "trash" ? "Trash is empty" : "Ready for your first capture")}</div>
                <div class="library-empty__line">
                  {translate(view === "trash" ? "Captures you delete stay recoverable here." : "Choose Screenshot or Record, then select the region you need.")}
                </div>
                {view === "library" && shortcut ? <div class="library-empty__shortcut">{formatText("or press  %@", shortcut)}</div> : null}
              </div>
            ) : entries.length === 0 ? (
              <div class="library-centred library-nomatch">{translate("No captures match this filter")}</div>
            ) : null}
          </LibraryGrid>
        </>
      )}
    </div>
  );

  return (
    <div data-view="library" class={"library-root vexo-canvas-surface" + (compact ? " is-compact" : "")}>
      <aside class="library-sidebar">
        <div class="library-brand">
          <img src={appIcon} width={28} height={28} alt="" />
          <span>vexo</span>
        </div>
        <nav class="library-nav" aria-label="Vexo">
          {sidebarEntry("Library", "square.grid.3x3.fill", section === "captures" && view === "library", () => switchSection("captures", "library"))}
          {sidebarEntry("Text History", "text.viewfinder", section === "text", () => switchSection("text"))}
          {sidebarEntry("QR Favorites", "qrcode", section === "qr", () => switchSection("qr"))}
          {sidebarEntry("Trash", "trash", section === "captures" && view === "trash", () => switchSection("captures", "trash"))}
          <div class="library-nav__spacer" />
          <div class="library-nav__separator" />
          <div class="library-nav__settings">{sidebarEntry("Settings", "slider.horizontal.3", section === "settings", () => switchSection("settings"))}</div>
        </nav>
      </aside>
      <main class="library-workspace">
        {section === "captures" ? (
          <LibraryHeader
            title={translate(titles.captures)}
            subtitle={subtitle}
            reservedSubtitle={countLabel(items.length)}
            search={ready ? { text: searchText, onChange: changeSearch, inputRef: searchRef } : null}
            actions={headerActions}
          >
            {ready ? (
              <FilterRail
                kind={kind}
                setKind={setKind}
                favoritesOnly={favoritesOnly}
                setFavoritesOnly={setFavoritesOnly}
                tags={tags}
                tagFilter={tagFilter}
                setTagFilter={setTagFilter}
                highlightTag={dragTag}
              />
            ) : null}
          </LibraryHeader>
        ) : (
          <header class={"library-header library-header--short" + (section === "settings" ? " library-header--settings" : "")}>
            <h1 class="library-title">{translate(titles[section])}</h1>
          </header>
        )}
        {section === "captures" ? (
          captures
        ) : section === "settings" ? (
          <Suspense fallback={<div class="library-centred">{translate("Loading Settings…")}</div>}>
            <SettingsView />
          </Suspense>
        ) : (
          <SectionStandIn section={section} setNavigationLocked={setNavigationLocked} showNotice={showNotice} />
        )}
      </main>

      {progress || notice ? (
        <div
          class="library-notice"
          role={progress ? "status" : notice && notice.symbol.startsWith("exclamationmark") ? "alert" : "status"}
          key={progress ? "gif" : notice?.id}
        >
          {progress ? (
            <>
              <span class="vexo-spinner" />
              <span>{progress.label}</span>
              {progress.progress !== undefined ? (
                <progress max={1} value={progress.progress} aria-label={translate("Creating GIF…")} class="library-notice__bar" />
              ) : null}
              <button
                type="button"
                class="vexo-button vexo-button--secondary library-notice__cancel"
                disabled={progress.buttonDisabled}
                onClick={() => progress.cancellable.forEach((id) => void cancelGif(id))}
              >
                {progress.buttonLabel}
              </button>
            </>
          ) : notice ? (
            <>
              {notice.symbol ? <Icon name={notice.symbol} size={13} /> : null}
              <span>{translate(notice.title)}</span>
            </>
          ) : null}
        </div>
      ) : null}

      {gifErrors.length > 0 ? (
        <div class="library-gif-errors">
          {gifErrors.map((state) => {
            const item = (result?.items ?? []).find((candidate) => candidate.id === state.id);
            return (
              <div key={state.id} class="library-gif-error" role="alert">
                <strong>{translate("Could not create GIF")}</strong>
                <div>{item ? item.title || item.filename : ""}</div>
                <div>{translate(state.error ?? "")}</div>
                <div class="library-gif-error__actions">
                  <button type="button" class="vexo-button vexo-button--secondary" onClick={() => void convertToGif(state.id)}>
                    {translate("Retry")}
                  </button>
                  <button
                    type="button"
                    class="vexo-button vexo-button--secondary"
                    onClick={() =>
                      setGifStates((states) => {
                        const next = new Map(states);
                        next.delete(state.id);
                        return next;
                      })
                    }
                  >
                    {translate("Close")}
                  </button>
                </div>
              </div>
            );
          })}
        </div>
      ) : null}

      {error ? (
        <div class="library-error" role="alert">
          <span>{translate(error.message)}</span>
          {error.recovery ? (
            <button
              type="button"
              class="vexo-button vexo-button--secondary"
              disabled={error.recovery === "authorizeScreenshot" && recoveryRunning}
              onClick={() => void recover(error.recovery as string)}
            >
              {error.recovery === "authorizeScreenshot" && recoveryRunning
                ? translate("Requesting…")
                : RECOVERY_LABELS[error.recovery]
                  ? translate(RECOVERY_LABELS[error.recovery])
                  : error.recovery}
            </button>
          ) : null}
          <button type="button" class="vexo-icon-button vexo-inline-dismiss" aria-label={translate("Close")} onClick={() => setError(null)}>
            <Icon name="xmark" size={12} />
          </button>
        </div>
      ) : null}

      {dropHover ? (
        <div class="library-drop" aria-hidden="true">
          <span>{translate("Drop images or videos to import")}</span>
        </div>
      ) : null}
    </div>
  );
}
