// One card of the library grid: check box, preview (./CardPreview), title with inline rename,
// hover actions, metadata and the tag row (./CardTags).
import { memo } from "preact/compat";
import { useEffect, useRef, useState } from "preact/hooks";
import { ipc, type AssetDto } from "../../ipc";
import { translate } from "../../i18n";
import { pageLanguage } from "../../language";
import { Icon } from "../../components/VexoIcons";
import { isComposing, setComposing } from "../../components/text-composition";
import { clockTime, formatFileSize, knownOr, opensInEditor, type CardContext } from "./model";
import { CardPreview } from "./CardPreview";
import { CardTags } from "./CardTags";

const RENAME_ERRORS = [
  "Use a valid file name.",
  "A file with that name already exists.",
  "Renamed; the old file could not be removed.",
  "Renamed; disk synchronization failed.",
  "Wait for GIF conversion to finish before renaming.",
];

export interface ItemCardProps {
  item: AssetDto;
  selected: boolean;
  availability: string | undefined;
  revision: number;
  context: CardContext;
}

function isControl(target: EventTarget | null): boolean {
  return !!(target as HTMLElement | null)?.closest?.("button, input, textarea, a, select, [role=menu]");
}

// Drawn again only when one of its props changes (the grid keeps its context while nothing a card
// shows has changed).
export const ItemCard = memo(function ItemCard({ item, selected, availability, revision, context }: ItemCardProps) {
  const name = item.title || item.filename;
  const usable = availability === undefined || availability === "ready";
  const cardRef = useRef<HTMLDivElement>(null);
  const [favoriteBusy, setFavoriteBusy] = useState(false);
  const [rename, setRename] = useState<{ text: string } | null>(null);
  const [renameSaving, setRenameSaving] = useState(false);
  const renameDone = useRef(false);

  useEffect(() => {
    if (context.renameRequest?.id === item.id) startRename();
  }, [context.renameRequest?.serial]);
  const startRename = () => {
    if (renameSaving || !usable) return;
    renameDone.current = false;
    setRename({ text: item.title ?? "" });
  };
  const commitRename = async (text: string) => {
    if (renameDone.current) return;
    renameDone.current = true;
    setRename(null);
    setRenameSaving(true);
    try {
      await ipc.renameAsset(item.id, text.trim());
    } catch (error) {
      context.showError(knownOr(error, RENAME_ERRORS, "Couldn't rename this capture."));
    } finally {
      setRenameSaving(false);
      context.load();
    }
  };
  const cancelRename = () => {
    renameDone.current = true;
    setRename(null);
  };

  const toggleFavorite = async () => {
    if (favoriteBusy) return;
    setFavoriteBusy(true);
    const next = !item.isFavorite;
    try {
      await ipc.setFavorite(item.id, next);
      context.updateItems((items) => items.map((candidate) => (candidate.id === item.id ? { ...candidate, isFavorite: next } : candidate)));
      context.load();
    } catch {
      context.showError("Couldn't update this item");
    } finally {
      setFavoriteBusy(false);
    }
  };

  const activate = () => {
    if (context.selectionActive) {
      if (!context.selectionBusy) context.toggleSelected(item.id);
      return;
    }
    if (usable && context.menuOpenFor === null && rename === null) context.open(item);
  };

  const onClick = (event: MouseEvent) => {
    if (context.consumeDragClick() || isControl(event.target)) return;
    activate();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.target !== cardRef.current || isComposing(event)) return;
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      activate();
    } else if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "c" && !event.repeat) {
      if (usable && !window.getSelection()?.toString()) {
        event.preventDefault();
        context.copy(item);
      }
    } else if (event.key === "ContextMenu" || (event.shiftKey && event.key === "F10")) {
      event.preventDefault();
      const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
      context.openMenu(item, { x: box.left + 16, y: box.top + 16 }, true, cardRef.current, false);
    }
  };

  // Written as the page's language writes numbers, with its unit names ("2,1 Ko").
  const size = formatFileSize(item.fileSize, pageLanguage.get());
  const kindName = translate(item.kind === "image" ? "Image" : item.kind === "video" ? "Video" : "GIF");
  const metaTitle = `${item.pixelWidth} × ${item.pixelHeight} · ${kindName}` + (size ? ` · ${translate("File Size")}: ${size}` : "");
  const editIcon = opensInEditor(item);

  return (
    <div
      ref={cardRef}
      class={"library-card" + (selected ? " is-selected" : "") + (context.menuOpenFor === item.id ? " has-menu" : "")}
      data-card-id={item.id}
      tabIndex={0}
      role="group"
      aria-label={name}
      onClick={onClick}
      onKeyDown={onKeyDown}
      onContextMenu={(event) => {
        if ((event.target as HTMLElement).closest(".library-tag-editor")) return;
        event.preventDefault();
        context.openMenu(item, { x: event.clientX, y: event.clientY }, event.detail === 0, cardRef.current, false);
      }}
      onPointerDown={(event) => {
        if (event.button === 0 && event.pointerType !== "touch" && !isControl(event.target)) context.startDrag(item, event);
      }}
    >
      {context.selectionActive ? (
        <input
          type="checkbox"
          class="library-card__check"
          checked={selected}
          disabled={context.selectionBusy}
          aria-label={`${translate("Select capture")}: ${name}`}
          onChange={() => context.toggleSelected(item.id)}
        />
      ) : null}
      <CardPreview item={item} availability={availability} revision={revision} card={cardRef} context={context} />
      <div class="library-card__actions">
        <button
          type="button"
          class="vexo-icon-button"
          title={translate(editIcon ? "Edit" : "View")}
          aria-label={translate(editIcon ? "Edit" : "View")}
          disabled={!usable}
          onClick={() => context.open(item)}
        >
          <Icon name={editIcon ? "pencil.tip" : "eye"} size={14} />
        </button>
        <button type="button" class="vexo-icon-button" title={translate("Copy")} aria-label={translate("Copy")} disabled={!usable} onClick={() => context.copy(item)}>
          <Icon name="doc.on.doc" size={14} />
        </button>
        <button
          type="button"
          class={"vexo-icon-button" + (item.isFavorite ? " is-on" : "")}
          title={translate(item.isFavorite ? "Remove Favorite" : "Favorite")}
          aria-label={translate(item.isFavorite ? "Remove Favorite" : "Favorite")}
          aria-pressed={item.isFavorite}
          disabled={favoriteBusy}
          onClick={() => void toggleFavorite()}
        >
          <Icon name={item.isFavorite ? "star.fill" : "star"} size={14} />
        </button>
        <button
          type="button"
          class="vexo-icon-button"
          // No tooltip while its menu is open: it would cover the menu's first row.
          title={context.menuOpenFor === item.id ? undefined : translate("More Actions")}
          aria-label={translate("More Actions")}
          aria-haspopup="menu"
          aria-expanded={context.menuOpenFor === item.id}
          onClick={(event) => {
            const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
            context.openMenu(item, { x: box.left, y: box.bottom }, event.detail === 0, event.currentTarget as HTMLElement, true);
          }}
        >
          <Icon name="ellipsis.circle" size={14} />
        </button>
      </div>
      <div class="library-card__title-row">
        {rename ? (
          <input
            class="library-card__rename"
            value={rename.text}
            placeholder={translate("Name")}
            ref={(element) => {
              if (element && document.activeElement !== element && !renameDone.current) element.focus();
            }}
            onInput={(event) => setRename({ text: (event.target as HTMLInputElement).value })}
            onCompositionStart={(event) => setComposing(event.target, true)}
            onCompositionEnd={(event) => setComposing(event.target, false)}
            onKeyDown={(event) => {
              event.stopPropagation();
              if (isComposing(event)) return;
              if (event.key === "Enter") {
                event.preventDefault();
                void commitRename((event.target as HTMLInputElement).value);
              } else if (event.key === "Escape") {
                event.preventDefault();
                cancelRename();
              }
            }}
            onBlur={(event) => void commitRename((event.target as HTMLInputElement).value)}
          />
        ) : item.title ? (
          <span class="library-card__title" title={item.title} onDblClick={startRename}>
            {item.title}
          </span>
        ) : (
          <span class="library-card__time" title={item.filename} onDblClick={startRename}>
            {clockTime(item.createdAt)}
          </span>
        )}
      </div>
      <div class="library-card__meta" title={metaTitle}>
        {item.pixelWidth}×{item.pixelHeight}
        {size ? ` · ${size}` : ""}
      </div>
      <CardTags item={item} context={context} />
    </div>
  );
});
