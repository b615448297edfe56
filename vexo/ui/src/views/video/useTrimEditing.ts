// The cut list being edited and its playback: the segments, the selected and the playing one, the
// undo history of whole gestures, and the operations of the timeline and the keys. While the edit
// plays, each segment hands over to the next at its end.
import { useMemo, useRef, useState } from "preact/hooks";
import { useSyncExternalStore } from "preact/compat";
import { fullEdit, isValidEdit, unsupportedFeatures, type VideoCapabilities, type VideoEdit, type VideoPreset } from "./project";
import { END_EPSILON, clipsOf, moveSegment, outputToSource, playStart, removeSegment, segmentAt, split as splitEdit } from "./cuts";
import { createEditHistory } from "./edit-history";

// The editor's latest values, which callbacks outliving a render read; this hook keeps its own
// fields of it current as it sets them.
export interface TrimLive {
  edit: VideoEdit;
  preset: VideoPreset;
  duration: number;
  selected: number;
  playingIndex: number;
  exporting: boolean;
}

export interface TrimInput {
  videoRef: { current: HTMLVideoElement | null };
  setTime: (time: number) => void;
  live: { current: TrimLive };
  caps: VideoCapabilities;
  // After each change of the edit or of the playhead.
  schedule: () => void;
  // After each change of the edit.
  edited: () => void;
}

export function useTrimEditing({ videoRef, setTime, live, caps, schedule, edited }: TrimInput) {
  const [edit, setEditState] = useState<VideoEdit>(fullEdit(0));
  const [selected, setSelectedState] = useState(0);
  const [playingIndex, setPlayingIndexState] = useState(0);
  const history = useMemo(createEditHistory, []);
  const historySize = useSyncExternalStore(history.store.subscribe, history.store.get);
  const playingEdit = useRef(false);

  // A new edit from outside the history: the video's first length, or a restored project.
  const setEdit = (next: VideoEdit) => {
    live.current.edit = next;
    setEditState(next);
  };
  const setSelected = (index: number) => {
    live.current.selected = index;
    setSelectedState(index);
  };
  const setPlayingIndex = (index: number) => {
    live.current.playingIndex = index;
    setPlayingIndexState(index);
  };

  const stopPlayingEdit = () => {
    playingEdit.current = false;
  };

  const pauseEdit = () => {
    stopPlayingEdit();
    videoRef.current?.pause();
  };

  const seekSource = (target: number, select = false) => {
    const v = videoRef.current;
    pauseEdit();
    const d = live.current.duration;
    const t = Math.min(d, Math.max(0, target));
    const holder = segmentAt(live.current.edit.segments, t);
    if (holder >= 0) {
      setPlayingIndex(holder);
      if (select) setSelected(holder);
    }
    if (v) v.currentTime = t;
    setTime(t);
    schedule();
  };

  const seekOutput = (output: number) => {
    const position = outputToSource(clipsOf(live.current.edit.segments), output);
    if (!position) return;
    pauseEdit();
    setPlayingIndex(position.index);
    setSelected(position.index);
    const v = videoRef.current;
    if (v) v.currentTime = position.time;
    setTime(position.time);
    schedule();
  };

  const applyEdit = (next: VideoEdit) => {
    live.current.edit = next;
    setEditState(next);
    edited();
    pauseEdit();
    schedule();
  };

  // Every operation ends here: live changes remember the edit before the gesture, a final change
  // makes one history step of the whole gesture.
  const commit = (next: VideoEdit, options: { live?: boolean; selected?: number } = {}): boolean => {
    if (unsupportedFeatures(next, live.current.preset, caps).length > 0) return false;
    history.change(live.current.edit, next, !!options.live);
    if (options.selected !== undefined) setSelected(options.selected);
    applyEdit(next);
    return true;
  };

  const cancelLive = () => {
    const before = history.cancelGesture();
    if (before) applyEdit(before);
  };

  const stepHistory = (direction: "undo" | "redo") => {
    if (live.current.exporting || history.inGesture) return;
    const edit = history.step(direction, live.current.edit);
    if (!edit) return;
    setSelected(Math.max(0, Math.min(live.current.selected, edit.segments.length - 1)));
    applyEdit(edit);
  };

  const doSplit = () => {
    if (live.current.exporting) return;
    const v = videoRef.current;
    const result = splitEdit(live.current.edit, v ? v.currentTime : Number.NaN);
    if (result) commit(result.edit, { selected: result.selected });
  };

  const doDelete = () => {
    if (live.current.exporting) return;
    const result = removeSegment(live.current.edit, live.current.selected);
    if (!result) return;
    if (!commit(result.edit, { selected: result.selected })) return;
    const now = result.edit.segments[result.selected];
    if (now) seekSource(now.start);
  };

  const doMove = (from: number, drop: number) => {
    if (live.current.exporting) return false;
    const result = moveSegment(live.current.edit, from, drop);
    if (!result || !commit(result.edit, { selected: result.selected })) return false;
    setPlayingIndex(result.selected);
    seekSource(result.edit.segments[result.selected].start);
    return true;
  };

  const doReset = () => {
    if (live.current.exporting) return;
    if (commit(fullEdit(live.current.duration), { selected: 0 })) seekSource(0);
  };

  const playSegment = (index: number, seek: boolean) => {
    const v = videoRef.current;
    const segment = live.current.edit.segments[index];
    if (!v || !segment) return;
    setSelected(index);
    setPlayingIndex(index);
    v.playbackRate = segment.speed ?? 1;
    v.preservesPitch = true;
    if (seek) v.currentTime = segment.start;
    playingEdit.current = true;
    void v.play().catch(() => {
      playingEdit.current = false;
    });
  };

  const togglePlayEdit = () => {
    const v = videoRef.current;
    if (!v || live.current.exporting || !isValidEdit(live.current.edit, live.current.duration)) return;
    if (!v.paused) return pauseEdit();
    const start = playStart(live.current.edit.segments, live.current.playingIndex, v.currentTime);
    if (start) playSegment(start.index, start.seek);
  };

  // While the edit plays, each segment hands over to the next at its end; the last one stops.
  const followEdit = () => {
    const v = videoRef.current;
    if (!v) return;
    setTime(v.currentTime);
    if (!playingEdit.current || v.seeking) return;
    const segments = live.current.edit.segments;
    const index = live.current.playingIndex;
    const segment = segments[index];
    if (!segment || v.currentTime < segment.end - END_EPSILON) return;
    if (index + 1 < segments.length) {
      const next = segments[index + 1];
      setPlayingIndex(index + 1);
      setSelected(index + 1);
      v.playbackRate = next.speed ?? 1;
      v.currentTime = next.start;
      if (v.paused) void v.play().catch(() => (playingEdit.current = false));
    } else {
      playingEdit.current = false;
      v.pause();
      v.currentTime = segment.end;
    }
  };

  // While the edit plays, the preview shows only frames inside the playing segment.
  const previewAllowed = () => {
    const v = videoRef.current;
    if (!v || !playingEdit.current) return true;
    const segment = live.current.edit.segments[live.current.playingIndex];
    return !!segment && v.currentTime >= segment.start && v.currentTime <= segment.end;
  };

  return {
    edit, selected, playingIndex, canUndo: historySize.past > 0, canRedo: historySize.future > 0,
    setEdit, setSelected, setPlayingIndex, resetHistory: () => history.reset(),
    stopPlayingEdit, pauseEdit, seekSource, seekOutput, commit, cancelLive, stepHistory, doSplit, doDelete, doMove, doReset, togglePlayEdit,
    followEdit, previewAllowed,
  };
}
