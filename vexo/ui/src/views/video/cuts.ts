// The cut arithmetic of the video timeline: clips in output time, conversions between output and
// source time, and every editing operation with its limits. Pure functions over the edit; the
// component commits what they answer.
import { MAX_SEGMENTS, segmentSpeed, sameValue, type ProjectSegment, type VideoEdit } from "./project";

export const MIN_SEGMENT = 0.05;
export const HISTORY_LIMIT = 100;
export const END_EPSILON = 0.001;

export interface Clip {
  index: number;
  segment: ProjectSegment;
  outputStart: number;
  outputLength: number;
  outputEnd: number;
}

export function clipsOf(segments: readonly ProjectSegment[]): Clip[] {
  let at = 0;
  return segments.map((segment, index) => {
    const outputLength = (segment.end - segment.start) / segmentSpeed(segment);
    const clip = { index, segment, outputStart: at, outputLength, outputEnd: at + outputLength };
    at += outputLength;
    return clip;
  });
}

export const totalOutputLength = (clips: readonly Clip[]): number => clips.reduce((sum, clip) => sum + clip.outputLength, 0);

export interface SourcePosition {
  index: number;
  time: number;
}

export function outputToSource(clips: readonly Clip[], output: number): SourcePosition | null {
  if (clips.length === 0 || !Number.isFinite(output)) return null;
  const clip = clips.find((c) => c.outputEnd > output) ?? clips[clips.length - 1];
  const s = clip.segment;
  return { index: clip.index, time: Math.min(s.end, s.start + Math.max(0, output - clip.outputStart) * segmentSpeed(s)) };
}

export function sourceToOutput(clips: readonly Clip[], time: number, playingIndex: number): number {
  const holds = (c: Clip) => c.segment.start <= time && time < c.segment.end;
  const playing = clips[playingIndex];
  const clip = playing && playing.segment.start <= time && time <= playing.segment.end ? playing : clips.find(holds);
  if (clip) {
    const s = clip.segment;
    return Math.max(clip.outputStart, clip.outputStart + (Math.min(time, s.end) - s.start) / segmentSpeed(s));
  }
  const after = clips.find((c) => c.segment.start > time);
  return after ? after.outputStart : totalOutputLength(clips);
}

// The index of the segment holding `time` (start ≤ t < end), or -1.
export const segmentAt = (segments: readonly ProjectSegment[], time: number): number =>
  segments.findIndex((s) => s.start <= time && time < s.end);

const withSegments = (edit: VideoEdit, segments: ProjectSegment[]): VideoEdit => ({ ...edit, segments });

export interface SplitResult {
  edit: VideoEdit;
  selected: number;
}

export function split(edit: VideoEdit, time: number): SplitResult | null {
  if (edit.segments.length >= MAX_SEGMENTS || !Number.isFinite(time)) return null;
  const index = edit.segments.findIndex((s) => s.start + MIN_SEGMENT <= time && time <= s.end - MIN_SEGMENT);
  if (index < 0) return null;
  const s = edit.segments[index];
  const segments = [...edit.segments];
  segments.splice(index, 1, { ...s, end: time }, { ...s, start: time });
  return { edit: withSegments(edit, segments), selected: index + 1 };
}

export interface TrimBounds {
  lower: number;
  upper: number;
  floor: number;
}

// Neighbours in source time bound a trim, whatever their order in the edit.
export function trimBounds(segments: readonly ProjectSegment[], index: number, duration: number): TrimBounds {
  const s = segments[index];
  let lower = 0;
  let upper = duration;
  segments.forEach((other, i) => {
    if (i === index) return;
    if (other.end <= s.start) lower = Math.max(lower, other.end);
    if (other.start >= s.end) upper = Math.min(upper, other.start);
  });
  return { lower, upper, floor: Math.min(MIN_SEGMENT, s.end - s.start) };
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export function trim(edit: VideoEdit, index: number, edge: "start" | "end", value: number, duration: number): VideoEdit | null {
  const s = edit.segments[index];
  if (!s || !Number.isFinite(value)) return null;
  const b = trimBounds(edit.segments, index, duration);
  const next = edge === "start" ? { ...s, start: clamp(value, b.lower, s.end - b.floor) } : { ...s, end: clamp(value, s.start + b.floor, b.upper) };
  if (next.start === s.start && next.end === s.end) return null;
  const segments = [...edit.segments];
  segments[index] = next;
  return withSegments(edit, segments);
}

export interface DeleteResult {
  edit: VideoEdit;
  selected: number;
}

export function removeSegment(edit: VideoEdit, index: number): DeleteResult | null {
  if (index < 0 || index >= edit.segments.length) return null;
  const segments = edit.segments.filter((_, i) => i !== index);
  return { edit: withSegments(edit, segments), selected: Math.max(0, Math.min(index, segments.length - 1)) };
}

// Moves the clip at `from` to the drop place `drop` (0…length, before the clip there).
export function moveSegment(edit: VideoEdit, from: number, drop: number): { edit: VideoEdit; selected: number } | null {
  const n = edit.segments.length;
  if (from < 0 || from >= n) return null;
  const to = clamp(drop > from ? drop - 1 : drop, 0, n - 1);
  if (to === from) return null;
  const segments = [...edit.segments];
  const [moved] = segments.splice(from, 1);
  segments.splice(to, 0, moved);
  return { edit: withSegments(edit, segments), selected: to };
}

// The drop place for a pointer at output time `output`: the first clip whose middle lies right of it.
export function dropIndex(clips: readonly Clip[], output: number): number {
  const found = clips.findIndex((c) => c.outputStart + c.outputLength / 2 > output);
  return found < 0 ? clips.length : found;
}

export interface History {
  past: VideoEdit[];
  future: VideoEdit[];
}

export const emptyHistory = (): History => ({ past: [], future: [] });

// A final change: `before` joins the past (the oldest dropped beyond the limit) when it differs.
export function recordChange(history: History, before: VideoEdit, after: VideoEdit): History {
  if (sameValue(before, after)) return history;
  const past = [...history.past, before];
  if (past.length > HISTORY_LIMIT) past.splice(0, past.length - HISTORY_LIMIT);
  return { past, future: [] };
}

export function undo(history: History, current: VideoEdit): { history: History; edit: VideoEdit } | null {
  if (history.past.length === 0) return null;
  const edit = history.past[history.past.length - 1];
  const future = [...history.future, current];
  if (future.length > HISTORY_LIMIT) future.splice(0, future.length - HISTORY_LIMIT);
  return { history: { past: history.past.slice(0, -1), future }, edit };
}

export function redo(history: History, current: VideoEdit): { history: History; edit: VideoEdit } | null {
  if (history.future.length === 0) return null;
  const edit = history.future[history.future.length - 1];
  const past = [...history.past, current];
  if (past.length > HISTORY_LIMIT) past.splice(0, past.length - HISTORY_LIMIT);
  return { history: { past, future: history.future.slice(0, -1) }, edit };
}

// Which segment playing the edit starts with, and whether it seeks to its start first.
export function playStart(segments: readonly ProjectSegment[], playing: number, time: number): { index: number; seek: boolean } | null {
  if (segments.length === 0) return null;
  const inside = (s: ProjectSegment) => s.start <= time && time < s.end - END_EPSILON;
  if (segments[playing] && inside(segments[playing])) return { index: playing, seek: false };
  const found = segments.findIndex(inside);
  if (found >= 0) return { index: found, seek: false };
  const last = playing >= segments.length - 1 || playing < 0;
  return { index: last ? 0 : playing, seek: true };
}

// Filmstrip cells of a clip: how many, and which thumbnail each shows.
export function filmstripCells(clip: Clip, total: number, duration: number, count: number): number[] {
  const n = Math.max(1, Math.min(8, Math.ceil((clip.outputLength / Math.max(total, 0.1)) * 12)));
  const cells: number[] = [];
  for (let j = 0; j < n; j++) {
    const time = clip.segment.start + ((clip.segment.end - clip.segment.start) * j) / n;
    cells.push(count === 0 ? -1 : Math.min(count - 1, Math.floor((time / Math.max(duration, 0.1)) * count)));
  }
  return cells;
}

// The times of the 12 thumbnails, each inside the video.
export function thumbnailTimes(duration: number): number[] {
  return Array.from({ length: 12 }, (_, i) => Math.min(duration - Math.min(0.001, duration / 2), (duration * (i + 0.5)) / 12));
}
