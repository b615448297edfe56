// What the Text History and QR Favorites lists share: choosing several records to move to the trash
// at once, and the "More Actions" disclosure of their tool bars and detail headers.
import type { ComponentChildren, JSX } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { ipc } from "../../ipc";
import { translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { isComposing, isTextField } from "../../components/text-composition";
import { fillCount } from "../library/model";
import "./text.css";

export interface RecordSelectionInput {
  query: string;
  shownIds: readonly string[];
  loading: boolean;
  disabled: boolean;
  onTrashed(ids: string[]): void;
}

export interface RecordSelection {
  active: boolean;
  busy: boolean;
  locked: boolean;
  controls: JSX.Element;
  checkbox(id: string): JSX.Element;
  onKeyDown(event: KeyboardEvent): void;
}


export function useRecordSelection({ query, shownIds, loading, disabled, onTrashed }: RecordSelectionInput): RecordSelection {
  const [state, setState] = useState<{ query: string; active: boolean; ids: ReadonlySet<string> }>({ query, active: false, ids: new Set() });
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const [done, setDone] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  // A new query starts over: inactive, nothing selected, no status.
  const current = state.query === query ? state : { query, active: false, ids: new Set<string>() };
  if (current !== state) {
    setState(current);
    setFailed(false);
    if (done !== query) setDone(null);
  }
  const shown = new Set(shownIds);
  const selected = [...current.ids].filter((id) => shown.has(id));
  const locked = busy || disabled || loading;
  const allSelected = shownIds.length > 0 && selected.length === shownIds.length;

  const setActive = (active: boolean) => {
    setState({ query, active, ids: new Set() });
    setFailed(false);
    setDone(null);
  };
  const toggle = (id: string) => {
    if (locked) return;
    const ids = new Set(selected);
    if (ids.has(id)) ids.delete(id);
    else ids.add(id);
    setState({ ...current, ids });
  };
  const selectAll = (all: boolean) => setState({ ...current, ids: new Set(all ? shownIds : []) });

  const trash = async () => {
    if (locked || selected.length === 0) return;
    const ids = selected;
    setBusy(true);
    setFailed(false);
    try {
      await ipc.batchMoveToTrash(ids);
      if (!alive.current) return;
      onTrashed(ids);
      setState({ query, active: false, ids: new Set() });
      setDone(query);
    } catch {
      if (alive.current) setFailed(true);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (!current.active || isComposing(event) || isTextField(event.target)) return;
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      if (!busy && !disabled) setActive(false);
    } else if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "a") {
      event.preventDefault();
      event.stopPropagation();
      if (!locked) selectAll(true);
    }
  };

  const toggleDisabled = busy || disabled || (!current.active && (loading || shownIds.length === 0));
  const controls = (
    <div class="record-selection">
      {current.active ? (
        <>
          <span class="record-selection__count" role="status">{fillCount("Selected {n}", selected.length)}</span>
          <button type="button" class="vexo-button vexo-button--secondary" disabled={locked || shownIds.length === 0} onClick={() => selectAll(!allSelected)}>
            {translate(allSelected ? "Deselect All" : "Select All")}
          </button>
          <button type="button" class="vexo-button vexo-button--destructive" disabled={locked || selected.length === 0} onClick={() => void trash()}>
            <Icon name="trash" size={14} />
            <span>{fillCount("Move to Trash ({n})", selected.length)}</span>
          </button>
        </>
      ) : done === query ? (
        <span class="record-selection__count" role="status">{translate("Moved to Trash")}</span>
      ) : null}
      <button
        type="button"
        class="vexo-button vexo-button--secondary"
        aria-pressed={current.active ? "true" : "false"}
        disabled={toggleDisabled}
        onClick={() => setActive(!current.active)}
      >
        {translate(current.active ? "Cancel" : "Select records")}
      </button>
      {failed ? <div class="record-selection__error" role="alert">{translate("Couldn't move these records to Trash. Try again.")}</div> : null}
    </div>
  );

  const checkbox = (id: string) => (
    <input
      type="checkbox"
      class="record-selection__check"
      aria-label={translate("Select record")}
      checked={current.ids.has(id)}
      disabled={locked}
      onChange={() => toggle(id)}
    />
  );

  return { active: current.active, busy, locked, controls, checkbox, onKeyDown };
}

// A small menu behind an "ellipsis.circle" button, right-aligned under it.
export function MoreActions({ disabled, children }: { disabled?: boolean; children: ComponentChildren }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const summary = useRef<HTMLButtonElement>(null);
  const isOpen = open && !disabled;
  // Registered as the menu is drawn: an Escape in the frame it opens closes it.
  useLayoutEffect(() => {
    if (!isOpen) return;
    const onPress = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || isComposing(event)) return;
      event.preventDefault();
      event.stopPropagation();
      setOpen(false);
      summary.current?.focus();
    };
    const onBlur = () => setOpen(false);
    document.addEventListener("pointerdown", onPress, true);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("blur", onBlur);
    return () => {
      document.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("blur", onBlur);
    };
  }, [isOpen]);
  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);
  return (
    <div class="more-actions" ref={root}>
      <button
        ref={summary}
        type="button"
        class="vexo-button vexo-button--ghost more-actions__summary"
        aria-label={translate("More Actions")}
        title={translate("More Actions")}
        aria-haspopup="menu"
        aria-expanded={isOpen ? "true" : "false"}
        disabled={disabled}
        onClick={() => setOpen(!open)}
      >
        <Icon name="ellipsis.circle" size={16} />
      </button>
      {isOpen ? (
        // A press on any of its buttons closes the menu after the button has acted.
        <div class="more-actions__menu" role="menu" onClick={(event) => (event.target as Element).closest("button") && setOpen(false)}>
          {children}
        </div>
      ) : null}
    </div>
  );
}
