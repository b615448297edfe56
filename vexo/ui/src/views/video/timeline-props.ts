// What the timeline takes from the video editor: its own module so that the timeline's parts can
// name it without importing the timeline.
import type { VideoEdit } from "./project";
import type { Thumbnails } from "./useThumbnails";

export interface TimelineProps {
  edit: VideoEdit;
  duration: number;
  time: number;
  selected: number;
  playingIndex: number;
  playing: boolean;
  busy: boolean;
  canPlay: boolean;
  canUndo: boolean;
  canRedo: boolean;
  thumbnails: Thumbnails;
  onCommit: (edit: VideoEdit, options?: { live?: boolean; selected?: number }) => boolean;
  onCancelLive: () => void;
  onSeekSource: (time: number, select?: boolean) => void;
  onSeekOutput: (output: number) => void;
  onSelect: (index: number) => void;
  onTogglePlay: () => void;
  onSplit: () => void;
  onDelete: () => void;
  onMove: (from: number, drop: number) => boolean;
  onUndo: () => void;
  onRedo: () => void;
  onReset: () => void;
  onPause: () => void;
}
