// The timeline of editing mode: tools, ruler, one clip per segment placed by output time with trim
// handles and a filmstrip, the playhead, the selected segment's fields and the height separator.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { formatText, translate } from "../../i18n";
import { formatVideoTime } from "../viewer/viewer-state";
import type { VideoEdit } from "./project";
import { clipsOf, dropIndex, filmstripCells, sourceToOutput, split as splitEdit, totalOutputLength, trim, type Clip } from "./cuts";
import type { TimelineProps } from "./timeline-props";
import { TimelineTools } from "./TimelineTools";
import { useTimelineHeight } from "./useTimelineHeight";

const threeDecimals = (value: number): string => String(Math.round(value * 1000) / 1000);

interface TrimDrag {
  pointer: number;
  index: number;
  edge: "start" | "end";
  startX: number;
  value: number;
  total: number;
  speed: number;
  width: number;
  base: VideoEdit;
  latest: VideoEdit | null;
}

interface ClipDrag {
  pointer: number;
  index: number;
  startX: number;
  dragging: boolean;
  drop: number;
  offset: number;
}

export function Timeline(props: TimelineProps) {
  const { edit, duration, time, selected, busy } = props;
  const clips = clipsOf(edit.segments);
  const total = totalOutputLength(clips);
  const playhead = sourceToOutput(clips, time, props.playingIndex);
  const trackRef = useRef<HTMLDivElement | null>(null);
  const rootRef = useRef<HTMLDivElement | null>(null);
  const trimDrag = useRef<TrimDrag | null>(null);
  const clipDrag = useRef<ClipDrag | null>(null);
  const scrubbing = useRef<number | null>(null);
  const suppressClick = useRef(false);
  const focusAfterMove = useRef<number | null>(null);
  const [dragView, setDragView] = useState<{ index: number; offset: number; drop: number } | null>(null);
  const { height, separatorHandlers } = useTimelineHeight(rootRef);
  const selectedSegment = edit.segments[selected];
  const canSplit = !busy && splitEdit(edit, time) !== null;

  useLayoutEffect(() => {
    const index = focusAfterMove.current;
    if (index === null) return;
    focusAfterMove.current = null;
    rootRef.current?.querySelector<HTMLElement>(`[data-clip="${index}"]`)?.focus();
  });

  const outputAt = (clientX: number): number => {
    const rect = trackRef.current?.getBoundingClientRect();
    if (!rect || rect.width <= 0) return 0;
    return Math.min(total, Math.max(0, ((clientX - rect.left) / rect.width) * total));
  };

  const startScrub = (event: PointerEvent) => {
    if (event.button !== 0 || busy || total <= 0) return;
    (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
    scrubbing.current = event.pointerId;
    props.onSeekOutput(outputAt(event.clientX));
    event.stopPropagation();
  };
  const moveScrub = (event: PointerEvent) => {
    if (scrubbing.current === event.pointerId) props.onSeekOutput(outputAt(event.clientX));
  };
  const endScrub = (event: PointerEvent) => {
    if (scrubbing.current === event.pointerId) scrubbing.current = null;
  };
  const scrubHandlers = { onPointerDown: startScrub, onPointerMove: moveScrub, onPointerUp: endScrub, onPointerCancel: endScrub };

  const trimTo = (index: number, edge: "start" | "end", value: number) => {
    const next = trim(edit, index, edge, value, duration);
    if (!next || !props.onCommit(next, { selected: index })) return;
    props.onSeekSource(next.segments[index][edge]);
  };

  const handle = (clip: Clip, edge: "start" | "end") => {
    const number = clip.index + 1;
    const value = clip.segment[edge];
    return (
      <div
        class={`timeline-clip__handle timeline-clip__handle--${edge}`}
        role="slider"
        tabIndex={busy ? -1 : 0}
        aria-label={formatText(edge === "start" ? "Segment %d start" : "Segment %d end", number)}
        aria-valuemin={0}
        aria-valuemax={duration}
        aria-valuenow={value}
        aria-valuetext={formatVideoTime(value)}
        data-edge={edge}
        onPointerDown={(event) => {
          event.stopPropagation();
          if (event.button !== 0 || busy) return;
          const rect = trackRef.current?.getBoundingClientRect();
          (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
          props.onSelect(clip.index);
          trimDrag.current = {
            pointer: event.pointerId,
            index: clip.index,
            edge,
            startX: event.clientX,
            value,
            total,
            speed: clip.segment.speed ?? 1,
            width: Math.max(1, rect?.width ?? 1),
            base: edit,
            latest: null,
          };
        }}
        onPointerMove={(event) => {
          const drag = trimDrag.current;
          if (!drag || drag.pointer !== event.pointerId) return;
          const wanted = drag.value + ((event.clientX - drag.startX) / drag.width) * drag.total * drag.speed;
          const next = trim(drag.base, drag.index, drag.edge, wanted, duration) ?? drag.base;
          if (drag.latest === null && next === drag.base) return;
          drag.latest = next;
          if (props.onCommit(next, { live: true, selected: drag.index })) props.onSeekSource(next.segments[drag.index][drag.edge]);
        }}
        onPointerUp={(event) => {
          const drag = trimDrag.current;
          if (!drag || drag.pointer !== event.pointerId) return;
          trimDrag.current = null;
          if (drag.latest) props.onCommit(drag.latest, { selected: drag.index });
        }}
        onPointerCancel={() => {
          if (!trimDrag.current) return;
          trimDrag.current = null;
          props.onCancelLive();
        }}
        onKeyDown={(event) => {
          if (event.key === "Escape" && trimDrag.current) {
            event.preventDefault();
            event.stopPropagation();
            trimDrag.current = null;
            props.onCancelLive();
            return;
          }
          if ((event.key !== "ArrowLeft" && event.key !== "ArrowRight") || event.altKey || event.ctrlKey || event.metaKey || busy) return;
          event.preventDefault();
          event.stopPropagation();
          const step = (event.shiftKey ? 1 : 0.1) * (event.key === "ArrowLeft" ? -1 : 1);
          props.onSelect(clip.index);
          trimTo(clip.index, edge, value + step);
        }}
      />
    );
  };

  const thumbs = props.thumbnails.images;

  return (
    <div ref={rootRef} class="timeline" role="region" aria-label={translate("Video timeline")} style={{ height: `${height}px` }}>
      <div
        class="timeline__separator"
        role="separator"
        aria-orientation="horizontal"
        aria-label={translate("Timeline height")}
        aria-valuenow={height}
        tabIndex={0}
        {...separatorHandlers}
      />
      <TimelineTools timeline={props} playhead={playhead} total={total} canSplit={canSplit} canDelete={!!selectedSegment} />
      <div class="timeline__lanes">
        <div
          class="timeline__ruler"
          role="slider"
          aria-label={translate("Playhead")}
          aria-valuemin={0}
          aria-valuemax={total}
          aria-valuenow={playhead}
          aria-valuetext={formatVideoTime(playhead)}
          {...scrubHandlers}
        >
          {[0, 1, 2, 3, 4, 5].map((i) => (
            <span key={i} class="timeline__tick" style={{ left: `${i * 20}%` }}>
              {formatVideoTime((total * i) / 5)}
            </span>
          ))}
        </div>
        <div
          ref={trackRef}
          class="timeline__track"
          onClick={(event) => {
            if (event.target !== event.currentTarget || busy || total <= 0) return;
            props.onSeekOutput(outputAt(event.clientX));
          }}
        >
          {clips.map((clip) => {
            const number = clip.index + 1;
            const several = clips.length > 1;
            const dragged = dragView?.index === clip.index;
            const cells = filmstripCells(clip, total, duration, thumbs.length);
            return (
              <div
                key={clip.index}
                class={`timeline-clip${clip.index === selected ? " timeline-clip--selected" : ""}${dragged ? " timeline-clip--dragging" : ""}`}
                style={{
                  left: `${total > 0 ? (clip.outputStart / total) * 100 : 0}%`,
                  width: `${total > 0 ? (clip.outputLength / total) * 100 : 0}%`,
                  transform: dragged ? `translateX(${dragView!.offset}px)` : undefined,
                }}
              >
                <button
                  type="button"
                  class="timeline-clip__body"
                  data-clip={clip.index}
                  aria-label={formatText("Segment %d: %@ to %@", number, formatVideoTime(clip.segment.start), formatVideoTime(clip.segment.end))}
                  title={translate(several ? "Drag to reorder. Alt + arrow keys also moves the clip." : "Drag to scrub")}
                  onPointerDown={(event) => {
                    if (event.button !== 0 || busy) return;
                    if (!several) return startScrub(event);
                    props.onPause();
                    props.onSelect(clip.index);
                    (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
                    clipDrag.current = { pointer: event.pointerId, index: clip.index, startX: event.clientX, dragging: false, drop: clip.index, offset: 0 };
                  }}
                  onPointerMove={(event) => {
                    if (!several) return moveScrub(event);
                    const drag = clipDrag.current;
                    if (!drag || drag.pointer !== event.pointerId) return;
                    const dx = event.clientX - drag.startX;
                    if (!drag.dragging && Math.abs(dx) <= 5) return;
                    drag.dragging = true;
                    drag.offset = dx;
                    drag.drop = dropIndex(clips, outputAt(event.clientX));
                    setDragView({ index: drag.index, offset: dx, drop: drag.drop });
                  }}
                  onPointerUp={(event) => {
                    if (!several) return endScrub(event);
                    const drag = clipDrag.current;
                    if (!drag || drag.pointer !== event.pointerId) return;
                    clipDrag.current = null;
                    setDragView(null);
                    if (!drag.dragging) return;
                    suppressClick.current = true;
                    if (props.onMove(drag.index, drag.drop)) focusAfterMove.current = Math.min(clips.length - 1, drag.drop > drag.index ? drag.drop - 1 : drag.drop);
                  }}
                  onPointerCancel={(event) => {
                    if (!several) return endScrub(event);
                    clipDrag.current = null;
                    setDragView(null);
                  }}
                  onKeyDown={(event) => {
                    if (event.key === "Escape" && clipDrag.current) {
                      event.preventDefault();
                      event.stopPropagation();
                      clipDrag.current = null;
                      setDragView(null);
                      return;
                    }
                    if (!event.altKey || (event.key !== "ArrowLeft" && event.key !== "ArrowRight") || busy) return;
                    event.preventDefault();
                    const drop = event.key === "ArrowLeft" ? clip.index - 1 : clip.index + 2;
                    if (drop < 0 || drop > clips.length) return;
                    if (props.onMove(clip.index, drop)) focusAfterMove.current = event.key === "ArrowLeft" ? clip.index - 1 : clip.index + 1;
                  }}
                  onClick={(event) => {
                    if (suppressClick.current) {
                      suppressClick.current = false;
                      return;
                    }
                    if (busy) return;
                    props.onSelect(clip.index);
                    // From the keyboard (no pointer position) a clip starts at its beginning.
                    const output = event.detail === 0 ? clip.outputStart : Math.min(clip.outputEnd, Math.max(clip.outputStart, outputAt(event.clientX)));
                    props.onSeekOutput(output);
                  }}
                >
                  <span class="timeline-clip__strip" aria-hidden="true">
                    {cells.map((k, j) => (
                      <span key={j} class="timeline-clip__cell" style={k >= 0 ? { backgroundImage: `url(${thumbs[k]})` } : undefined} />
                    ))}
                  </span>
                  <span class="timeline-clip__number">{String(number).padStart(2, "0")}</span>
                </button>
                {handle(clip, "start")}
                {handle(clip, "end")}
              </div>
            );
          })}
          {dragView && (
            <span
              class="timeline__drop"
              style={{ left: `${total > 0 ? ((clips[dragView.drop]?.outputStart ?? total) / total) * 100 : 0}%` }}
            />
          )}
          {total > 0 && (
            <div class="timeline__playhead" style={{ left: `${(Math.min(total, playhead) / total) * 100}%` }}>
              <span class="timeline__grip" title={translate("Drag to scrub")} {...scrubHandlers} />
            </div>
          )}
        </div>
        {props.thumbnails.failed && <div class="timeline__note">{translate("Thumbnails unavailable; editing still works.")}</div>}
      </div>
      {selectedSegment && (
        <div class="timeline__detail">
          <strong>{formatText("Segment %d", selected + 1)}</strong>
          <span>{formatVideoTime(clips[selected]?.outputLength ?? 0)}</span>
          <SourceField
            label="Source in"
            aria="Start time in seconds"
            value={selectedSegment.start}
            duration={duration}
            disabled={busy}
            onCommit={(value) => trimTo(selected, "start", value)}
          />
          <SourceField
            label="Source out"
            aria="End time in seconds"
            value={selectedSegment.end}
            duration={duration}
            disabled={busy}
            onCommit={(value) => trimTo(selected, "end", value)}
          />
        </div>
      )}
    </div>
  );
}

function SourceField(props: { label: string; aria: string; value: number; duration: number; disabled: boolean; onCommit: (value: number) => void }) {
  const shown = threeDecimals(props.value);
  const [text, setText] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    if (document.activeElement !== inputRef.current) setText(null);
  }, [props.value]);
  const finish = () => {
    const typed = text;
    setText(null);
    if (typed === null || typed.trim() === "") return;
    const value = Number(typed);
    if (Number.isFinite(value) && value !== props.value && threeDecimals(value) !== shown) props.onCommit(value);
  };
  return (
    <label class="timeline__field">
      <span>{translate(props.label)}</span>
      <input
        ref={inputRef}
        type="number"
        step={0.1}
        min={0}
        max={props.duration}
        aria-label={translate(props.aria)}
        disabled={props.disabled}
        value={text ?? shown}
        onInput={(event) => setText((event.currentTarget as HTMLInputElement).value)}
        onBlur={finish}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            finish();
          } else if (event.key === "Escape") {
            event.preventDefault();
            event.stopPropagation();
            setText(null);
          }
        }}
      />
    </label>
  );
}
