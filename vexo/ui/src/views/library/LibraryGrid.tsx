// The captures section's content when items are shown: the filter rail, the day-grouped grid with
// saving placeholders, selection (check boxes, marquee, keys), the batch bar, the item menu,
// tagging by drag and drop, and the Manage Tags, Empty Trash and text dialogs. The state is the
// library store's; what stays here is the grid's own: its menu, dialogs and editing requests.
import { forwardRef, type Ref } from "preact/compat";
import { useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { ComponentChildren } from "preact";
import { ipc, type AssetDto } from "../../ipc";
import { translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { isComposing, isTextField } from "../../components/text-composition";
import { ItemCard } from "./ItemCard";
import { ItemMenu, type MenuEntry } from "./ItemMenu";
import { EmptyTrashDialog, ManageTagsDialog } from "./dialogs";
import { TextDialog } from "../text/TextDialog";
import { BatchBar } from "./BatchBar";
import { menuRowSpecs, type MenuRowId } from "./menu-rows";
import { selectionBusy, selectionKeyFor, type LibraryState } from "./guards";
import type { LibraryStore } from "./store";
import type { useCaptures } from "./hooks";
import { useMarquee } from "./useMarquee";
import { useTagDrag } from "./useTagDrag";
import { clockTime, formatDuration, opensInEditor, sameTag, tagKey, type CardContext, type KindFilter } from "./model";
import { listen } from "../../components/listen";
import { pageLanguage } from "../../language";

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
  openEmptyTrash(): void;
}

export interface LibraryGridProps {
  store: LibraryStore;
  state: LibraryState;
  captures: ReturnType<typeof useCaptures>;
  hidden: boolean;
  children?: ComponentChildren;
}

interface MenuState {
  item: AssetDto;
  anchor: { x: number; y: number };
  fromKeyboard: boolean;
  opener: HTMLElement | null;
}


export const LibraryGrid = forwardRef(function LibraryGrid({ store, state, captures, hidden, children }: LibraryGridProps, ref: Ref<GridHandle>) {
  const { actions } = store;
  const scrollRef = useRef<HTMLDivElement>(null);
  const [scrollRoot, setScrollRoot] = useState<HTMLElement | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [manageTags, setManageTags] = useState(false);
  const [emptyTrash, setEmptyTrash] = useState(false);
  const [textItem, setTextItem] = useState<AssetDto | null>(null);
  const [renameRequest, setRenameRequest] = useState<{ id: string; serial: number } | null>(null);
  const [tagRequest, setTagRequest] = useState<{ id: string; serial: number } | null>(null);
  const lastOpen = useRef(0);
  const serial = useRef(0);
  const busy = selectionBusy(state);
  const showingTrash = state.view === "trash";
  // Dragging onto the rail's chips: in the Library while a tag exists and no files hover the window.
  const drag = useTagDrag(store, () => {
    const s = store.get();
    return s.view === "library" && captures.tags.length > 0 && !s.dropHover && !selectionBusy(s) && !manageTags;
  });
  const { marquee, handlers } = useMarquee(scrollRef, busy, () => store.get().selected, actions.setSelected);

  useEffect(() => setScrollRoot(scrollRef.current), []);

  useImperativeHandle(ref, () => ({
    reset() {
      setManageTags(false);
      setMenu(null);
      drag.cancel();
      scrollRef.current?.scrollTo({ top: 0, behavior: "instant" as ScrollBehavior });
    },
    openEmptyTrash: () => setEmptyTrash(true),
  }));

  // The same item clicked twice within 500 ms opens once.
  const open = (item: AssetDto) => {
    const now = Date.now();
    if (now - lastOpen.current < 500) return;
    lastOpen.current = now;
    const opening = opensInEditor(item) ? ipc.openEditor(item.id) : ipc.openAsset(item.id);
    opening.catch(() => undefined);
  };
  const copy = (item: AssetDto) => {
    ipc.copyAsset(item.id).catch(() => actions.showError("Couldn't copy this capture."));
  };
  const failed = (message: string) => () => actions.showError(message);
  const reload = () => void actions.load();

  const menuActions = (item: AssetDto): Record<MenuRowId, () => void> => ({
    copy: () => copy(item),
    "copy-file": () => void ipc.copyAssetFile(item.id).catch(failed("Couldn't copy this capture.")),
    "recognize-qr": () => void ipc.openEditor(item.id, true).catch(failed("QR recognition failed.")),
    text: () => setTextItem(item),
    pin: () => void ipc.pinAsset(item.id).catch(failed("Could not pin this screenshot.")),
    rename: () => setRenameRequest({ id: item.id, serial: ++serial.current }),
    "add-tag": () => setTagRequest({ id: item.id, serial: ++serial.current }),
    open: () => open(item),
    reveal: () => void ipc.revealAsset(item.id).catch(failed("Couldn't open folder")),
    gif: () => void actions.convertToGif(item.id),
    "restore-file": () => void actions.restoreMissing(item.id),
    "remove-record": () =>
      void ipc.showConfirmDialog("removeMissing:" + item.id, "Remove this record?", "", "Remove Record", null, true).catch(failed("Couldn't complete this action")),
    restore: () => void ipc.restoreAsset(item.id).then(reload, failed("Couldn't complete this action")),
    trash: () => void ipc.moveToTrash(item.id).then(reload, failed("Couldn't complete this action")),
    delete: () =>
      void ipc
        .showConfirmDialog("delete:" + item.id, "Delete this capture permanently?", "This cannot be undone.", "Delete Permanently", null, true)
        .catch(failed("Couldn't complete this action")),
  });
  const menuRows = (item: AssetDto): MenuEntry[] => {
    const run = menuActions(item);
    const flags = { availability: state.availability.get(item.id), showingTrash, converting: state.gifStates.get(item.id)?.isConverting === true };
    return menuRowSpecs(item, flags).map((row) => (row === "separator" ? row : { ...row, action: run[row.id] }));
  };

  const closeMenu = (returnFocus: boolean) => {
    const opener = menu?.opener;
    setMenu(null);
    if (returnFocus) opener?.focus();
  };

  // Ctrl/Cmd+A and Escape for the selection and the menu, swapped as the page is drawn so that an
  // Escape in the frame the menu opens closes it.
  useLayoutEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const { key, ctrlKey, metaKey, altKey, shiftKey } = event;
      const press = { key, ctrlKey, metaKey, altKey, shiftKey, composing: isComposing(event), inText: isTextField(event.target) };
      switch (selectionKeyFor(press, store.get(), captures.selectionActive, menu !== null)) {
        case "select-all":
          event.preventDefault();
          actions.setSelected(new Set(captures.filtered.map((item) => item.id)));
          break;
        case "close-menu":
          event.preventDefault();
          closeMenu(true);
          break;
        case "clear":
          actions.toggleSelection(true);
          break;
      }
    };
    return listen(window, { keydown: onKey });
  }, [menu, captures]);

  // The cards' handlers read this render's values when called, so the context below changes only
  // with what a card draws: a render of the grid that changes none of it (each section switch, every
  // state change while the grid is hidden) leaves the cards as they are instead of making them again.
  const latest = useRef({ open, copy, reload, menu, drag });
  latest.current = { open, copy, reload, menu, drag };
  const cardCalls = useMemo(
    () => ({
      toggleSelected(id: string) {
        const next = new Set(store.get().selected);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        actions.setSelected(next);
      },
      open: (item: AssetDto) => latest.current.open(item),
      copy: (item: AssetDto) => latest.current.copy(item),
      openMenu(item: AssetDto, anchor: { x: number; y: number }, fromKeyboard: boolean, opener: HTMLElement | null, toggle: boolean) {
        if (toggle && latest.current.menu?.item.id === item.id) {
          setMenu(null);
          return;
        }
        setMenu({ item, anchor, fromKeyboard, opener });
      },
      reportAvailability: actions.reportAvailability,
      restoreMissing: (item: AssetDto) => actions.restoreMissing(item.id),
      updateItems: actions.updateItems,
      load: () => latest.current.reload(),
      showError: actions.showError,
      sendTagEdit: actions.editTag,
      startDrag: (item: AssetDto, event: PointerEvent) => latest.current.drag.start(item, event),
      consumeDragClick: () => latest.current.drag.consumeClick(),
    }),
    [],
  );
  const menuOpenFor = menu?.item.id ?? null;
  // Cards draw texts too: a language change draws them again.
  const language = pageLanguage.get();
  const context: CardContext = useMemo(
    () => ({
      ...cardCalls,
      showingTrash,
      selectionActive: captures.selectionActive,
      selectionBusy: busy,
      menuOpenFor,
      tagEditBusy: (id) => state.tagEdits.has(id),
      renameRequest,
      tagRequest,
      scrollRoot,
    }),
    [showingTrash, captures.selectionActive, busy, menuOpenFor, state.tagEdits, renameRequest, tagRequest, scrollRoot, language],
  );

  return (
    <>
      <BatchBar state={state} actions={actions} selection={captures.selection} manageTags={() => setManageTags(true)} />
      {children}
      <div ref={scrollRef} class={"library-grid-scroll" + (marquee ? " is-marquee" : "")} hidden={hidden} {...handlers}>
        {captures.groups.map((group) => (
          <section key={group.day} class="library-day">
            <h2 class="library-day__heading">
              <span class="library-day__dot" />
              <span>{group.label}</span>
              <span class="library-day__count">{group.entries.length}</span>
            </h2>
            <div class="library-grid">
              {group.entries.map((entry) =>
                entry.type === "saving" ? (
                  <SavingCard key={"saving:" + entry.job.id} entry={entry} />
                ) : (
                  <ItemCard
                    key={entry.item.id}
                    item={entry.item}
                    selected={state.selected.has(entry.item.id)}
                    availability={state.availability.get(entry.item.id)}
                    revision={state.revisions.get(entry.item.id) ?? 0}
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
          selectedIds={[...state.selected]}
          items={captures.filtered}
          tags={captures.tags}
          tagFilter={state.tagFilter}
          busy={state.libraryBusy}
          editsInFlight={state.tagEdits}
          onClose={() => setManageTags(false)}
          run={async (tag, action) => {
            const saved = await actions.tagSelection(tag, action);
            if (saved) setManageTags(false);
            return saved;
          }}
        />
      ) : null}
      {textItem ? <TextDialog item={textItem} onClose={() => setTextItem(null)} /> : null}
      {emptyTrash ? (
        <EmptyTrashDialog
          onClose={() => setEmptyTrash(false)}
          run={async () => {
            const done = await actions.emptyTrash();
            if (done) setEmptyTrash(false);
            return done;
          }}
        />
      ) : null}
    </>
  );
});

// A recording being saved: no actions, only what is known of it yet.
function SavingCard({ entry }: { entry: Extract<ReturnType<typeof useCaptures>["entries"][number], { type: "saving" }> }) {
  const duration = formatDuration(entry.job.duration);
  return (
    <div class="library-card library-card--saving" role="status" aria-busy="true">
      <div class="library-card__preview library-card__state">
        <Icon name="video.fill" size={26} />
        <span>
          <span class="vexo-spinner" /> {translate("Saving Recording…")}
        </span>
        <span>
          {translate(entry.job.kind === "gif" ? "GIF" : "Video")}
          {duration ? ` · ${duration}` : ""}
        </span>
      </div>
      <div class="library-card__meta">
        {clockTime(entry.createdAt)}
        {entry.job.pixelWidth > 0 && entry.job.pixelHeight > 0 ? ` · ${entry.job.pixelWidth}×${entry.job.pixelHeight}` : ""}
      </div>
    </div>
  );
}
