// The export control in the editor's header: the button, and its panel with the quality, the
// output size, the progress of a running export, its cancellation and the outcome.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { formatText, translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { ChoiceSelect } from "../../components/ChoiceSelect";
import { formatVideoTime } from "../viewer/viewer-state";
import type { VideoPreset } from "./project";
import { PRESETS, failureMessage, formatSize, percentText, phaseText, presetOutputSize, type ExportFailure, type ExportProgress } from "./export";
import { listen } from "../../components/listen";

export interface ExportView {
  exporting: boolean;
  cancelling: boolean;
  cancelled: boolean;
  cancelFailed: boolean;
  progress: ExportProgress | null;
  outcome: string | null;
  error: ExportFailure | null;
}

export interface ExportControlProps {
  view: ExportView;
  preset: VideoPreset;
  size: { width: number; height: number };
  totalOutput: number;
  presetsEnabled: boolean;
  canExport: boolean;
  onPreset: (preset: VideoPreset) => void;
  onExport: () => void;
  onCancel: () => void;
  onOpen: () => void;
}

export function exportStatusText(view: ExportView): string | null {
  if (view.exporting) {
    if (view.cancelling) return translate("Cancelling export…");
    const phase = view.progress?.phase ?? "preparing";
    return translate(phaseText(phase)) + percentText(view.progress?.progress ?? null);
  }
  if (view.error) return translate(failureMessage(view.error.stage));
  if (view.outcome) return translate("Copy saved to library");
  if (view.cancelled) return translate("Export cancelled. Your edit is still here.");
  return null;
}

export function exportButtonText(view: ExportView): string {
  if (!view.exporting) return translate("Export");
  if (view.cancelling) return translate("Cancelling…");
  return translate("Exporting…") + percentText(view.progress?.progress ?? null);
}

export function ExportControl(props: ExportControlProps) {
  const { view, preset, size } = props;
  const [open, setOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement | null>(null);
  const buttonRef = useRef<HTMLButtonElement | null>(null);
  const panelRef = useRef<HTMLDivElement | null>(null);
  const output = presetOutputSize(preset, size.width, size.height);
  const status = exportStatusText(view);
  const saving = view.progress?.phase === "saving";
  const progress = view.progress?.progress ?? null;

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) buttonRef.current?.focus();
  };

  // At once, not after paint: a menu opened meanwhile inside the panel keeps its focus.
  useLayoutEffect(() => {
    if (open) panelRef.current?.focus();
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const onPress = (event: PointerEvent) => {
      const target = event.target as Element;
      if (rootRef.current?.contains(target) || target.closest?.(".choice-select__menu, [role='listbox']")) return;
      setOpen(false);
    };
    return listen(document, { pointerdown: onPress }, true);
  }, [open]);

  return (
    <div ref={rootRef} class="video-export">
      <button
        ref={buttonRef}
        type="button"
        class="vexo-button vexo-button--primary video-export__button"
        aria-label={translate("Export video")}
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
      >
        <span>{exportButtonText(view)}</span>
        <Icon name="chevron.down" size={14} />
      </button>
      {open && (
        <div
          ref={panelRef}
          class="video-export__panel"
          role="dialog"
          aria-label={translate("Export video")}
          tabIndex={-1}
          onKeyDown={(event) => {
            if (event.key !== "Escape") return;
            if (document.querySelector("[role='listbox']")) return;
            event.preventDefault();
            event.stopPropagation();
            close(true);
          }}
        >
          <div class="video-export__title">
            <strong>{translate("Export video")}</strong>
            <button type="button" class="vexo-icon-button" aria-label={translate("Close")} title={translate("Close")} onClick={() => close(true)}>
              <Icon name="xmark" size={14} />
            </button>
          </div>
          <div class="video-export__quality">
            <span>{translate("Export quality")}</span>
            <span class="video-export__length">{formatVideoTime(props.totalOutput)}</span>
          </div>
          {props.presetsEnabled && (
            <ChoiceSelect<VideoPreset>
              label={translate("Export quality")}
              value={preset}
              disabled={view.exporting}
              onChange={props.onPreset}
              options={PRESETS.map((p) => ({
                value: p.value,
                label: translate(p.label),
                description: translate(p.description),
                trailing: formatSize(presetOutputSize(p.value, size.width, size.height)),
              }))}
            />
          )}
          <div class="video-export__output">{"MP4 · H.264 " + formatText("Output: %@ px", formatSize(output))}</div>
          <div class="video-export__note">{translate("Your original recording stays unchanged.")}</div>
          {status && (
            <div class="video-export__status" role="status">
              {status}
            </div>
          )}
          {!view.exporting && view.error && (
            <div class="video-export__code">{formatText("Error code: %@", `${view.error.stage}/${view.error.code}`)}</div>
          )}
          {view.exporting && (
            <div
              class={`video-export__bar${progress === null ? " video-export__bar--unknown" : ""}`}
              role="progressbar"
              aria-label={status ?? ""}
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={progress === null ? undefined : Math.floor(progress * 100)}
            >
              <div class="video-export__fill" style={{ width: `${progress === null ? 30 : progress * 100}%` }} />
            </div>
          )}
          {view.cancelFailed && <div class="video-export__warning">{translate("Couldn't cancel the export. Try again or wait for it to finish.")}</div>}
          <div class="video-export__actions">
            {view.exporting ? (
              <button type="button" class="vexo-button vexo-button--secondary" disabled={view.cancelling || saving} onClick={props.onCancel}>
                {translate(view.cancelling ? "Cancelling…" : saving ? "Finishing…" : "Cancel export")}
              </button>
            ) : (
              <>
                {view.outcome && (
                  <button type="button" class="vexo-button vexo-button--secondary" onClick={props.onOpen}>
                    {translate("Open")}
                  </button>
                )}
                <button type="button" class="vexo-button vexo-button--primary" disabled={!props.canExport} onClick={props.onExport}>
                  {translate("Save a Copy")}
                </button>
              </>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
