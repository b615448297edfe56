// A card's tag row: each tag with its rename and remove buttons, then "Add tag…" or the open tag
// editor with its error. Leaving the editor commits, once per edit.
import { useEffect, useRef, useState } from "preact/hooks";
import type { AssetDto, AssetTagEdit } from "../../ipc";
import { translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { isComposing, setComposing } from "../../components/text-composition";
import { knownOr, type CardContext } from "./model";

const TAG_ERRORS = ["This tag already exists.", "This tag has changed.", "Enter a tag name."];

interface Draft {
  // The tag being renamed, or null for a new tag.
  from: string | null;
  value: string;
  error: string | null;
}

export function CardTags({ item, context }: { item: AssetDto; context: CardContext }) {
  const [draft, setDraft] = useState<Draft | null>(null);
  const input = useRef<HTMLInputElement>(null);
  // Set while an edit of this card is on its way. Disabling the field may blur it in the middle of
  // the render that disables it, which runs the previous render's blur handler with stale state,
  // so only a ref tells it that the commit already left.
  const sending = useRef(false);
  const composing = useRef(false);
  const busy = context.tagEditBusy(item.id);

  const open = (from: string | null) => {
    if (busy || context.selectionBusy) return;
    if (draft) {
      input.current?.focus();
      return;
    }
    setDraft({ from, value: from ?? "", error: null });
  };
  useEffect(() => {
    if (context.tagRequest?.id === item.id) open(null);
  }, [context.tagRequest?.serial]);
  useEffect(() => {
    if (draft) input.current?.focus();
  }, [draft === null]);

  const send = async (edit: AssetTagEdit, keepDraft: boolean) => {
    if (sending.current) return;
    sending.current = true;
    let failure: string | null;
    try {
      failure = await context.sendTagEdit(item, edit);
    } finally {
      sending.current = false;
    }
    if (failure === null) {
      if (!keepDraft) setDraft(null);
      return;
    }
    const message = knownOr(failure, TAG_ERRORS, "Couldn't update this item");
    if (message === "This tag has changed.") context.load();
    setDraft((shown) => (shown ? { ...shown, error: message } : { from: null, value: "", error: message }));
  };
  const commit = () => {
    if (!draft || busy || sending.current) return;
    // The field's own text: a key may arrive before the render that follows its input event.
    const value = (input.current?.value ?? draft.value).trim();
    if (draft.from === null) {
      if (value === "") setDraft(null);
      else void send({ kind: "add", tag: value }, false);
    } else if (value === "") {
      setDraft({ ...draft, error: "Enter a tag name." });
    } else if (value === draft.from) {
      setDraft(null);
    } else {
      void send({ kind: "rename", from: draft.from, to: value }, false);
    }
  };

  return (
    <div class="library-card__tags">
      {item.tags.map((tag) => (
        <span class="library-card__tag" key={tag}>
          <button type="button" class="library-card__tag-name" aria-label={`${translate("Rename tag")}: ${tag}`} onClick={() => open(tag)}>
            {tag}
            <Icon name="pencil.tip" size={9} />
          </button>
          <button type="button" class="library-card__tag-remove" aria-label={`${translate("Remove tag")}: ${tag}`} disabled={busy} onClick={() => void send({ kind: "remove", tag }, true)}>
            <Icon name="xmark" size={9} />
          </button>
        </span>
      ))}
      {draft ? (
        <div class="library-tag-editor">
          <div class="library-tag-editor__row">
            <input
              ref={input}
              value={draft.value}
              placeholder={translate(draft.from === null ? "Add tag…" : "Rename tag")}
              disabled={busy}
              onInput={(event) => setDraft({ ...draft, value: (event.target as HTMLInputElement).value, error: null })}
              onCompositionStart={(event) => {
                composing.current = true;
                setComposing(event.target, true);
              }}
              onCompositionEnd={(event) => {
                composing.current = false;
                setComposing(event.target, false);
              }}
              onKeyDown={(event) => {
                event.stopPropagation();
                if (isComposing(event)) return;
                if (event.key === "Enter" && !event.repeat) {
                  event.preventDefault();
                  commit();
                } else if (event.key === "Escape" && !busy) {
                  event.preventDefault();
                  setDraft(null);
                }
              }}
              onBlur={(event) => {
                const next = event.relatedTarget as HTMLElement | null;
                if (next && (event.currentTarget as HTMLElement).closest(".library-tag-editor")?.contains(next)) return;
                if (!draft.error && !composing.current) commit();
              }}
            />
            <button type="button" class="vexo-button vexo-button--secondary" disabled={busy} onClick={commit}>
              {translate("Save")}
            </button>
            <button type="button" class="vexo-button vexo-button--ghost" disabled={busy} onClick={() => setDraft(null)}>
              {translate("Cancel")}
            </button>
          </div>
          {draft.error ? <div class="library-tag-editor__error">{translate(draft.error)}</div> : null}
        </div>
      ) : (
        <button type="button" class="library-card__add-tag" aria-label={translate("Add tag…")} onClick={() => open(null)}>
          <Icon name="plus" size={10} />
          {item.tags.length === 0 ? translate("Add tag…") : null}
        </button>
      )}
    </div>
  );
}
