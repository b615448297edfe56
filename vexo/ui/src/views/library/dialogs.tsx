// The two modal dialogs of the captures section: Manage Tags for the selection, and Empty Trash.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { translate } from "../../i18n";
import { ModalFrame, type ModalFrameProps } from "../../components/ModalFrame";
import { isComposing } from "../../components/text-composition";
import type { AssetDto, TagsAction } from "../../ipc";
import { fillCount, sameTag, tagKey } from "./model";

interface ModalProps extends Omit<ModalFrameProps, "backdropClass" | "className" | "onKeyDown"> {
  className?: string;
  // Escape closes unless the dialog is busy.
  closable: boolean;
  onClose(): void;
  onKeyDown?(event: KeyboardEvent): void;
}

// The frame every dialog of the section shares: a backdrop, the focus trap, Escape to close.
function Modal({ className, closable, onClose, onKeyDown, ...frame }: ModalProps) {
  return (
    <ModalFrame
      {...frame}
      backdropClass="library-dialog-backdrop"
      className={"library-dialog" + (className ? " " + className : "")}
      onKeyDown={(event) => {
        if (event.key === "Escape" && closable) {
          event.preventDefault();
          event.stopPropagation();
          onClose();
          return;
        }
        onKeyDown?.(event);
      }}
    />
  );
}

export interface ManageTagsProps {
  selectedIds: string[];
  items: AssetDto[];
  tags: string[];
  tagFilter: string | null;
  busy: boolean;
  editsInFlight: ReadonlySet<string>;
  onClose(): void;
  run(tag: string, action: TagsAction): Promise<boolean>;
}

export function ManageTagsDialog(props: ManageTagsProps) {
  const ref = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const [text, setText] = useState("");
  const [failure, setFailure] = useState(false);
  useLayoutEffect(() => field.current?.focus(), []);

  const shown = new Map(props.items.map((item) => [item.id, item]));
  const editable = props.selectedIds.every((id) => shown.has(id)) && !props.selectedIds.some((id) => props.editsInFlight.has(id));
  const selectedTags: string[] = [];
  const seen = new Set<string>();
  for (const id of props.selectedIds) {
    for (const tag of shown.get(id)?.tags ?? []) {
      const key = tagKey(tag);
      if (!seen.has(key)) {
        seen.add(key);
        selectedTags.push(tag.trim());
      }
    }
  }
  const initialRemove = props.tagFilter !== null && selectedTags.some((tag) => sameTag(tag, props.tagFilter as string))
    ? selectedTags.find((tag) => sameTag(tag, props.tagFilter as string)) ?? ""
    : selectedTags.length === 1
      ? selectedTags[0]
      : "";
  const [removeTag, setRemoveTag] = useState(initialRemove);

  const submit = async (tag: string, action: TagsAction, control: HTMLElement | null) => {
    if (props.busy || !editable || tag.trim() === "") return;
    setFailure(false);
    if (!(await props.run(tag.trim(), action))) {
      setFailure(true);
      control?.focus();
    }
  };

  return (
    <Modal role="dialog" labelledBy="manage-tags-title" closable={!props.busy} onClose={props.onClose} dialogRef={ref}>
        <h2 id="manage-tags-title">{translate("Manage Tags")}</h2>
        <div class="library-dialog__subtitle">{fillCount("Selected {n}", props.selectedIds.length)}</div>
        {!editable ? <div class="library-dialog__error" role="alert">{translate("The selection changed. Select the captures again.")}</div> : null}
        <label class="library-dialog__field">
          <span>{translate("Tag name")}</span>
          <div class="library-dialog__row">
            <input
              ref={field}
              value={text}
              list={text !== "" ? "manage-tags-suggestions" : undefined}
              onInput={(event) => setText((event.target as HTMLInputElement).value)}
              onKeyDown={(event) => {
                if (event.key === "Enter" && !event.repeat && !isComposing(event)) {
                  event.preventDefault();
                  void submit(text, "add", field.current);
                }
              }}
            />
            <button
              type="button"
              class="vexo-button vexo-button--primary"
              disabled={props.busy || !editable || text.trim() === ""}
              onClick={(event) => void submit(text, "add", event.currentTarget as HTMLElement)}
            >
              {translate("Add")}
            </button>
          </div>
          <datalist id="manage-tags-suggestions">
            {props.tags.map((tag) => (
              <option key={tag} value={tag} />
            ))}
          </datalist>
        </label>
        {selectedTags.length > 0 ? (
          <label class="library-dialog__field">
            <span>{translate("Remove tag")}</span>
            <div class="library-dialog__row">
              <select value={removeTag} onChange={(event) => setRemoveTag((event.target as HTMLSelectElement).value)}>
                <option value="" disabled>
                  {translate("Select a tag")}
                </option>
                {selectedTags.map((tag) => (
                  <option key={tag} value={tag}>
                    {tag}
                  </option>
                ))}
              </select>
              <button
                type="button"
                class="vexo-button vexo-button--secondary"
                disabled={props.busy || !editable || removeTag === ""}
                onClick={(event) => void submit(removeTag, "remove", event.currentTarget as HTMLElement)}
              >
                {translate("Remove")}
              </button>
            </div>
          </label>
        ) : null}
        {failure ? <div class="library-dialog__error" role="alert">{translate("Couldn't complete this action")}</div> : null}
        <div class="library-dialog__actions">
          <button type="button" class="vexo-button vexo-button--secondary" disabled={props.busy} onClick={props.onClose}>
            {translate("Cancel")}
          </button>
        </div>
    </Modal>
  );
}

export interface EmptyTrashProps {
  onClose(): void;
  run(): Promise<boolean>;
}

export function EmptyTrashDialog({ onClose, run }: EmptyTrashProps) {
  const ref = useRef<HTMLDivElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState(false);
  useLayoutEffect(() => cancel.current?.focus(), []);
  const confirm = async () => {
    if (running) return;
    setRunning(true);
    setFailure(false);
    const done = await run();
    setRunning(false);
    if (!done) setFailure(true);
  };
  return (
    <Modal
      role="alertdialog"
      labelledBy="empty-trash-title"
      describedBy="empty-trash-message"
      closable={!running}
      onClose={onClose}
      dialogRef={ref}
      onKeyDown={(event) => {
        // Enter never confirms a permanent deletion.
        if (event.key === "Enter") event.preventDefault();
      }}
    >
        <h2 id="empty-trash-title">{translate("Empty Trash?")}</h2>
        <p id="empty-trash-message">{translate("All captures in Trash will be permanently deleted. This cannot be undone.")}</p>
        {failure ? <div class="library-dialog__error" role="alert">{translate("Couldn't complete this action")}</div> : null}
        <div class="library-dialog__actions">
          <button ref={cancel} type="button" class="vexo-button vexo-button--secondary" disabled={running} onClick={onClose}>
            {translate("Cancel")}
          </button>
          <button type="button" class="vexo-button vexo-button--destructive-fill" disabled={running} onClick={() => void confirm()}>
            {running ? translate("Deleting…") : translate("Empty Trash")}
          </button>
        </div>
    </Modal>
  );
}
