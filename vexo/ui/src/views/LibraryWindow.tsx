// The library window: the sidebar's sections, the captures section's header, states and banners,
// the notice line, GIF progress and error cards, the error banner and the drop overlay. Layout
// and wiring only: the state and its actions live in ./library/store, the rules in
// ./library/guards, the item grid in ./library/LibraryGrid.
import { lazy, Suspense } from "preact/compat";
import { useEffect, useMemo, useRef } from "preact/hooks";
import { ipc } from "../ipc";
import { firstStateDrawn } from "../first-frame";
import { translate } from "../i18n";
import { Icon } from "../components/VexoIcons";
import { countLabel } from "./library/model";
import { contentState, headerActions, isReady, sectionState, subtitle, type HeaderActionId, type Section, type View } from "./library/guards";
import { createLibraryStore } from "./library/store";
import { createUpdateController } from "./settings/update-controller";
import { useCaptures, useFileDrops, useLibraryLoad, useLibraryShortcuts, useLibraryState, useWindowWidth } from "./library/hooks";
import { FilterRail, type GridHandle } from "./library/LibraryGrid";
import { CapturesContent, ErrorBanner, GifErrorCards, NoticeLine } from "./library/parts";
import { LibraryHeader, type HeaderAction } from "./library/LibraryHeader";
import { QrFavoritesView } from "./library/QrFavoritesView";
import { TextHistoryView } from "./library/TextHistoryView";
import appIcon from "./library/128x128.png";
import "./library/LibraryWindow.css";

const SettingsView = lazy(() => import("./SettingsView"));

const TITLES: Record<Exclude<Section, "captures">, string> = { text: "Text History", qr: "QR Favorites", settings: "Settings" };

// How each header action looks and where it goes when it collapses (higher: earlier).
const ACTION_LOOKS: Record<HeaderActionId, Omit<HeaderAction, "id" | "label" | "disabled" | "run">> = {
  select: { icon: "checkmark", iconSize: 14, className: "vexo-button vexo-button--secondary", collapse: 0 },
  "select-all": { icon: "checkmark.circle.fill", iconSize: 14, className: "vexo-button vexo-button--secondary", collapse: 1 },
  "empty-trash": { icon: "trash.fill", iconSize: 15, className: "vexo-button library-empty-trash", destructive: true, collapse: 2 },
  import: { icon: "photo.badge.plus", iconSize: 15, title: "Import local images or videos", className: "vexo-button vexo-button--secondary", collapse: 3 },
  paste: { icon: "doc.on.doc", iconSize: 15, title: "Paste Image (Cmd/Ctrl+V)", className: "vexo-button vexo-button--secondary", collapse: 4 },
};

export default function LibraryWindow() {
  const store = useMemo(() => createLibraryStore(), []);
  // Settings' version row, known before Settings is first opened.
  const updater = useMemo(() => createUpdateController(), []);
  useEffect(() => {
    updater.start();
    return () => updater.unmount();
  }, [updater]);
  const { actions } = store;
  const state = useLibraryState(store);
  const searchRef = useRef<HTMLInputElement>(null);
  const gridRef = useRef<GridHandle>(null);
  useLibraryLoad(store, state);
  useLibraryShortcuts(store, searchRef);
  useFileDrops(store);
  const compact = useWindowWidth() < 900;
  const captures = useCaptures(store, state);

  useEffect(() => gridRef.current?.reset(), [state.viewResets]);

  const { section, view } = state;
  const ready = isReady(state);
  const sectionShown = sectionState(state);
  // The window appears once the library's first answer is drawn with the brand icon in place.
  const brandIcon = useRef<HTMLImageElement>(null);
  const firstAnswered = sectionShown !== "loading";
  useEffect(() => {
    if (!firstAnswered) return;
    const decoded = brandIcon.current?.decode().catch(() => undefined) ?? Promise.resolve();
    void decoded.then(firstStateDrawn);
  }, [firstAnswered]);
  const runs: Record<HeaderActionId, () => void> = {
    select: () => actions.toggleSelection(captures.selectionActive),
    "select-all": () => actions.setSelected(new Set(captures.filtered.map((item) => item.id))),
    import: () => void actions.importPaths(),
    paste: () => void actions.paste(),
    "empty-trash": () => gridRef.current?.openEmptyTrash(),
  };
  const header = headerActions(state, captures.filtered.length, captures.selectionActive).map((spec) => ({
    ...ACTION_LOOKS[spec.id],
    ...spec,
    title: ACTION_LOOKS[spec.id].title && translate(ACTION_LOOKS[spec.id].title as string),
    idle: spec.disabled && contentState(state, captures.entries.length) === "empty",
    run: runs[spec.id],
  }));

  const sidebarEntry = (label: string, icon: string, active: boolean, next: Section, nextView?: View) => (
    <button
      type="button"
      class={"library-nav__entry" + (active ? " is-active" : "")}
      aria-current={active ? "page" : undefined}
      disabled={state.navigationLocked && !active}
      onClick={() => actions.switchSection(next, nextView)}
    >
      <Icon name={icon} size={17} strokeWidth={active ? 1.9 : 1.7} />
      <span title={translate(label)}>{translate(label)}</span>
    </button>
  );

  return (
    <div data-view="library" class={"library-root vexo-canvas-surface" + (compact ? " is-compact" : "")}>
      <aside class="library-sidebar">
        <div class="library-brand">
          <img ref={brandIcon} src={appIcon} width={28} height={28} alt="" />
          <span>vexo</span>
        </div>
        <nav class="library-nav" aria-label="Vexo">
          {sidebarEntry("Library", "square.grid.3x3.fill", section === "captures" && view === "library", "captures", "library")}
          {sidebarEntry("Text History", "text.viewfinder", section === "text", "text")}
          {sidebarEntry("QR Favorites", "qrcode", section === "qr", "qr")}
          {sidebarEntry("Trash", "trash", section === "captures" && view === "trash", "captures", "trash")}
          <div class="library-nav__spacer" />
          <div class="library-nav__separator" />
          <div class="library-nav__settings">{sidebarEntry("Settings", "slider.horizontal.3", section === "settings", "settings")}</div>
        </nav>
      </aside>
      <main class="library-workspace">
        {section === "captures" ? (
          <LibraryHeader
            title={translate(view === "trash" ? "Trash" : "Library")}
            subtitle={subtitle(state)}
            reservedSubtitle={countLabel(captures.items.length)}
            search={ready ? { text: state.searchText, onChange: actions.changeSearch, inputRef: searchRef } : null}
            actions={header}
          >
            {ready ? (
              <FilterRail
                kind={state.kind}
                setKind={actions.setKind}
                favoritesOnly={state.favoritesOnly}
                setFavoritesOnly={actions.setFavoritesOnly}
                tags={captures.tags}
                tagFilter={state.tagFilter}
                setTagFilter={actions.setTagFilter}
                highlightTag={state.dragTag}
              />
            ) : null}
          </LibraryHeader>
        ) : (
          <header class={"library-header library-header--short" + (section === "settings" ? " library-header--settings" : "")}>
            <h1 class="library-title">{translate(TITLES[section])}</h1>
          </header>
        )}
        {/* Kept drawn while another section shows: cards made again on each return left the old
            ones to the engine's collector, which let them pile up for the life of the page. */}
        <div class="library-content" hidden={section !== "captures"}>
          {sectionShown === "unavailable" ? (
            <div class="library-status" role="status">
              <div class="library-status__title">{translate("Library unavailable")}</div>
              <div class="library-status__location">{state.status?.isDefault ? translate("Default") : (state.status?.locationLabel ?? "")}</div>
              <div class="library-status__actions">
                <button type="button" class="vexo-button vexo-button--secondary" disabled={state.locationRunning} onClick={() => void actions.locationAction(ipc.retryLibrary)}>
                  {translate("Retry")}
                </button>
                <button type="button" class="vexo-button vexo-button--secondary" disabled={state.locationRunning} onClick={() => void actions.locationAction(ipc.locateLibrary)}>
                  {translate("Locate…")}
                </button>
              </div>
            </div>
          ) : sectionShown === "moving" ? (
            <div class="library-status" role="status">
              <div class="library-status__title">{translate("Moving Library…")}</div>
            </div>
          ) : (
            <CapturesContent store={store} state={state} captures={captures} gridRef={gridRef} />
          )}
        </div>
        {section === "captures" ? null : section === "settings" ? (
          <Suspense fallback={<div class="library-centred">{translate("Loading Settings…")}</div>}>
            <SettingsView updater={updater} />
          </Suspense>
        ) : section === "qr" ? (
          <QrFavoritesView setNavigationLocked={actions.setNavigationLocked} showNotice={actions.showNotice} />
        ) : (
          <TextHistoryView setNavigationLocked={actions.setNavigationLocked} showNotice={actions.showNotice} />
        )}
      </main>
      <NoticeLine state={state} actions={actions} />
      <GifErrorCards state={state} actions={actions} />
      <ErrorBanner state={state} actions={actions} />
      {state.dropHover ? (
        <div class="library-drop" aria-hidden="true">
          <span>{translate("Drop images or videos to import")}</span>
        </div>
      ) : null}
    </div>
  );
}
