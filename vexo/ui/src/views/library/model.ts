// The library window's pure logic: tags, filters, day groups, file sizes, selection, saving
// placeholders, GIF progress and menu placement. The views only read these and call actions.
import type { AssetDto, AssetKind, AssetTagEdit, GifConversionState, RecordingSaveJob } from "../../ipc";
import { formatText, translate } from "../../i18n";
import { gifConversionLabel } from "../../components/gif-conversion";

export type KindFilter = "all" | AssetKind;

// Tags are the same when trimmed and with A–Z folded to lower case; other letters keep their case.
export function tagKey(tag: string): string {
  return tag.trim().replace(/[A-Z]/g, (letter) => letter.toLowerCase());
}

export function sameTag(a: string, b: string): boolean {
  return tagKey(a) === tagKey(b);
}

// One chip per key, in the spelling met first; the filter's own spelling comes first.
export function tagList(items: readonly AssetDto[], tagFilter: string | null, locale?: string): string[] {
  const byKey = new Map<string, string>();
  if (tagFilter !== null) byKey.set(tagKey(tagFilter), tagFilter.trim());
  for (const item of items) {
    for (const tag of item.tags) {
      const key = tagKey(tag);
      if (key !== "" && !byKey.has(key)) byKey.set(key, tag.trim());
    }
  }
  return [...byKey.values()].sort((a, b) => a.localeCompare(b, locale));
}

export interface Filters {
  kind: KindFilter;
  favoritesOnly: boolean;
  tagFilter: string | null;
}

export function filterItems(items: readonly AssetDto[], filters: Filters): AssetDto[] {
  return items.filter(
    (item) =>
      (!filters.favoritesOnly || item.isFavorite) &&
      (filters.tagFilter === null || item.tags.some((tag) => sameTag(tag, filters.tagFilter as string))) &&
      (filters.kind === "all" || item.kind === filters.kind),
  );
}

export function jobCreatedAt(job: RecordingSaveJob): number {
  const value = typeof job.createdAt === "number" ? job.createdAt : Date.parse(job.createdAt);
  return Number.isFinite(value) ? value : 0;
}

export type Entry = { type: "item"; item: AssetDto; createdAt: number } | { type: "saving"; job: RecordingSaveJob; createdAt: number };

export function entryId(entry: Entry): string {
  return entry.type === "item" ? entry.item.id : "saving:" + entry.job.id;
}

export interface ShownContext extends Filters {
  view: "library" | "trash";
  searchText: string;
}

// Placeholders show only in the plain Library view; everything newest first.
export function shownList(placeholders: readonly RecordingSaveJob[], filtered: readonly AssetDto[], context: ShownContext): Entry[] {
  const showJobs = context.view === "library" && context.searchText.trim() === "" && !context.favoritesOnly && context.tagFilter === null;
  const entries: Entry[] = [];
  if (showJobs) {
    for (const job of placeholders) {
      if (context.kind === "all" || job.kind === context.kind) entries.push({ type: "saving", job, createdAt: jobCreatedAt(job) });
    }
  }
  for (const item of filtered) entries.push({ type: "item", item, createdAt: item.createdAt });
  // A stable sort keeps equal times in their given order.
  return entries.sort((a, b) => b.createdAt - a.createdAt);
}

export function localMidnight(time: number): number {
  const date = new Date(time);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

export function dayLabel(dayStart: number, now: number, locale?: string): string {
  const difference = Math.round((localMidnight(now) - dayStart) / 86_400_000);
  if (difference <= 0) return translate("Today");
  if (difference === 1) return translate("Yesterday");
  return new Date(dayStart).toLocaleDateString(locale, { month: "short", day: "numeric" });
}

export interface DayGroup {
  day: number;
  label: string;
  entries: Entry[];
}

export function groupByDay(entries: readonly Entry[], now: number, locale?: string): DayGroup[] {
  const groups: DayGroup[] = [];
  for (const entry of entries) {
    const day = localMidnight(entry.createdAt);
    let group = groups.find((candidate) => candidate.day === day);
    if (!group) {
      group = { day, label: dayLabel(day, now, locale), entries: [] };
      groups.push(group);
    }
    group.entries.push(entry);
  }
  return groups.sort((a, b) => b.day - a.day);
}

const UNITS = ["B", "KB", "MB", "GB", "TB"];

// Decimal units; a value that rounds to 1000 of a unit moves up one (999,950 B is 1 MB).
export function formatFileSize(bytes: number | null | undefined, locale?: string): string | undefined {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return undefined;
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit++;
  }
  if (unit > 0 && Math.round(value * 10) / 10 >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit++;
  }
  const text = value.toLocaleString(locale, { maximumFractionDigits: unit === 0 ? 0 : 1 });
  return `${text} ${translate(UNITS[unit])}`;
}

export function countLabel(count: number): string {
  return formatText(count === 1 ? "%d capture" : "%d captures", count);
}

// "{n}" is filled by the caller, only its first occurrence.
export function fillCount(key: string, count: number): string {
  return translate(key).replace("{n}", String(count));
}

// The selected ids that are still among the filtered items.
export function effectiveSelection(selected: ReadonlySet<string>, filtered: readonly AssetDto[]): string[] {
  return filtered.filter((item) => selected.has(item.id)).map((item) => item.id);
}

// Saving placeholders: the new jobs, then the earlier placeholders that the new list no longer
// names (they stay until the reload that brings the saved item). Loads when a job went away.
export function applySavingJobs(
  previousJobs: readonly RecordingSaveJob[],
  previousPlaceholders: readonly RecordingSaveJob[],
  next: readonly RecordingSaveJob[],
  initial: boolean,
): { placeholders: RecordingSaveJob[]; reload: boolean } {
  const ids = new Set(next.map((job) => job.id));
  const kept = previousPlaceholders.filter((job) => !ids.has(job.id));
  const reload = initial || previousJobs.some((job) => !ids.has(job.id));
  return { placeholders: [...next, ...kept], reload };
}

export interface GifNotice {
  label: string;
  progress: number | undefined;
  buttonLabel: string;
  buttonDisabled: boolean;
  cancellable: string[];
}

export function gifNotice(states: readonly GifConversionState[]): GifNotice | undefined {
  const running = states.filter((state) => state.isConverting);
  if (running.length === 0) return undefined;
  const first = running[0];
  const label = gifConversionLabel(first) + (running.length > 1 ? ` · ${running.length}` : "");
  const progress = running.length === 1 && typeof first.progress === "number" ? first.progress : undefined;
  const allCancelling = running.every((state) => state.phase === "cancelling");
  const buttonLabel = translate(allCancelling ? "Cancelling…" : running.length > 1 ? "Cancel all" : "Cancel");
  const cancellable = running.filter((state) => state.phase !== "saving" && state.phase !== "cancelling").map((state) => state.id);
  return { label, progress, buttonLabel, buttonDisabled: cancellable.length === 0, cancellable };
}

export function noticeDuration(symbol: string): number {
  return symbol.startsWith("exclamationmark") ? 6000 : 3000;
}

// Item menus open at an anchor and stay 10 px inside the window.
export function placeMenu(anchor: { x: number; y: number }, menu: { width: number; height: number }, window: { width: number; height: number }): { left: number; top: number } {
  let left = anchor.x;
  if (left + menu.width > window.width - 10) left = anchor.x - menu.width;
  left = Math.min(Math.max(left, 10), Math.max(10, window.width - menu.width - 10));
  let top = anchor.y + 4;
  if (top + menu.height > window.height - 10 && anchor.y - menu.height - 4 >= 10) top = anchor.y - menu.height - 4;
  top = Math.min(Math.max(top, 10), Math.max(10, window.height - menu.height - 10));
  return { left, top };
}

export function rectsIntersect(a: { left: number; top: number; right: number; bottom: number }, b: { left: number; top: number; right: number; bottom: number }): boolean {
  return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

export function formatDuration(seconds: number | null | undefined): string | undefined {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds < 0) return undefined;
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export function clockTime(time: number, locale?: string): string {
  return new Date(time).toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
}

// An image without recognised text opens in the editor; everything else in the viewer.
export function opensInEditor(item: AssetDto): boolean {
  return item.kind === "image" && (item.ocrText === null || item.ocrText === undefined);
}

// Errors the core words for the user are shown as they are; anything else gets the fallback.
export function knownOr(error: unknown, known: readonly string[], fallback: string): string {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  return known.includes(text) ? text : fallback;
}

// What a card of the grid gets from the grid: the item's part of the window's state and its actions.
export interface CardContext {
  showingTrash: boolean;
  selectionActive: boolean;
  selectionBusy: boolean;
  toggleSelected(id: string): void;
  open(item: AssetDto): void;
  copy(item: AssetDto): void;
  openMenu(item: AssetDto, anchor: { x: number; y: number }, fromKeyboard: boolean, opener: HTMLElement | null, toggle: boolean): void;
  menuOpenFor: string | null;
  reportAvailability(id: string, revision: number, status: string): void;
  restoreMissing(item: AssetDto): Promise<void>;
  updateItems(update: (items: AssetDto[]) => AssetDto[]): void;
  load(): void;
  showError(message: string): void;
  sendTagEdit(item: AssetDto, edit: AssetTagEdit): Promise<string | null>;
  tagEditBusy(id: string): boolean;
  startDrag(item: AssetDto, event: PointerEvent): void;
  consumeDragClick(): boolean;
  renameRequest: { id: string; serial: number } | null;
  tagRequest: { id: string; serial: number } | null;
  scrollRoot: HTMLElement | null;
}

// What the window offers the Text History and QR Favorites sections.
export interface SectionServices {
  setNavigationLocked(locked: boolean): void;
  showNotice(title: string, symbol?: string): void;
}
