// The pieces of the library window around the grid: the captures section's banners, states and
// grid, the notice line with GIF progress, the GIF error cards and the error banner. Each reads
// the store's state and calls its actions.
import type { MutableRef } from "preact/hooks";
import { formatText, translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { failureText } from "../../errors";
import { gifNotice } from "./model";
import { contentState, recoveryLabel, type LibraryState } from "./guards";
import type { LibraryActions, LibraryStore } from "./store";
import type { useCaptures } from "./hooks";
import { LibraryGrid, type GridHandle } from "./LibraryGrid";
import appIcon from "./128x128.png";

interface PartProps {
  state: LibraryState;
  actions: LibraryActions;
}

export interface CapturesContentProps {
  store: LibraryStore;
  state: LibraryState;
  captures: ReturnType<typeof useCaptures>;
  gridRef: MutableRef<GridHandle | null>;
}

const kCaptureCommand = "vexo --capture";
const kCaptureHint = "Run vexo --capture, then select the region you need. If your desktop shows a tray icon, its menu has Capture too.";

// A hint that names a command: the command, as every language writes it, is a code element kept on
// one line, so that it is copied whole.
export function CommandHint({ text, command }: { text: string; command: string }) {
  const at = text.indexOf(command);
  if (at < 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, at)}
      <code class="library-empty__command">{command}</code>
      {text.slice(at + command.length)}
    </>
  );
}

export function CapturesContent({ store, state, captures, gridRef }: CapturesContentProps) {
  const { actions } = store;
  const { view } = state;
  const shown = contentState(state, captures.entries.length);
  return (
    <>
      {view === "library" && state.pending > 0 ? (
        <div class="library-banner" role="status">
          <span>{formatText(state.pending === 1 ? "%d recording is waiting to save" : "%d recordings are waiting to save", state.pending)}</span>
          <button type="button" class="vexo-button vexo-button--secondary" disabled={state.retryRunning} onClick={() => void actions.retryPending()}>
            {translate("Retry")}
          </button>
        </div>
      ) : null}
      {state.exportProblems.failed || state.exportProblems.names.length > 0 ? (
        <div class="library-banner library-banner--alert" role="alert">
          <div>
            <strong>{translate("Some selected files could not be exported.")}</strong>
            {state.exportProblems.names.map((name) => (
              <div key={name}>{name}</div>
            ))}
          </div>
          <button type="button" class="vexo-button vexo-button--secondary" onClick={() => actions.setExportProblems({ failed: false, names: [] })}>
            {translate("Close")}
          </button>
        </div>
      ) : null}
      <LibraryGrid ref={gridRef} store={store} state={state} captures={captures} hidden={shown !== "grid"}>
        {shown === "loading" ? (
          <div class="library-centred library-loading">{translate("Loading Library…")}</div>
        ) : shown === "empty" ? (
          <div class="library-empty">
            <img src={appIcon} width={64} height={64} alt="" class="library-empty__icon" />
            <div class="library-empty__title">{translate(view === "trash" ? "Trash is empty" : "Ready for your first capture")}</div>
            <div class="library-empty__line">
              {view === "trash" ? translate("Captures you delete stay recoverable here.") : <CommandHint text={translate(kCaptureHint)} command={kCaptureCommand} />}
            </div>
            {view === "library" && state.shortcut ? <div class="library-empty__shortcut">{formatText("or press  %@", state.shortcut)}</div> : null}
          </div>
        ) : shown === "nomatch" ? (
          <div class="library-centred library-nomatch">{translate("No captures match this filter")}</div>
        ) : null}
      </LibraryGrid>
    </>
  );
}

// Bottom centre: the progress of the running GIF conversions, else the current notice.
export function NoticeLine({ state, actions }: PartProps) {
  const progress = gifNotice([...state.gifStates.values()]);
  const notice = state.notice;
  if (!progress && !notice) return null;
  return (
    <div
      class="library-notice"
      role={progress ? "status" : notice && notice.symbol.startsWith("exclamationmark") ? "alert" : "status"}
      key={progress ? "gif" : notice?.id}
    >
      {progress ? (
        <>
          <span class="vexo-spinner" />
          <span>{progress.label}</span>
          {progress.progress !== undefined ? <progress max={1} value={progress.progress} aria-label={translate("Creating GIF…")} class="library-notice__bar" /> : null}
          <button
            type="button"
            class="vexo-button vexo-button--secondary library-notice__cancel"
            disabled={progress.buttonDisabled}
            onClick={() => progress.cancellable.forEach((id) => void actions.cancelGif(id))}
          >
            {progress.buttonLabel}
          </button>
        </>
      ) : notice ? (
        <>
          {notice.symbol ? <Icon name={notice.symbol} size={13} /> : null}
          <span>{translate(notice.title)}</span>
        </>
      ) : null}
    </div>
  );
}

export function GifErrorCards({ state, actions }: PartProps) {
  const failed = [...state.gifStates.values()].filter((gif) => gif.error);
  if (failed.length === 0) return null;
  return (
    <div class="library-gif-errors">
      {failed.map((gif) => {
        const item = (state.result?.items ?? []).find((candidate) => candidate.id === gif.id);
        return (
          <div key={gif.id} class="library-gif-error" role="alert">
            <strong>{translate("Could not create GIF")}</strong>
            <div>{item ? item.title || item.filename : ""}</div>
            <div>{failureText(gif.error ?? "")}</div>
            <div class="library-gif-error__actions">
              <button type="button" class="vexo-button vexo-button--secondary" onClick={() => void actions.convertToGif(gif.id)}>
                {translate("Retry")}
              </button>
              <button type="button" class="vexo-button vexo-button--secondary" onClick={() => actions.forgetGifState(gif.id)}>
                {translate("Close")}
              </button>
            </div>
          </div>
        );
      })}
    </div>
  );
}

export function ErrorBanner({ state, actions }: PartProps) {
  const { error } = state;
  if (!error) return null;
  const recovery = error.recovery;
  return (
    <div class="library-error" role="alert">
      <span>{translate(error.message)}</span>
      {recovery ? (
        <button
          type="button"
          class="vexo-button vexo-button--secondary"
          disabled={recovery === "authorizeScreenshot" && state.recoveryRunning}
          onClick={() => void actions.recover(recovery)}
        >
          {recoveryLabel(recovery, state.recoveryRunning)}
        </button>
      ) : null}
      <button type="button" class="vexo-icon-button vexo-inline-dismiss" aria-label={translate("Close")} onClick={actions.closeError}>
        <Icon name="xmark" size={12} />
      </button>
    </div>
  );
}

