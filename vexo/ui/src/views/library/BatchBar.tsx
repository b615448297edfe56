// The tool bar of a selection: its count and the batch actions, all disabled while busy.
import { ipc } from "../../ipc";
import { translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { fillCount } from "./model";
import { selectionBusy, type LibraryState } from "./guards";
import type { LibraryActions } from "./store";

export interface BatchBarProps {
  state: LibraryState;
  actions: LibraryActions;
  selection: string[];
  manageTags(): void;
}

export function BatchBar({ state, actions, selection, manageTags }: BatchBarProps) {
  const count = selection.length;
  if (count === 0) return null;
  const busy = selectionBusy(state);
  const items = (state.result?.items ?? []).filter((item) => selection.includes(item.id));
  const allFavorite = items.length > 0 && items.every((item) => item.isFavorite);
  const label = fillCount("Selected {n}", count);
  return (
    <div class="library-batch" role="toolbar" aria-label={label}>
      <span class="library-batch__count">{label}</span>
      {state.view === "trash" ? (
        <button type="button" class="vexo-button vexo-button--secondary" disabled={busy} onClick={() => void actions.libraryAction(() => ipc.batchRestore(selection), "Restored to Library")}>
          <Icon name="arrow.uturn.backward" size={14} />
          {fillCount("Restore (N)", count)}
        </button>
      ) : (
        <>
          <button type="button" class="vexo-button vexo-button--secondary" disabled={busy} onClick={() => void actions.exportSelection()}>
            <Icon name="folder" size={14} />
            {translate("Export Selected")}
          </button>
          <button type="button" class="vexo-button vexo-button--secondary" disabled={busy} onClick={manageTags}>
            <Icon name="tag" size={14} />
            {translate("Manage Tags")}
          </button>
          <button
            type="button"
            class="vexo-button vexo-button--secondary"
            disabled={busy}
            onClick={() => void actions.libraryAction(() => ipc.batchMoveToTrash(selection), "Moved to Trash", "Couldn't move these captures to Trash.")}
          >
            <Icon name="trash" size={14} />
            {fillCount("Move to Trash ({n})", count)}
          </button>
          <button type="button" class="vexo-button vexo-button--primary" disabled={busy} onClick={() => void actions.setFavorites(selection, !allFavorite)}>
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
            .showConfirmDialog("batchDelete", "Delete these captures permanently?", "This cannot be undone.", "Delete Permanently (N)", selection, true)
            .catch(() => actions.showError("Couldn't complete this action"))
        }
      >
        <Icon name="trash.fill" size={14} />
        {fillCount("Delete Permanently (N)", count)}
      </button>
      <button type="button" class="vexo-button vexo-button--ghost" disabled={busy} onClick={() => actions.setSelected(new Set())}>
        <Icon name="xmark" size={14} />
        {translate("Cancel")}
      </button>
    </div>
  );
}
