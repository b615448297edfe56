// One card of the library grid: check box, lazily created preview with its availability states,
// title with inline rename, hover actions, metadata and the tag row with its editor.
import { useEffect, useRef, useState } from "preact/hooks";
import { ipc, itemFileUrl, resourceUrl, type AssetDto, type AssetTagEdit } from "../../ipc";
import { translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { isComposing, setComposing } from "../../components/text-composition";
import { clockTime, formatFileSize, knownOr, opensInEditor } from "./model";

const RENAME_ERRORS = [
  "Use a valid file name.",
  "A file with that name already exists.",
  "Renamed; the old file could not be removed.",
  "Renamed; disk synchronization failed.",
  "Wait for GIF conversion to finish before renaming.",
];
const TAG_ERRORS = ["This tag already exists.", "This tag has changed.", "Enter a tag name."];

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

export function ItemCard({ item, selected, availability, revision, context }: ItemCardProps) {
  const name = item.title || item.filename;
  const usable = availability === undefined || availability === "ready";
  const cardRef = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(false);
  const [previewFailed, setPreviewFailed] = useState(false);
  const [checking, setChecking] = useState(false);
  const [restoring, setRestoring] = useState(false);
  const [favoriteBusy, setFavoriteBusy] = useState(false);
  const [rename, setRename] = useState<{ text: string } | null>(null);
  const [renameSaving, setRenameSaving] = useState(false);
  const renameDone = useRef(false);
  const [tagEdit, setTagEdit] = useState<{ from: string | null; value: string; error: string | null } | null>(null);
  const tagInput = useRef<HTMLInputElement>(null);
  // Set while an edit of this card is on its way. Disabling the field may blur it in the middle of
  // the render that disables it, which runs the previous render's blur handler with stale state,
  // so only a ref tells it that the commit already left.
  const tagSending = useRef(false);
  const composingNow = useRef(false);
  const tagBusy = context.tagEditBusy(item.id);

  // Previews exist only within 400 px of the visible area.
  useEffect(() => {
    const element = cardRef.current;
    if (!element) return;
    const observer = new IntersectionObserver((entries) => setNear(entries.some((entry) => entry.isIntersecting)), {
      root: context.scrollRoot,
      rootMargin: "400px 0px",
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [context.scrollRoot]);

  // A new revision starts the preview over.
  useEffect(() => {
    setPreviewFailed(false);
  }, [revision]);

  const askAvailability = async () => {
    setChecking(true);
    try {
      const answer = await ipc.getAssetAvailability(item.id);
      context.reportAvailability(item.id, revision, answer?.status ?? "unreadable");
      if (answer?.status === "ready") return true;
    } catch {
      // Failing to ask leaves "Preview unavailable" with Retry.
    } finally {
      setChecking(false);
    }
    return false;
  };

  const onPreviewError = () => {
    setPreviewFailed(true);
    void askAvailability();
  };

  const retryPreview = async () => {
    if (await askAvailability()) setPreviewFailed(false);
  };

  useEffect(() => {
    if (context.renameRequest?.id === item.id) startRename();
  }, [context.renameRequest?.serial]);
  useEffect(() => {
    if (context.tagRequest?.id === item.id) openTagEditor(null);
  }, [context.tagRequest?.serial]);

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

  const openTagEditor = (from: string | null) => {
    if (tagBusy || context.selectionBusy) return;
    if (tagEdit) {
      tagInput.current?.focus();
      return;
    }
    setTagEdit({ from, value: from ?? "", error: null });
  };
  useEffect(() => {
    if (tagEdit) tagInput.current?.focus();
  }, [tagEdit === null]);

  const sendTag = async (edit: AssetTagEdit, keepDraft: boolean) => {
    if (tagSending.current) return;
    tagSending.current = true;
    let failure: string | null;
    try {
      failure = await context.sendTagEdit(item, edit);
    } finally {
      tagSending.current = false;
    }
    if (failure === null) {
      if (!keepDraft) setTagEdit(null);
      return;
    }
    const message = knownOr(failure, TAG_ERRORS, "Couldn't update this item");
    if (message === "This tag has changed.") context.load();
    setTagEdit((shown) => (shown ? { ...shown, error: message } : { from: null, value: "", error: message }));
  };
  const commitTag = () => {
    if (!tagEdit || tagBusy || tagSending.current) return;
    // The field's own text: a key may arrive before the render that follows its input event.
    const value = (tagInput.current?.value ?? tagEdit.value).trim();
    if (tagEdit.from === null) {
      if (value === "") setTagEdit(null);
      else void sendTag({ kind: "add", tag: value }, false);
    } else if (value === "") {
      setTagEdit({ ...tagEdit, error: "Enter a tag name." });
    } else if (value === tagEdit.from) {
      setTagEdit(null);
    } else {
      void sendTag({ kind: "rename", from: tagEdit.from, to: value }, false);
    }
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

  const restoreFile = async () => {
    setRestoring(true);
    try {
      await context.restoreMissing(item);
    } finally {
      setRestoring(false);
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

  const previewState = (() => {
    if (availability === "missing") return "missing";
    if (availability === "libraryUnavailable") return "library";
    if (availability !== undefined && availability !== "ready") return "unreadable";
    if (previewFailed && !checking) return "failed";
    return "content";
  })();

  const size = formatFileSize(item.fileSize);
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
      <div class="library-card__preview">
        {!near ? null : previewState === "missing" ? (
          <div class="library-card__state">
            <span>{translate("File missing")}</span>
            <button type="button" class="vexo-button vexo-button--secondary" disabled={restoring} onClick={() => void restoreFile()}>
              {translate("Restore File…")}
            </button>
          </div>
        ) : previewState === "library" ? (
          <div class="library-card__state">{translate("Library unavailable")}</div>
        ) : previewState === "unreadable" || previewState === "failed" ? (
          <div class="library-card__state">
            <span>{translate(previewState === "failed" ? "Preview unavailable" : "Can't read this file")}</span>
            <button type="button" class="vexo-button vexo-button--secondary" disabled={checking} onClick={() => void retryPreview()}>
              {translate("Retry")}
            </button>
          </div>
        ) : item.kind === "video" ? (
          <>
            <video
              key={revision}
              class="library-card__media"
              src={itemFileUrl(item.id, true)}
              muted
              playsInline
              preload="metadata"
              onLoadedMetadata={(event) => {
                (event.target as HTMLVideoElement).currentTime = 0.001;
              }}
              onError={onPreviewError}
            />
            <span class="library-card__play" aria-hidden="true" />
          </>
        ) : (
          <>
            <img
              key={revision}
              class="library-card__media"
              src={resourceUrl("thumbnail", [item.id], [["v", revision]])}
              alt=""
              draggable={false}
              onError={onPreviewError}
            />
            {item.kind === "gif" ? <span class="library-card__gif">GIF</span> : null}
          </>
        )}
      </div>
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
          title={translate("More Actions")}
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
      <div class="library-card__tags">
        {item.tags.map((tag) => (
          <span class="library-card__tag" key={tag}>
            <button type="button" class="library-card__tag-name" aria-label={`${translate("Rename tag")}: ${tag}`} onClick={() => openTagEditor(tag)}>
              {tag}
              <Icon name="pencil.tip" size={9} />
            </button>
            <button
              type="button"
              class="library-card__tag-remove"
              aria-label={`${translate("Remove tag")}: ${tag}`}
              disabled={tagBusy}
              onClick={() => void sendTag({ kind: "remove", tag }, true)}
            >
              <Icon name="xmark" size={9} />
            </button>
          </span>
        ))}
        {tagEdit ? (
          <div class="library-tag-editor">
            <div class="library-tag-editor__row">
              <input
                ref={tagInput}
                value={tagEdit.value}
                placeholder={translate(tagEdit.from === null ? "Add tag…" : "Rename tag")}
                disabled={tagBusy}
                onInput={(event) => setTagEdit({ ...tagEdit, value: (event.target as HTMLInputElement).value, error: null })}
                onCompositionStart={(event) => {
                  composingNow.current = true;
                  setComposing(event.target, true);
                }}
                onCompositionEnd={(event) => {
                  composingNow.current = false;
                  setComposing(event.target, false);
                }}
                onKeyDown={(event) => {
                  event.stopPropagation();
                  if (isComposing(event)) return;
                  if (event.key === "Enter" && !event.repeat) {
                    event.preventDefault();
                    commitTag();
                  } else if (event.key === "Escape" && !tagBusy) {
                    event.preventDefault();
                    setTagEdit(null);
                  }
                }}
                onBlur={(event) => {
                  const next = event.relatedTarget as HTMLElement | null;
                  if (next && (event.currentTarget as HTMLElement).closest(".library-tag-editor")?.contains(next)) return;
                  if (!tagEdit.error && !composingNow.current) commitTag();
                }}
              />
              <button type="button" class="vexo-button vexo-button--secondary" disabled={tagBusy} onClick={commitTag}>
                {translate("Save")}
              </button>
              <button type="button" class="vexo-button vexo-button--ghost" disabled={tagBusy} onClick={() => setTagEdit(null)}>
                {translate("Cancel")}
              </button>
            </div>
            {tagEdit.error ? <div class="library-tag-editor__error">{translate(tagEdit.error)}</div> : null}
          </div>
        ) : (
          <button type="button" class="library-card__add-tag" aria-label={translate("Add tag…")} onClick={() => openTagEditor(null)}>
            <Icon name="plus" size={10} />
            {item.tags.length === 0 ? translate("Add tag…") : null}
          </button>
        )}
      </div>
    </div>
  );
}
