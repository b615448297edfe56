// The timeline's tool row: play, the output clock, split, delete, undo, redo and reset.
import { translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { formatVideoTime } from "../viewer/viewer-state";
import type { TimelineProps } from "./timeline-props";

interface TimelineToolsProps {
  timeline: TimelineProps;
  playhead: number;
  total: number;
  canSplit: boolean;
  canDelete: boolean;
}

export function TimelineTools({ timeline: props, playhead, total, canSplit, canDelete }: TimelineToolsProps) {
  const { busy, duration } = props;
  return (
    <div class="timeline__tools">
      <button
        type="button"
        class="vexo-button vexo-button--secondary timeline__play"
        disabled={!props.canPlay}
        title={translate("Play edited video · Space")}
        onClick={props.onTogglePlay}
      >
        <Icon name={props.playing ? "pause.fill" : "play.fill"} size={14} />
        <span>{translate(props.playing ? "Pause" : "Play")}</span>
      </button>
      <span class="timeline__clock">
        {formatVideoTime(playhead)} / {formatVideoTime(total)}
      </span>
      <span class="timeline__divider" />
      <button type="button" class="vexo-button vexo-button--ghost" disabled={!canSplit} title={translate("Split at playhead · S")} onClick={props.onSplit}>
        <Icon name="scissors" size={14} />
        <span>{translate("Split")}</span>
      </button>
      <button
        type="button"
        class="vexo-button vexo-button--ghost"
        disabled={busy || !canDelete}
        onClick={props.onDelete}
      >
        <Icon name="trash" size={14} />
        <span>{translate("Delete segment")}</span>
      </button>
      <button type="button" class="vexo-icon-button" disabled={!props.canUndo} aria-label={translate("Undo")} title={translate("Undo")} onClick={props.onUndo}>
        <Icon name="arrow.uturn.backward" />
      </button>
      <button type="button" class="vexo-icon-button" disabled={!props.canRedo} aria-label={translate("Redo")} title={translate("Redo")} onClick={props.onRedo}>
        <Icon name="arrow.uturn.forward" />
      </button>
      <button type="button" class="vexo-icon-button" disabled={busy || !(duration > 0)} aria-label={translate("Reset edit")} title={translate("Reset edit")} onClick={props.onReset}>
        <Icon name="arrow.counterclockwise" />
      </button>
    </div>
  );
}
