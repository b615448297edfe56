// Display-only parts of the Text History section: a list row, the empty and failed states, the
// chosen record's actions and the lines of feedback under its text.
import type { Ref } from "preact";
import type { AssetDto } from "../../ipc";
import { translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { MoreActions } from "../text/RecordSelection";
import { isComposing } from "../../components/text-composition";

export const shortTime = (ms: number) => new Date(ms).toLocaleString(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
export const fullTime = (ms: number) => new Date(ms).toLocaleString();

export function TextHistoryRow(props: { record: AssetDto; selecting: boolean; checkbox: () => unknown; current: boolean; disabled: boolean; onChoose(): void }) {
  const { record } = props;
  const time = <time dateTime={new Date(record.createdAt).toISOString()}>{shortTime(record.createdAt)}</time>;
  return props.selecting ? (
    <label role="listitem" class="records-section__row records-section__row--check" data-record-id={record.id}>
      {props.checkbox()}
      <span class="records-section__text">{record.ocrText}</span>
      {time}
    </label>
  ) : (
    <div role="listitem">
      <button
        type="button"
        class="records-section__row"
        data-record-id={record.id}
        aria-current={props.current ? "true" : undefined}
        disabled={props.disabled}
        onClick={props.onChoose}
      >
        <span class="records-section__text">{record.ocrText}</span>
        {time}
      </button>
    </div>
  );
}

export function TextHistoryLoadFailed({ onRetry }: { onRetry(): void }) {
  return (
    <div class="records-section__empty">
      <div role="alert">{translate("Couldn't load Text History.")}</div>
      <button type="button" class="vexo-button vexo-button--secondary" onClick={onRetry}>
        {translate("Retry")}
      </button>
    </div>
  );
}

export function TextHistoryEmpty({ loading, searching }: { loading: boolean; searching: boolean }) {
  return (
    <div class="records-section__empty">
      <Icon name="text.viewfinder" size={32} />
      <h2>{translate(loading ? "Loading…" : searching ? "No matching text" : "Your text, ready to revisit")}</h2>
      {loading ? null : (
        <p>{translate(searching ? "Try another word or clear the search." : "Recognize text from your screen or a saved screenshot. It will appear here.")}</p>
      )}
    </div>
  );
}

interface EditActionsProps {
  saving: boolean;
  blank: boolean;
  onCancel(): void;
  onSave(): void;
}

export function TextHistoryEditActions({ saving, blank, onCancel, onSave }: EditActionsProps) {
  return (
    <>
      <button type="button" class="vexo-button vexo-button--secondary" disabled={saving} onClick={() => !saving && onCancel()}>
        <Icon name="xmark" size={14} />
        <span>{translate("Cancel")}</span>
      </button>
      <button type="button" class="vexo-button vexo-button--primary" disabled={saving || blank} onClick={onSave}>
        <Icon name="checkmark" size={14} />
        <span>{translate("Save")}</span>
      </button>
    </>
  );
}

interface RecordActionsProps {
  off: boolean;
  recordOff: boolean;
  canRestore: boolean;
  againButton: Ref<HTMLButtonElement>;
  onEdit(): void;
  onRestore(): void;
  onAgain(): void;
  onTrash(): void;
}

export function TextHistoryRecordActions(props: RecordActionsProps) {
  return (
    <>
      <button type="button" class="vexo-button vexo-button--secondary is-compact" disabled={props.off} onClick={props.onEdit}>
        <Icon name="pencil.tip" size={14} />
        <span>{translate("Edit Text")}</span>
      </button>
      {props.canRestore ? (
        <MoreActions disabled={props.off}>
          <button type="button" role="menuitem" onClick={props.onRestore}>
            <Icon name="arrow.uturn.backward" size={14} />
            <span>{translate("Restore Original Text")}</span>
          </button>
        </MoreActions>
      ) : null}
      <button ref={props.againButton} type="button" class="vexo-button vexo-button--secondary" disabled={props.off || props.recordOff} onClick={props.onAgain}>
        <Icon name="text.viewfinder" size={14} />
        <span>{translate("Recognize Again")}</span>
      </button>
      <button type="button" class="vexo-button vexo-button--destructive is-compact" disabled={props.off || props.recordOff} onClick={props.onTrash}>
        <Icon name="trash" size={14} />
        <span>{translate("Move to Trash")}</span>
      </button>
    </>
  );
}

interface FeedbackProps {
  loadFailed: boolean;
  saveFailed: boolean;
  recognizing: boolean;
  feedback: { text: string; isError: boolean } | null;
  trashFailed: boolean;
}

export function TextHistoryFeedback({ loadFailed, saveFailed, recognizing, feedback, trashFailed }: FeedbackProps) {
  return (
    <div class="text-history__feedback">
      {loadFailed ? <div class="text-history__error" role="alert">{translate("Couldn't load Text History.")}</div> : null}
      {saveFailed ? <div class="text-history__error" role="alert">{translate("Couldn't save the text. Reload Text History and try again.")}</div> : null}
      {recognizing ? <div role="status">{translate("Recognizing Text…")}</div> : null}
      {feedback ? (
        <div class={feedback.isError ? "text-history__error" : undefined} role={feedback.isError ? "alert" : "status"}>
          {translate(feedback.text)}
        </div>
      ) : null}
      {trashFailed ? <div class="text-history__error" role="alert">{translate("Couldn't move this text to Trash.")}</div> : null}
    </div>
  );
}

interface EditorProps {
  textArea: Ref<HTMLTextAreaElement>;
  draft: string;
  maxLength: number;
  onDraft(draft: string): void;
  onEscape(): void;
}

export function TextHistoryEditor({ textArea, draft, maxLength, onDraft, onEscape }: EditorProps) {
  return (
    <textarea
      ref={textArea}
      class="text-history__editor"
      aria-label={translate("Edit recognized text")}
      maxLength={maxLength}
      value={draft}
      onInput={(event) => onDraft((event.target as HTMLTextAreaElement).value)}
      onKeyDown={(event) => {
        if (event.key !== "Escape" || isComposing(event)) return;
        event.preventDefault();
        event.stopPropagation();
        onEscape();
      }}
    />
  );
}
