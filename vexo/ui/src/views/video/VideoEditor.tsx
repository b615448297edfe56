// A video in the viewer: a player, and in editing mode a cutting editor whose project the core
// keeps per item. The edit saves itself 600 ms after the last change; a stored edit that no longer
// fits the video, or uses what this platform cannot edit, is kept unchanged and never applied.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { translate } from "../../i18n";
import { currentWindow } from "../../ipc";
import { PlaybackControls } from "../viewer/PlaybackControls";
import {
  fullEdit,
  isTrivialEdit,
  isValidEdit,
  unsupportedFeatures,
  type ProjectStatus,
  type VideoCapabilities,
  type VideoPreset,
  type VideoProject,
} from "./project";
import { END_EPSILON, clipsOf, segmentAt } from "./cuts";
import type { ExportFailure, ExportProgress } from "./export";
import { ExportControl } from "./ExportControl";
import { Timeline } from "./Timeline";
import { useThumbnails } from "./useThumbnails";
import "./VideoEditor.css";
import { useVideoElement } from "./useVideoElement";
import { useTrimEditing } from "./useTrimEditing";
import { StageVideo } from "./StageVideo";
import { VideoEditorHeader } from "./VideoEditorHeader";
import { useVideoExport } from "./useVideoExport";
import { type ClosePreparation, projectAt, useClosePreparation, useProjectAutosave } from "./useProjectAutosave";
import { useEditorKeys } from "./editor-keys";

export type { ClosePreparation };

export interface VideoEditorProps {
  id: string;
  url: string;
  crossOrigin: "anonymous" | undefined;
  mediaRevision: number;
  suspended: boolean;
  editable: boolean;
  caps: VideoCapabilities;
  previewActions: ComponentChildren;
  onEditingChange: (editing: boolean) => void;
  onClosePreparation: (record: ClosePreparation | null) => void;
  onClose: () => void;
  onMediaError: () => void;
}

export function noticeFor(status: ProjectStatus, error: string | null): string | null {
  if (status !== "blocked" && status !== "error") return null;
  const text = error ?? "";
  if (text.includes("UNSUPPORTED_FEATURES"))
    return "This saved edit uses features unavailable on this platform. It has been kept unchanged; you can still watch the original video.";
  if (text.includes("SOURCE_CHANGED")) return "The original video changed. The saved edit has been kept and cannot be applied to this file.";
  if (status === "blocked") return "Couldn't open the saved edit. It has been kept unchanged; you can still watch the original video.";
  if (text.includes("CONFLICT")) return "This edit was saved elsewhere. Your changes are still here; exporting a copy will keep the finished video.";
  return "Couldn't save this edit. Your latest changes are still here. Retry before closing.";
}

// The window grows for editing, unless maximised or full screen, keeping its centre on the monitor.
async function growForEditing(): Promise<void> {
  try {
    if ((await currentWindow.isMaximized()) || (await currentWindow.isFullscreen())) return;
    const monitor = await currentWindow.currentMonitor();
    if (!monitor) return;
    const [inner, outer, position] = await Promise.all([currentWindow.innerSize(), currentWindow.outerSize(), currentWindow.outerPosition()]);
    const frameW = outer.width - inner.width;
    const frameH = outer.height - inner.height;
    const work = monitor.workArea;
    const width = Math.max(inner.width, Math.min(1060, work.size.width - frameW - 32));
    const height = Math.max(inner.height, Math.min(720, work.size.height - frameH - 32));
    if (width === inner.width && height === inner.height) return;
    const centreX = position.x + outer.width / 2;
    const centreY = position.y + outer.height / 2;
    const outerW = width + frameW;
    const outerH = height + frameH;
    const x = Math.min(Math.max(centreX - outerW / 2, work.position.x), work.position.x + work.size.width - outerW);
    const y = Math.min(Math.max(centreY - outerH / 2, work.position.y), work.position.y + work.size.height - outerH);
    await currentWindow.setPosition(Math.round(Math.max(x, work.position.x)), Math.round(Math.max(y, work.position.y)));
    await currentWindow.setSize(Math.round(width), Math.round(height));
  } catch {
    // Growing the window is a courtesy.
  }
}

export function VideoEditor(props: VideoEditorProps) {
  const { id, url, crossOrigin, mediaRevision, suspended, editable, caps } = props;
  // The player's handlers are declared below; the hook always calls the latest ones.
  const { videoRef, video, setVideoRef, time, setTime, paused } = useVideoElement({
    sizeKnown: () => {
      if (awaitingSize.current) metadataRef.current();
    },
    timeUpdate: () => followEdit(),
    seeked: () => {
      followEdit();
      schedule();
    },
    paused: () => schedule(),
    ended: () => {
      stopPlayingEdit();
      schedule();
    },
  });
  const [duration, setDuration] = useState(0);
  const [size, setSize] = useState({ width: 16, height: 9 });
  const firstMeta = useRef<{ duration: number; width: number; height: number } | null>(null);
  const resumeAt = useRef<number | null>(null);
  const [editing, setEditingState] = useState(false);
  const [preset, setPresetState] = useState<VideoPreset>("original");
  // The latest values for callbacks that outlive a render.
  const live = useRef({ edit: fullEdit(0), preset, duration, size, selected: 0, playingIndex: 0, editing, exporting: false });
  const enabled = editable && caps.videoEditing;
  const { status, error, ready, schedule, retrySave, prepareClose, prepareReload, save } = useProjectAutosave({
    id, enabled, duration, currentProject: () => currentProject(), restore: (project) => restore(project),
    exporting: () => live.current.exporting,
  });
  const trim = useTrimEditing({ videoRef, setTime, live, caps, schedule: () => schedule(), edited: () => exporter.clearOutcome() });
  const { edit, selected, playingIndex, setSelected, setPlayingIndex, stopPlayingEdit, pauseEdit, followEdit } = trim;
  const exportAllowed =
    isValidEdit(edit, duration) && unsupportedFeatures(edit, preset, caps).length === 0 && status !== "blocked" && status !== "loading" &&
    !(error ?? "").includes("SOURCE_CHANGED");
  const exporter = useVideoExport({
    id, live, allowed: () => enabled && exportAllowed,
    prepare: () => {
      schedule();
      pauseEdit();
    },
  });
  const exportView = exporter.view;
  live.current = { edit, preset, duration, size, selected, playingIndex, editing, exporting: exportView.exporting };

  const busy = exportView.exporting;

  const setEditing = (on: boolean) => {
    live.current.editing = on;
    setEditingState(on);
  };
  const currentProject = () => projectAt(live.current, videoRef.current);

  // --- the video element ----------------------------------------------------------------------

  // Under load the engine can announce the metadata, and even its first frame, before the
  // picture's size; a project taken then would carry a stand-in size and the core would refuse
  // every save of it as a changed source. So the size is waited for (its resize event), however
  // long it takes.
  const awaitingSize = useRef(false);
  const onMetadata = () => {
    const v = videoRef.current;
    if (!v) return;
    if (!(v.videoWidth > 0 && v.videoHeight > 0)) {
      awaitingSize.current = true;
      return;
    }
    awaitingSize.current = false;
    const d = Number.isFinite(v.duration) ? v.duration : 0;
    const w = v.videoWidth;
    const h = v.videoHeight;
    const first = firstMeta.current;
    if (!first) {
      if (d > 0) firstMeta.current = { duration: d, width: w, height: h };
      live.current.duration = d;
      live.current.size = { width: w, height: h };
      setDuration(d);
      setSize({ width: w, height: h });
      trim.setEdit(fullEdit(d));
      return;
    }
    if (Math.abs(d - first.duration) > 0.1 || w !== first.width || h !== first.height) {
      props.onMediaError();
      return;
    }
    if (resumeAt.current !== null) {
      v.currentTime = Math.min(resumeAt.current, d);
      resumeAt.current = null;
    }
  };
  const metadataRef = useRef(onMetadata);
  metadataRef.current = onMetadata;

  // Segment changes run on animation frames while the edit plays.
  useEffect(() => {
    if (!editing || paused) return;
    let frame = requestAnimationFrame(function tick() {
      followEdit();
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [editing, paused]);

  const firstRevision = useRef(true);
  useEffect(() => {
    if (firstRevision.current) {
      firstRevision.current = false;
      return;
    }
    const v = videoRef.current;
    if (!v) return;
    resumeAt.current = v.currentTime;
    pauseEdit();
    v.load();
  }, [mediaRevision]);

  // --- the project ----------------------------------------------------------------------------

  const restore = (project: VideoProject) => {
    const d = live.current.duration;
    const s = live.current.size;
    if (project.sourceSize?.width !== s.width || project.sourceSize?.height !== s.height || !(Math.abs(project.sourceDuration - d) <= 0.1))
      throw "VIDEO_PROJECT_SOURCE_CHANGED";
    if (unsupportedFeatures(project.edit, project.preset, caps).length > 0) throw "VIDEO_PROJECT_UNSUPPORTED_FEATURES";
    trim.setEdit(project.edit);
    live.current.preset = project.preset;
    setPresetState(project.preset);
    trim.resetHistory();
    const segments = project.edit.segments;
    const at = project.playhead;
    let index = segmentAt(segments, at);
    if (index < 0) index = segments.findIndex((seg) => Math.abs(seg.end - at) <= END_EPSILON);
    if (index < 0) index = 0;
    setSelected(index);
    setPlayingIndex(index);
    const v = videoRef.current;
    if (v) {
      v.pause();
      v.currentTime = Math.min(d, Math.max(0, at));
      setTime(v.currentTime);
    }
    if (!isTrivialEdit(project.edit, d) || project.preset !== "original") setEditing(true);
  };

  useClosePreparation(props.onClosePreparation, busy, prepareClose, prepareReload);

  // --- editing mode ---------------------------------------------------------------------------

  useEffect(() => {
    props.onEditingChange(editing);
    if (editing) void growForEditing();
  }, [editing]);

  useEffect(() => {
    if (!enabled && live.current.editing) {
      pauseEdit();
      setEditing(false);
    }
  }, [enabled]);

  useEffect(() => {
    if (suspended) pauseEdit();
  }, [suspended]);

  const openEditing = () => {
    const v = videoRef.current;
    if (!v) return;
    v.pause();
    if (v.currentTime >= live.current.duration - END_EPSILON) {
      v.currentTime = 0;
      setTime(0);
    }
    setEditing(true);
  };

  const closeEditing = () => {
    if (live.current.exporting) return;
    pauseEdit();
    setEditing(false);
  };

  useEditorKeys(editing && !suspended, (key) => {
    if (key === "save") {
      if (!live.current.exporting) save();
    } else if (key === "undo" || key === "redo") trim.stepHistory(key);
    else if (key === "play") trim.togglePlayEdit();
    else if (key === "split") trim.doSplit();
    else trim.doDelete();
  });

  const changePreset = (next: VideoPreset) => {
    if (next !== "original" && !caps.videoExportPresets) return;
    if (live.current.exporting) return;
    live.current.preset = next;
    setPresetState(next);
    exporter.clearFile();
    schedule();
  };

  const thumbnails = useThumbnails(url, duration, mediaRevision, editing && duration > 0);
  const notice = noticeFor(status, error);
  const basicOnly = caps.videoEditing && !caps.videoSpeedEditing && !caps.videoEffectsEditing && !caps.videoAnnotationsEditing;

  return (
    <div
      class={`video-editor${editing ? " video-editor--editing" : ""}`}
      hidden={suspended}
      inert={suspended}
      data-status={status}
      data-editing={editing ? "true" : "false"}
    >
      <VideoEditorHeader
        editing={editing}
        status={status}
        busy={busy}
        enabled={enabled}
        canTrim={enabled && duration > 0 && ready}
        previewActions={props.previewActions}
        onRetry={retrySave}
        onOpenEditing={openEditing}
        onCloseEditing={closeEditing}
        onClose={props.onClose}
      >
        <ExportControl
          view={exportView}
          preset={preset}
          size={size}
          totalOutput={clipsOf(edit.segments).reduce((sum, clip) => sum + clip.outputLength, 0)}
          presetsEnabled={caps.videoExportPresets}
          canExport={exportAllowed && enabled}
          onPreset={changePreset}
          onExport={() => void exporter.start()}
          onCancel={() => void exporter.cancel()}
          onOpen={() => void exporter.openOutcome()}
        />
      </VideoEditorHeader>
      {notice && (
        <div class="video-editor__notice" role="alert">
          <span>{translate(notice)}</span>
          <button type="button" class="vexo-button vexo-button--secondary" disabled={busy} onClick={retrySave}>
            {translate("Retry")}
          </button>
        </div>
      )}
      {editing && basicOnly && <div class="video-editor__basic">{translate("Basic editing: trim, delete and reorder clips at original speed.")}</div>}
      <div class="video-editor__stage">
        <StageVideo
          setRef={setVideoRef}
          video={video}
          url={url}
          crossOrigin={crossOrigin}
          autoPlay={mediaRevision === 0}
          size={size}
          editing={editing}
          previewAllowed={trim.previewAllowed}
          onMetadata={onMetadata}
          onError={props.onMediaError}
        />
      </div>
      {!editing && !suspended && <PlaybackControls video={video} active={!editing && !suspended} />}
      {editing && (
        <Timeline
          edit={edit}
          duration={duration}
          time={time}
          selected={selected}
          playingIndex={playingIndex}
          playing={!paused}
          busy={busy}
          canPlay={isValidEdit(edit, duration) && !busy}
          canUndo={trim.canUndo && !busy}
          canRedo={trim.canRedo && !busy}
          thumbnails={thumbnails}
          onCommit={trim.commit}
          onCancelLive={trim.cancelLive}
          onSeekSource={trim.seekSource}
          onSeekOutput={trim.seekOutput}
          onSelect={setSelected}
          onTogglePlay={trim.togglePlayEdit}
          onSplit={trim.doSplit}
          onDelete={trim.doDelete}
          onMove={trim.doMove}
          onUndo={() => trim.stepHistory("undo")}
          onRedo={() => trim.stepHistory("redo")}
          onReset={trim.doReset}
          onPause={pauseEdit}
        />
      )}
    </div>
  );
}

export type { ExportFailure, ExportProgress };
