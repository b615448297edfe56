// The library window's state and the pure rules over it: what an action may do now, which state
// the captures section shows, which header actions exist, and what a window-wide key means.
import type { AssetDto, ErrorPayload, GifConversionState, LibraryStatus, RecordingSaveJob } from "../../ipc";
import { translate } from "../../i18n";
import { countLabel, effectiveSelection, filterItems, sameTag, type KindFilter } from "./model";

export type Section = "captures" | "text" | "qr" | "settings";
export type View = "library" | "trash";

export interface Notice {
  id: string;
  title: string;
  symbol: string;
}

export interface LoadResult {
  query: string;
  showingTrash: boolean;
  items: AssetDto[];
}

export interface ExportProblems {
  failed: boolean;
  names: string[];
}

export interface LibraryState {
  section: Section;
  view: View;
  searchText: string;
  kind: KindFilter;
  favoritesOnly: boolean;
  tagFilter: string | null;
  status: LibraryStatus | null;
  loadFailed: boolean;
  loadedOnce: boolean;
  result: LoadResult | null;
  pending: number;
  // The latest list of recordings being saved, and the placeholders shown for them.
  jobs: RecordingSaveJob[];
  placeholders: RecordingSaveJob[];
  gifStates: Map<string, GifConversionState>;
  notice: Notice | null;
  error: ErrorPayload | null;
  exportProblems: ExportProblems;
  navigationLocked: boolean;
  locationRunning: boolean;
  retryRunning: boolean;
  importRunning: boolean;
  dropHover: boolean;
  recoveryRunning: boolean;
  shortcut: string | null;
  availability: Map<string, string>;
  selected: Set<string>;
  selectionMode: boolean;
  libraryBusy: boolean;
  exportBusy: boolean;
  // Per-item preview revisions (raised when the item's content changed or its file came back).
  revisions: Map<string, number>;
  // Items whose card has a tag edit on its way.
  tagEdits: Set<string>;
  // The rail's chip under a card being dragged onto it.
  dragTag: string | null;
  // Counts the changes of what is shown, so the grid scrolls back to the top even when a reset
  // left every filter as it was.
  viewResets: number;
}

export const INITIAL_STATE: LibraryState = {
  section: "captures",
  view: "library",
  searchText: "",
  kind: "all",
  favoritesOnly: false,
  tagFilter: null,
  status: null,
  loadFailed: false,
  loadedOnce: false,
  result: null,
  pending: 0,
  jobs: [],
  placeholders: [],
  gifStates: new Map(),
  notice: null,
  error: null,
  exportProblems: { failed: false, names: [] },
  navigationLocked: false,
  locationRunning: false,
  retryRunning: false,
  importRunning: false,
  dropHover: false,
  recoveryRunning: false,
  shortcut: null,
  availability: new Map(),
  selected: new Set(),
  selectionMode: false,
  libraryBusy: false,
  exportBusy: false,
  revisions: new Map(),
  tagEdits: new Set(),
  dragTag: null,
  viewResets: 0,
};

export const isReady = (s: LibraryState) => s.status?.availability === "ready";

// One import or paste at a time, never while Text History holds the navigation, only while ready.
export const canImport = (s: LibraryState) => !s.importRunning && !s.navigationLocked && isReady(s);

export const canNavigate = (s: LibraryState) => !s.navigationLocked;

// A load's answer clears a tag filter that no item carries any more, but only without a search:
// a search may just have hidden the items that carry it.
export function keepsTagFilter(query: string, tagFilter: string | null, items: readonly AssetDto[]): boolean {
  return tagFilter === null || query !== "" || items.some((item) => item.tags.some((tag) => sameTag(tag, tagFilter)));
}

// The result counts only while it answers the search and the view on screen.
export function isResultCurrent(s: LibraryState): boolean {
  return s.result !== null && s.result.query === s.searchText.trim() && s.result.showingTrash === (s.view === "trash");
}

export function currentItems(s: LibraryState): AssetDto[] {
  return isResultCurrent(s) ? (s.result as LoadResult).items : [];
}

export const filteredItems = (s: LibraryState) => filterItems(currentItems(s), s);

// The selected ids still among the filtered items.
export const selectionOf = (s: LibraryState) => effectiveSelection(s.selected, filteredItems(s));

export const filterSet = (s: LibraryState) => s.searchText.trim() !== "" || s.kind !== "all" || s.favoritesOnly || s.tagFilter !== null;

export type SectionState = "unavailable" | "moving" | "loading" | "content";

export function sectionState(s: LibraryState): SectionState {
  if (s.loadedOnce && (s.loadFailed || s.status?.availability === "unavailable")) return "unavailable";
  if (s.loadedOnce && s.status?.availability === "migrating") return "moving";
  if (!s.loadedOnce || (isReady(s) && !s.loadFailed && !isResultCurrent(s))) return "loading";
  return "content";
}

// What the content shows under the banners, given how many entries the grid would show.
export function contentState(s: LibraryState, entries: number): "loading" | "empty" | "nomatch" | "grid" {
  if (sectionState(s) === "loading") return "loading";
  if (entries > 0) return "grid";
  return filterSet(s) ? "nomatch" : "empty";
}

export function subtitle(s: LibraryState): string {
  switch (sectionState(s)) {
    case "unavailable":
      return translate("Unavailable");
    case "moving":
      return translate("Moving…");
    case "loading":
      return translate("Loading Library…");
    default:
      return countLabel(currentItems(s).length);
  }
}

export const selectionBusy = (s: LibraryState) => s.libraryBusy || s.exportBusy;

export type HeaderActionId = "select" | "select-all" | "import" | "paste" | "empty-trash";

export interface HeaderActionSpec {
  id: HeaderActionId;
  label: string;
  disabled: boolean;
}

// The header's actions in row order, given the filtered items and whether the selection is active.
export function headerActions(s: LibraryState, filteredCount: number, selectionActive: boolean): HeaderActionSpec[] {
  const ready = isReady(s);
  const busy = selectionBusy(s);
  const actions: HeaderActionSpec[] = [];
  if (ready) {
    actions.push({ id: "select", label: selectionActive ? "Cancel" : "Select captures", disabled: busy || (!selectionActive && filteredCount === 0) });
    if (selectionActive) actions.push({ id: "select-all", label: "Select All", disabled: busy || filteredCount === 0 });
  }
  if (s.view === "library") {
    actions.push(
      { id: "import", label: s.importRunning ? "Importing…" : "Import media", disabled: s.importRunning || !ready },
      { id: "paste", label: "Paste Image", disabled: s.importRunning || !ready },
    );
  } else if (currentItems(s).length > 0) {
    actions.push({ id: "empty-trash", label: "Empty Trash", disabled: busy || !ready });
  }
  return actions;
}

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  composing: boolean;
  // The focus is in an input, text area, editable element or text box.
  inText: boolean;
}

// The captures section's window-wide keys: Ctrl/Cmd+F focuses the search, Ctrl/Cmd+V pastes.
export function shortcutFor(press: KeyPress, s: LibraryState): "search" | "paste" | null {
  if (s.section !== "captures" || press.composing) return null;
  const modifier = press.ctrlKey || press.metaKey;
  const key = press.key.toLowerCase();
  if (modifier && !press.altKey && key === "f") return "search";
  if (modifier && !press.altKey && !press.shiftKey && key === "v" && s.view === "library" && !press.inText) return "paste";
  return null;
}

// The selection's keys: Ctrl/Cmd+A selects every filtered item while the selection is active;
// Escape closes an open item menu, else clears the selection unless a library action runs.
export function selectionKeyFor(press: KeyPress, s: LibraryState, selectionActive: boolean, menuOpen: boolean): "select-all" | "close-menu" | "clear" | null {
  if (press.composing) return null;
  if ((press.ctrlKey || press.metaKey) && !press.altKey && !press.shiftKey && press.key.toLowerCase() === "a") {
    return s.section === "captures" && selectionActive && !press.inText && !selectionBusy(s) ? "select-all" : null;
  }
  if (press.key !== "Escape") return null;
  if (menuOpen) return "close-menu";
  return (s.selected.size > 0 || selectionActive) && !s.libraryBusy ? "clear" : null;
}

const RECOVERY_LABELS: Record<string, string> = {
  openSettings: "Open Settings",
  openInputMonitoringSettings: "Open Input Monitoring Settings",
  openMicrophoneSettings: "Open Microphone Settings",
  quitVexo: "Quit Vexo",
  authorizeScreenshot: "Request Access",
};

// The error banner's recovery button; an unknown recovery shows its own name.
export function recoveryLabel(recovery: string, running: boolean): string {
  if (recovery === "authorizeScreenshot" && running) return translate("Requesting…");
  return RECOVERY_LABELS[recovery] ? translate(RECOVERY_LABELS[recovery]) : recovery;
}
