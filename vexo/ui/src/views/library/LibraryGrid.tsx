// The captures section's content when items are shown: the filter rail, the day-grouped grid with
// saving placeholders, selection (check boxes, marquee, keys), the batch bar, the item menu,
// tagging by drag and drop, and the Manage Tags and Empty Trash dialogs.
import { forwardRef, type Ref } from "preact/compat";
import { useEffect, useImperativeHandle, useRef, useState } from "preact/hooks";
import type { ComponentChildren } from "preact";
import { ipc, type AssetDto, type AssetTagEdit, type GifConversionState } from "../../ipc";
import { translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { isComposing } from "../../components/text-composition";
import { ItemCard, type CardContext } from "./ItemCard";
import { ItemMenu, type MenuEntry } from "./ItemMenu";
import { EmptyTrashDialog, ManageTagsDialog, TextDialog } from "./dialogs";
import { menuRowSpecs, type MenuRowId } from "./menu-rows";
import { clockTime, fillCount, formatDuration, opensInEditor, rectsIntersect, sameTag, tagKey, type DayGroup, type KindFilter } from "./model";

export interface FilterRailProps {
  kind: KindFilter;
  setKind(kind: KindFilter): void;
  favoritesOnly: boolean;
  setFavoritesOnly(on: boolean): void;
  tags: string[];
  tagFilter: string | null;
  setTagFilter(tag: string | null): void;
  highlightTag: string | null;
}

const KINDS: Array<[KindFilter, string, string]> = [
  ["all", "All", "square.grid.3x3.fill"],
  ["image", "Images", "photo.on.rectangle"],
  ["video", "Videos", "play.rectangle"],
  ["gif", "GIFs", "sparkles.rectangle.stack"],
];

export function FilterRail(props: FilterRailProps) {
  const chips = useRef<HTMLDivElement>(null);
  const [overflow, setOverflow] = useState({ left: false, right: false, any: false });
  const measure = () => {
    const element = chips.current;
    if (!element) return;
    const any = element.scrollWidth > element.clientWidth + 1;
    setOverflow({ any, left: element.scrollLeft > 0, right: element.scrollLeft + element.clientWidth < element.scrollWidth - 1 });
  };
  useEffect(() => {
    const element = chips.current;
    if (!element) return;
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [props.tags.length]);
  const scrollBy = (direction: number) => {
    const element = chips.current;
    if (element) element.scrollBy({ left: direction * (element.clientWidth - 16) });
  };
  return (
    <div class="library-rail">
      {KINDS.map(([value, label, icon]) => (
        <button key={value} type="button" class="library-rail__kind" aria-pressed={props.kind === value} onClick={() => props.setKind(value)}>
          <Icon name={icon} size={12} />
          {translate(label)}
        </button>
      ))}
      <button type="button" class="library-rail__kind" aria-pressed={props.favoritesOnly} onClick={() => props.setFavoritesOnly(!props.favoritesOnly)}>
        <Icon name={props.favoritesOnly ? "star.fill" : "star"} size={12} />
        {translate("Favorites")}
      </button>
      {props.tags.length > 0 ? (
        <div class="library-rail__tags">
          {overflow.any ? (
            <button type="button" class={"vexo-icon-button" + (overflow.left ? "" : " is-end")} aria-label={translate("Scroll tags left")} onClick={() => scrollBy(-1)}>
              <Icon name="chevron.left" size={12} />
            </button>
          ) : null}
          <div class="library-rail__chips" role="group" aria-label={translate("Filter by tag")} ref={chips} onScroll={measure}>
            {props.tags.map((tag) => {
              const active = props.tagFilter !== null && sameTag(tag, props.tagFilter);
              return (
                <button
                  key={tagKey(tag)}
                  type="button"
                  class={"library-rail__chip" + (props.highlightTag !== null && sameTag(props.highlightTag, tag) ? " is-drop-target" : "")}
                  data-tag-chip={tag}
                  aria-pressed={active}
                  title={tag}
                  onClick={() => props.setTagFilter(active ? null : tag)}
                >
                  <Icon name="tag" size={10} />
                  <span>{tag}</span>
                </button>
              );
            })}
          </div>
          {overflow.any ? (
            <button type="button" class={"vexo-icon-button" + (overflow.right ? "" : " is-end")} aria-label={translate("Scroll tags right")} onClick={() => scrollBy(1)}>
              <Icon name="chevron.right" size={12} />
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

export interface GridHandle {
  reset(): void;
  closeMenu(): void;
  openEmptyTrash(): void;
  bumpRevision(id: string): void;
}

export interface LibraryGridProps {
  hidden: boolean;
  groups: DayGroup[];
  filtered: AssetDto[];
  allItems: AssetDto[];
  tags: string[];
  tagFilter: string | null;
  showingTrash: boolean;
  selected: Set<string>;
  selection: string[];
  selectionActive: boolean;
  setSelected(next: Set<string>): void;
  setSelectionMode(on: boolean): void;
  libraryBusy: boolean;
  setLibraryBusy(on: boolean): void;
  exportBusy: boolean;
  setExportBusy(on: boolean): void;
  setExportProblems(problems: { failed: boolean; names: string[] }): void;
  availability: Map<string, string>;
  setAvailability(update: (map: Map<string, string>) => Map<string, string>): void;
  gifStates: Map<string, GifConversionState>;
  convertToGif(id: string): void;
  updateItems(update: (items: AssetDto[]) => AssetDto[]): void;
  load(): void;
  showNotice(title: string, symbol?: string): void;
  showError(message: string): void;
  clearError(): void;
  dragTagging: boolean;
  setDragTag(tag: string | null): void;
  children?: ComponentChildren;
}

interface MenuState {
  item: AssetDto;
  anchor: { x: number; y: number };
  fromKeyboard: boolean;
  opener: HTMLElement | null;
}

function sameTags(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((tag, index) => tag === b[index]);
}

export const LibraryGrid = forwardRef(function LibraryGrid(props: LibraryGridProps, ref: Ref<GridHandle>) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const [scrollRoot, setScrollRoot] = useState<HTMLElement | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [revisions, setRevisions] = useState<Map<string, number>>(new Map());
  const [manageTags, setManageTags] = useState(false);
  const [emptyTrash, setEmptyTrash] = useState(false);
  const [textItem, setTextItem] = useState<AssetDto | null>(null);
  const [renameRequest, setRenameRequest] = useState<{ id: string; serial: number } | null>(null);
  const [tagRequest, setTagRequest] = useState<{ id: string; serial: number } | null>(null);
  const [tagEditsInFlight, setTagEditsInFlight] = useState<Set<string>>(new Set());
  const inFlight = useRef(new Set<string>());
  const [marquee, setMarquee] = useState<{ x0: number; y0: number; x1: number; y1: number } | null>(null);
  const lastOpen = useRef(0);
  const drag = useRef<{ ids: string[]; start: { x: number; y: number }; pointer: number; element: HTMLElement; active: boolean; tag: string | null } | null>(null);
  const swallowClick = useRef(false);
  const latest = useRef(props);
  latest.current = props;
  const serial = useRef(0);
  const busy = props.libraryBusy || props.exportBusy;

  useEffect(() => setScrollRoot(scrollRef.current), []);

  const cancelDrag = () => {
    const active = drag.current;
    drag.current = null;
    document.documentElement.classList.remove("is-grabbing");
    if (active?.active) props.setDragTag(null);
  };

  useImperativeHandle(ref, () => ({
    reset() {
      setManageTags(false);
      setMenu(null);
      cancelDrag();
      scrollRef.current?.scrollTo({ top: 0, behavior: "instant" as ScrollBehavior });
    },
    closeMenu: () => setMenu(null),
    openEmptyTrash: () => setEmptyTrash(true),
    bumpRevision(id: string) {
      setRevisions((map) => new Map(map).set(id, (map.get(id) ?? 0) + 1));
      props.setAvailability((map) => new Map(map).set(id, "ready"));
    },
  }));

  const open = (item: AssetDto) => {
    const now = Date.now();
    if (now - lastOpen.current < 500) return;
    lastOpen.current = now;
    const opening = opensInEditor(item) ? ipc.openEditor(item.id) : ipc.openAsset(item.id);
    opening.catch(() => undefined);
  };
  const copy = (item: AssetDto) => {
    ipc.copyAsset(item.id).catch(() => props.showError("Couldn't copy this capture."));
  };

  const restoreMissing = async (item: AssetDto) => {
    props.clearError();
    try {
      if (await ipc.restoreMissingAsset(item.id)) {
        context.bump(item.id);
        props.load();
      }
    } catch {
      props.showError("Couldn't restore this file");
    }
  };

  // A library action runs alone; success clears the selection and shows its notice.
  const libraryAction = async (run: () => Promise<unknown>, notice: string | null, failure = "Couldn't complete this action", onSuccess?: () => void) => {
    if (latest.current.libraryBusy) return;
    props.setLibraryBusy(true);
    try {
      await run();
      onSuccess?.();
      props.setSelected(new Set());
      if (notice) props.showNotice(translate(notice));
      props.load();
    } catch {
      props.showError(failure);
    } finally {
      props.setLibraryBusy(false);
    }
  };

  const sendTagEdit = async (item: AssetDto, edit: AssetTagEdit): Promise<string | null> => {
    // The ref, not the state: a handler of an earlier render may call in (see the card's editor).
    if (latest.current.libraryBusy || inFlight.current.has(item.id)) return "busy";
    inFlight.current.add(item.id);
    setTagEditsInFlight((set) => new Set(set).add(item.id));
    const before = item.tags;
    try {
      const tags = await ipc.editAssetTag(item.id, edit);
      if (Array.isArray(tags)) {
        props.updateItems((items) => items.map((candidate) => (candidate.id === item.id && sameTags(candidate.tags, before) ? { ...candidate, tags } : candidate)));
      }
      props.load();
      return null;
    } catch (error) {
      return typeof error === "string" ? error : "";
    } finally {
      inFlight.current.delete(item.id);
      setTagEditsInFlight((set) => {
        const next = new Set(set);
        next.delete(item.id);
        return next;
      });
    }
  };

  const menuActions = (item: AssetDto): Record<MenuRowId, () => void> => ({
    copy: () => copy(item),
    "copy-file": () => void ipc.copyAssetFile(item.id).catch(() => props.showError("Couldn't copy this capture.")),
    "recognize-qr": () => void ipc.openEditor(item.id, true).catch(() => props.showError("QR recognition failed.")),
    text: () => setTextItem(item),
    pin: () => void ipc.pinAsset(item.id).catch(() => props.showError("Could not pin this screenshot.")),
    rename: () => setRenameRequest({ id: item.id, serial: ++serial.current }),
    "add-tag": () => setTagRequest({ id: item.id, serial: ++serial.current }),
    open: () => open(item),
    reveal: () => void ipc.revealAsset(item.id).catch(() => props.showError("Couldn't open folder")),
    gif: () => props.convertToGif(item.id),
    "restore-file": () => void restoreMissing(item),
    "remove-record": () =>
      void ipc.showConfirmDialog("removeMissing:" + item.id, "Remove this record?", "", "Remove Record", null, true).catch(() => props.showError("Couldn't complete this action")),
    restore: () => void ipc.restoreAsset(item.id).then(() => props.load(), () => props.showError("Couldn't complete this action")),
    trash: () => void ipc.moveToTrash(item.id).then(() => props.load(), () => props.showError("Couldn't complete this action")),
    delete: () =>
      void ipc
        .showConfirmDialog("delete:" + item.id, "Delete this capture permanently?", "This cannot be undone.", "Delete Permanently", null, true)
        .catch(() => props.showError("Couldn't complete this action")),
  });
  const menuRows = (item: AssetDto): MenuEntry[] => {
    const run = menuActions(item);
    const flags = { availability: props.availability.get(item.id), showingTrash: props.showingTrash, converting: props.gifStates.get(item.id)?.isConverting === true };
    return menuRowSpecs(item, flags).map((row) => (row === "separator" ? row : { ...row, action: run[row.id] }));
  };

  // Tagging by drag and drop onto a chip of the filter rail.
  const startDrag = (item: AssetDto, event: PointerEvent) => {
    const state = latest.current;
    if (!state.dragTagging || busy || manageTags) return;
    const ids = state.selected.has(item.id) ? state.selection : [item.id];
    drag.current = { ids, start: { x: event.clientX, y: event.clientY }, pointer: event.pointerId, element: event.currentTarget as HTMLElement, active: false, tag: null };
  };
  useEffect(() => {
    const chipAt = (x: number, y: number): string | null =>
      (document.elementFromPoint(x, y) as HTMLElement | null)?.closest?.("[data-tag-chip]")?.getAttribute("data-tag-chip") ?? null;
    const onMove = (event: PointerEvent) => {
      const active = drag.current;
      if (!active || active.pointer !== event.pointerId) return;
      if (!active.active) {
        if (Math.hypot(event.clientX - active.start.x, event.clientY - active.start.y) < 6) return;
        active.active = true;
        active.element.setPointerCapture?.(event.pointerId);
        document.documentElement.classList.add("is-grabbing");
      }
      const tag = chipAt(event.clientX, event.clientY);
      if (tag !== active.tag) {
        active.tag = tag;
        props.setDragTag(tag);
      }
    };
    const onUp = (event: PointerEvent) => {
      const active = drag.current;
      if (!active || active.pointer !== event.pointerId) return;
      cancelDrag();
      if (!active.active) return;
      swallowClick.current = true;
      setTimeout(() => (swallowClick.current = false), 0);
      const tag = chipAt(event.clientX, event.clientY);
      if (tag === null) return;
      const state = latest.current;
      const shown = new Set(state.filtered.map((candidate) => candidate.id));
      if (active.ids.some((id) => !shown.has(id))) {
        props.showError("The selection changed. Select the captures again.");
        return;
      }
      void libraryTagAdd(active.ids, tag);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && drag.current) cancelDrag();
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", cancelDrag);
    window.addEventListener("blur", cancelDrag);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", cancelDrag);
      window.removeEventListener("blur", cancelDrag);
      window.removeEventListener("keydown", onKey, true);
    };
  }, []);

  const libraryTagAdd = async (ids: string[], tag: string) => {
    if (latest.current.libraryBusy) return;
    props.setLibraryBusy(true);
    try {
      const changed = await ipc.editAssetTags(ids, tag, "addExisting", latest.current.showingTrash);
      applyTagAnswer(changed);
      props.showNotice(translate("Saved"));
      props.load();
    } catch (error) {
      props.showError(error === "This tag no longer exists." ? error : "Couldn't complete this action");
    } finally {
      props.setLibraryBusy(false);
    }
  };

  const applyTagAnswer = (changed: Array<{ id: string; tags: string[] }> | null, before?: Map<string, string[]>) => {
    if (!Array.isArray(changed)) return;
    const byId = new Map(changed.map((entry) => [entry.id, entry.tags]));
    props.updateItems((items) =>
      items.map((item) => {
        const tags = byId.get(item.id);
        if (!tags) return item;
        if (before && !sameTags(before.get(item.id) ?? item.tags, item.tags)) return item;
        return { ...item, tags };
      }),
    );
  };

  // Marquee selection over the grid's empty space, in scrolled coordinates.
  const onGridPointerDown = (event: PointerEvent) => {
    const target = event.target as HTMLElement;
    if (event.button !== 0 || busy || target.closest(".library-card, button, input, a, [role=menu]")) return;
    const grid = scrollRef.current;
    if (!grid) return;
    const box = grid.getBoundingClientRect();
    const x = event.clientX - box.left + grid.scrollLeft;
    const y = event.clientY - box.top + grid.scrollTop;
    grid.setPointerCapture?.(event.pointerId);
    setMarquee({ x0: x, y0: y, x1: x, y1: y });
  };
  const onGridPointerMove = (event: PointerEvent) => {
    const grid = scrollRef.current;
    if (!marquee || !grid) return;
    const box = grid.getBoundingClientRect();
    setMarquee({ ...marquee, x1: event.clientX - box.left + grid.scrollLeft, y1: event.clientY - box.top + grid.scrollTop });
  };
  const onGridPointerUp = () => {
    const grid = scrollRef.current;
    const rect = marquee;
    setMarquee(null);
    if (!rect || !grid || Math.hypot(rect.x1 - rect.x0, rect.y1 - rect.y0) < 5) return;
    const box = grid.getBoundingClientRect();
    const area = { left: Math.min(rect.x0, rect.x1), right: Math.max(rect.x0, rect.x1), top: Math.min(rect.y0, rect.y1), bottom: Math.max(rect.y0, rect.y1) };
    const next = new Set(props.selected);
    for (const card of grid.querySelectorAll<HTMLElement>("[data-card-id]")) {
      const r = card.getBoundingClientRect();
      const cardBox = { left: r.left - box.left + grid.scrollLeft, right: r.right - box.left + grid.scrollLeft, top: r.top - box.top + grid.scrollTop, bottom: r.bottom - box.top + grid.scrollTop };
      if (rectsIntersect(area, cardBox)) next.add(card.dataset.cardId as string);
    }
    props.setSelected(next);
  };

  // Ctrl/Cmd+A and Escape for the selection.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const state = latest.current;
      const target = event.target as HTMLElement | null;
      const inText = !!target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable);
      if ((event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "a") {
        if (!state.selectionActive || inText || isComposing(event) || state.libraryBusy || state.exportBusy) return;
        event.preventDefault();
        state.setSelected(new Set(state.filtered.map((item) => item.id)));
      } else if (event.key === "Escape" && !isComposing(event)) {
        if (menu) {
          closeMenu(true);
          event.preventDefault();
        } else if ((state.selected.size > 0 || state.selectionActive) && !state.libraryBusy) {
          state.setSelected(new Set());
          state.setSelectionMode(false);
        }
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [menu]);

  const closeMenu = (returnFocus: boolean) => {
    const opener = menu?.opener;
    setMenu(null);
    if (returnFocus) opener?.focus();
  };

  const context: CardContext & { bump(id: string): void } = {
    showingTrash: props.showingTrash,
    selectionActive: props.selectionActive,
    selectionBusy: busy,
    toggleSelected(id) {
      const next = new Set(latest.current.selected);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      props.setSelected(next);
    },
    open,
    copy,
    openMenu(item, anchor, fromKeyboard, opener, toggle) {
      if (toggle && menu?.item.id === item.id) {
        setMenu(null);
        return;
      }
      setMenu({ item, anchor, fromKeyboard, opener });
    },
    menuOpenFor: menu?.item.id ?? null,
    reportAvailability(id, revision, status) {
      if ((revisions.get(id) ?? 0) !== revision) return;
      props.setAvailability((map) => new Map(map).set(id, status));
      if (status === "libraryUnavailable") props.load();
    },
    restoreMissing,
    updateItems: props.updateItems,
    load: props.load,
    showError: props.showError,
    sendTagEdit,
    tagEditBusy: (id) => tagEditsInFlight.has(id),
    startDrag,
    consumeDragClick: () => swallowClick.current,
    renameRequest,
    tagRequest,
    scrollRoot,
    bump(id) {
      setRevisions((map) => new Map(map).set(id, (map.get(id) ?? 0) + 1));
      props.setAvailability((map) => new Map(map).set(id, "ready"));
    },
  };

  const selectedItems = props.filtered.filter((item) => props.selected.has(item.id));
  const allFavorite = selectedItems.length > 0 && selectedItems.every((item) => item.isFavorite);
  const count = props.selection.length;

  const exportSelected = async () => {
    if (props.exportBusy) return;
    props.setExportBusy(true);
    props.setExportProblems({ failed: false, names: [] });
    try {
      const answer = await ipc.exportSelectedAssets(props.selection);
      if (answer === null || answer === undefined) return;
      if (answer.exported > 0) props.showNotice(fillCount("Exported {n} files", answer.exported));
      const names = Array.isArray(answer.failed) ? answer.failed : [];
      props.setExportProblems({ failed: false, names });
      const failed = new Set(names);
      props.setSelected(new Set(latest.current.allItems.filter((item) => failed.has(item.filename)).map((item) => item.id)));
    } catch {
      props.setExportProblems({ failed: true, names: [] });
    } finally {
      props.setExportBusy(false);
    }
  };

  return (
    <>
      {count > 0 ? (
        <div class="library-batch" role="toolbar" aria-label={fillCount("Selected {n}", count)}>
          <span class="library-batch__count">{fillCount("Selected {n}", count)}</span>
          {props.showingTrash ? (
            <button type="button" class="vexo-button vexo-button--secondary" disabled={busy} onClick={() => void libraryAction(() => ipc.batchRestore(props.selection), "Restored to Library")}>
              <Icon name="arrow.uturn.backward" size={14} />
              {fillCount("Restore (N)", count)}
            </button>
          ) : (
            <>
              <button type="button" class="vexo-button vexo-button--secondary" disabled={busy} onClick={() => void exportSelected()}>
                <Icon name="folder" size={14} />
                {translate("Export Selected")}
              </button>
              <button type="button" class="vexo-button vexo-button--secondary" disabled={busy} onClick={() => setManageTags(true)}>
                <Icon name="tag" size={14} />
                {translate("Manage Tags")}
              </button>
              <button
                type="button"
                class="vexo-button vexo-button--secondary"
                disabled={busy}
                onClick={() => void libraryAction(() => ipc.batchMoveToTrash(props.selection), "Moved to Trash", "Couldn't move these captures to Trash.")}
              >
                <Icon name="trash" size={14} />
                {fillCount("Move to Trash ({n})", count)}
              </button>
              <button
                type="button"
                class="vexo-button vexo-button--primary"
                disabled={busy}
                onClick={() => {
                  const ids = props.selection;
                  const favorite = !allFavorite;
                  void libraryAction(
                    () => ipc.batchSetFavorite(ids, favorite),
                    favorite ? "Add to Favorites" : "Remove from Favorites",
                    "Couldn't complete this action",
                    () => props.updateItems((items) => items.map((item) => (ids.includes(item.id) ? { ...item, isFavorite: favorite } : item))),
                  );
                }}
              >
                <Icon name={allFavorite ? "star.fill" : "star"} size={14} />
                {translate(allFavorite ? "Remove from Favorites" : "Add to Favorites")}
              </button>
            </>
          )}
          <span class="library-batch__separator" />
          <button
            type="button"
            class="vexo-button vexo-button--destructive"
            disabled={busy}
            onClick={() =>
              void ipc
                .showConfirmDialog("batchDelete", "Delete these captures permanently?", "This cannot be undone.", "Delete Permanently (N)", props.selection, true)
                .catch(() => props.showError("Couldn't complete this action"))
            }
          >
            <Icon name="trash.fill" size={14} />
            {fillCount("Delete Permanently (N)", count)}
          </button>
          <button type="button" class="vexo-button vexo-button--ghost" disabled={busy} onClick={() => props.setSelected(new Set())}>
            <Icon name="xmark" size={14} />
            {translate("Cancel")}
          </button>
        </div>
      ) : null}
      {props.children}
      <div
        ref={scrollRef}
        class={"library-grid-scroll" + (marquee ? " is-marquee" : "")}
        hidden={props.hidden}
        onPointerDown={onGridPointerDown}
        onPointerMove={onGridPointerMove}
        onPointerUp={onGridPointerUp}
      >
        {props.groups.map((group) => (
          <section key={group.day} class="library-day">
            <h2 class="library-day__heading">
              <span class="library-day__dot" />
              <span>{group.label}</span>
              <span class="library-day__count">{group.entries.length}</span>
            </h2>
            <div class="library-grid">
              {group.entries.map((entry) =>
                entry.type === "saving" ? (
                  <div key={"saving:" + entry.job.id} class="library-card library-card--saving" role="status" aria-busy="true">
                    <div class="library-card__preview library-card__state">
                      <Icon name="video.fill" size={26} />
                      <span>
                        <span class="vexo-spinner" /> {translate("Saving Recording…")}
                      </span>
                      <span>
                        {translate(entry.job.kind === "gif" ? "GIF" : "Video")}
                        {formatDuration(entry.job.duration) ? ` · ${formatDuration(entry.job.duration)}` : ""}
                      </span>
                    </div>
                    <div class="library-card__meta">
                      {clockTime(entry.createdAt)}
                      {entry.job.pixelWidth > 0 && entry.job.pixelHeight > 0 ? ` · ${entry.job.pixelWidth}×${entry.job.pixelHeight}` : ""}
                    </div>
                  </div>
                ) : (
                  <ItemCard
                    key={entry.item.id}
                    item={entry.item}
                    selected={props.selected.has(entry.item.id)}
                    availability={props.availability.get(entry.item.id)}
                    revision={revisions.get(entry.item.id) ?? 0}
                    context={context}
                  />
                ),
              )}
            </div>
          </section>
        ))}
        {marquee ? (
          <div
            class="library-marquee"
            style={{
              left: `${Math.min(marquee.x0, marquee.x1)}px`,
              top: `${Math.min(marquee.y0, marquee.y1)}px`,
              width: `${Math.abs(marquee.x1 - marquee.x0)}px`,
              height: `${Math.abs(marquee.y1 - marquee.y0)}px`,
            }}
          />
        ) : null}
      </div>
      {menu ? <ItemMenu key={menu.item.id} anchor={menu.anchor} rows={menuRows(menu.item)} fromKeyboard={menu.fromKeyboard} opener={menu.opener} onClose={closeMenu} /> : null}
      {manageTags ? (
        <ManageTagsDialog
          selectedIds={[...props.selected]}
          items={props.filtered}
          tags={props.tags}
          tagFilter={props.tagFilter}
          busy={props.libraryBusy}
          editsInFlight={tagEditsInFlight}
          onClose={() => setManageTags(false)}
          run={async (tag, action) => {
            if (latest.current.libraryBusy) return false;
            props.setLibraryBusy(true);
            const before = new Map(latest.current.filtered.map((item) => [item.id, item.tags]));
            try {
              const changed = await ipc.editAssetTags([...latest.current.selected], tag, action, latest.current.showingTrash);
              applyTagAnswer(changed, before);
              props.load();
              props.showNotice(translate("Saved"));
              setManageTags(false);
              return true;
            } catch {
              return false;
            } finally {
              props.setLibraryBusy(false);
            }
          }}
        />
      ) : null}
      {textItem ? <TextDialog item={textItem} onClose={() => setTextItem(null)} showNotice={props.showNotice} load={props.load} /> : null}
      {emptyTrash ? (
        <EmptyTrashDialog
          onClose={() => setEmptyTrash(false)}
          run={async () => {
            try {
              await ipc.emptyTrash();
              props.setSelected(new Set());
              props.load();
              setEmptyTrash(false);
              return true;
            } catch {
              return false;
            }
          }}
        />
      ) : null}
    </>
  );
});
