// A video in the viewer: a player, and in editing mode a cutting editor whose project the core
// keeps per item. The edit saves itself 600 ms after the last change; a stored edit that no longer
// fits the video, or uses what this platform cannot edit, is kept unchanged and never applied.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { useSyncExternalStore } from "preact/compat";
import { translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { isComposing } from "../../components/text-composition";
import { currentWindow, events, ipc } from "../../ipc";
import { PlaybackControls } from "../viewer/PlaybackControls";
import {
  ProjectSaveQueue,
  errorText,
  fullEdit,
  isTrivialEdit,
  isValidEdit,
  unsupportedFeatures,
  type ProjectStatus,
  type VideoCapabilities,
  type VideoEdit,
  type VideoPreset,
  type VideoProject,
  type VideoProjectAnswer,
} from "./project";
import {
  END_EPSILON,
  clipsOf,
  moveSegment,
  outputToSource,
  playStart,
  removeSegment,
  segmentAt,
  split as splitEdit,
} from "./cuts";
import { EXPORT_CANCELLED, newRequestId, parseExportFailure, readProgress, type ExportFailure, type ExportProgress } from "./export";
import { ExportControl, type ExportView } from "./ExportControl";
import { Timeline } from "./Timeline";
import { useThumbnails } from "./useThumbnails";
import "./VideoEditor.css";
import { listen } from "../../components/listen";
import { createEditHistory } from "./edit-history";
import { useVideoElement } from "./useVideoElement";

export interface ClosePreparation {
  busy: boolean;
  prepareClose: () => Promise<boolean>;
  prepareReload: () => Promise<boolean>;
}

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

const EDITOR_KEY_BLOCKERS = "input, select, textarea, [contenteditable]:not([contenteditable='false']), [role='listbox'], [role='menu'], [role='dialog'], dialog";

const IDLE_EXPORT: ExportView = {
  exporting: false,
  cancelling: false,
  cancelled: false,
  cancelFailed: false,
  progress: null,
  outcome: null,
  error: null,
};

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

function statusText(status: ProjectStatus): string {
  if (status === "saved") return "Edit saved";
  if (status === "saving" || status === "waiting") return "Saving edit…";
  return "Edits save automatically";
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
  const [edit, setEditState] = useState<VideoEdit>(fullEdit(0));
  const [preset, setPresetState] = useState<VideoPreset>("original");
  const [status, setStatus] = useState<ProjectStatus>("idle");
  const [error, setError] = useState<string | null>(null);
  const [ready, setReady] = useState(false);
  const [retry, setRetry] = useState(0);
  const [selected, setSelectedState] = useState(0);
  const [playingIndex, setPlayingIndexState] = useState(0);
  const [exportView, setExportView] = useState<ExportView>(IDLE_EXPORT);

  const queue = useRef<ProjectSaveQueue | null>(null);
  const persisted = useRef(false);
  const loadSeq = useRef(0);
  const history = useMemo(createEditHistory, []);
  const historySize = useSyncExternalStore(history.store.subscribe, history.store.get);
  const playingEdit = useRef(false);
  const exportRun = useRef<{ requestId: string | null; sent: boolean; cancelRequested: boolean; cancelling: boolean; phase: string }>({
    requestId: null,
    sent: false,
    cancelRequested: false,
    cancelling: false,
    phase: "",
  });
  // The latest values for callbacks that outlive a render.
  const live = useRef({ edit, preset, duration, size, selected, playingIndex, editing, ready, status, error, exporting: false, suspended });
  live.current = { edit, preset, duration, size, selected, playingIndex, editing, ready, status, error, exporting: exportView.exporting, suspended };

  const enabled = editable && caps.videoEditing;
  const busy = exportView.exporting;
  const clips = clipsOf(edit.segments);
  const unsupported = unsupportedFeatures(edit, preset, caps);

  const setEditing = (on: boolean) => {
    live.current.editing = on;
    setEditingState(on);
  };
  const setSelected = (index: number) => {
    live.current.selected = index;
    setSelectedState(index);
  };
  const setPlayingIndex = (index: number) => {
    live.current.playingIndex = index;
    setPlayingIndexState(index);
  };

  const currentProject = (): VideoProject => {
    const v = videoRef.current;
    const d = live.current.duration;
    const playhead = v ? Math.min(d, Math.max(0, v.currentTime || 0)) : 0;
    return {
      schemaVersion: 1,
      sourceSize: { ...live.current.size },
      sourceDuration: d,
      edit: live.current.edit,
      preset: live.current.preset,
      playhead,
    };
  };

  const schedule = () => {
    const q = queue.current;
    if (!q) return;
    const project = currentProject();
    if (!persisted.current && project.preset === "original" && isTrivialEdit(project.edit, project.sourceDuration) && q.discardUnwritten()) return;
    q.enqueue(project);
  };

  const stopPlayingEdit = () => {
    playingEdit.current = false;
  };

  const pauseEdit = () => {
    stopPlayingEdit();
    videoRef.current?.pause();
  };

  const clearExportOutcome = () => setExportView((view) => (view.exporting ? view : { ...view, outcome: null, error: null, cancelled: false }));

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
    clearExportOutcome();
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
      const start = fullEdit(d);
      live.current.edit = start;
      setEditState(start);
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
    live.current.edit = project.edit;
    live.current.preset = project.preset;
    setEditState(project.edit);
    setPresetState(project.preset);
    history.reset();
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

  useEffect(() => {
    queue.current?.dispose();
    queue.current = null;
    setReady(false);
    live.current.ready = false;
    const seq = ++loadSeq.current;
    if (!enabled) {
      setStatus("idle");
      setError(null);
      return;
    }
    setStatus("loading");
    setError(null);
    if (!(duration > 0)) return;
    let current = true;
    void (async () => {
      try {
        const answer = (await ipc.loadVideoProject(id)) as VideoProjectAnswer;
        if (!current || seq !== loadSeq.current) return;
        if (answer?.state === "invalid") {
          setStatus("blocked");
          setError(answer.reason === "sourceChanged" ? "VIDEO_PROJECT_SOURCE_CHANGED" : "VIDEO_PROJECT_INVALID");
          return;
        }
        let project: VideoProject | null = null;
        if (answer?.state === "valid") {
          if (!answer.project) throw "VIDEO_PROJECT_INVALID";
          project = answer.project;
          restore(project);
          persisted.current = true;
        }
        const q = new ProjectSaveQueue(String(answer?.revision ?? ""), project, {
          save: (revision, p) => ipc.saveVideoProject(id, revision, p),
          onStatus: (next, text) => {
            if (!current) return;
            if (next === "saved") persisted.current = true;
            live.current.status = next;
            live.current.error = text;
            setStatus(next);
            setError(text);
          },
        });
        queue.current = q;
        live.current.ready = true;
        setReady(true);
        setStatus(project ? "saved" : "idle");
        setError(null);
      } catch (failure) {
        if (!current || seq !== loadSeq.current) return;
        setStatus("blocked");
        setError(errorText(failure));
      }
    })();
    return () => {
      current = false;
    };
  }, [id, enabled, duration, retry]);

  useEffect(() => () => queue.current?.dispose(), []);

  // Held back while an export runs, like every other change of the editor.
  const retrySave = () => {
    if (live.current.exporting) return;
    if (queue.current) void queue.current.flush();
    else setRetry((n) => n + 1);
  };

  const prepareClose = async (): Promise<boolean> => {
    schedule();
    const q = queue.current;
    if (!q) return true;
    return q.flush();
  };

  const prepareReload = async (): Promise<boolean> => {
    if (live.current.exporting) return false;
    if (!(await prepareClose())) return false;
    const q = queue.current;
    if (!q) return true;
    try {
      const answer = (await ipc.loadVideoProject(id)) as VideoProjectAnswer;
      if (queue.current !== q) return false;
      if (answer.state === "invalid") throw answer.reason === "sourceChanged" ? "VIDEO_PROJECT_SOURCE_CHANGED" : "VIDEO_PROJECT_INVALID";
      if (answer.revision !== q.getState().revision) throw "VIDEO_PROJECT_CONFLICT";
      return true;
    } catch (failure) {
      setStatus("error");
      setError(errorText(failure));
      return false;
    }
  };

  const prepareRef = useRef({ prepareClose, prepareReload });
  prepareRef.current = { prepareClose, prepareReload };
  useEffect(() => {
    props.onClosePreparation({
      busy,
      prepareClose: () => prepareRef.current.prepareClose(),
      prepareReload: () => prepareRef.current.prepareReload(),
    });
  }, [busy]);
  useEffect(() => () => props.onClosePreparation(null), []);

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

  // Registered as the page is drawn, so the editing keys work from the first frame of editing.
  useLayoutEffect(() => {
    if (!editing || suspended) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || isComposing(event)) return;
      const mod = event.ctrlKey || event.metaKey;
      if (mod && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "s") {
        event.preventDefault();
        if (!event.repeat && !live.current.exporting) void queue.current?.flush();
        return;
      }
      const target = event.target;
      if (target instanceof Element && target.closest(EDITOR_KEY_BLOCKERS)) return;
      if (mod && !event.altKey && event.key.toLowerCase() === "z") {
        event.preventDefault();
        stepHistory(event.shiftKey ? "redo" : "undo");
      } else if (event.key === " " && !mod && !event.altKey) {
        if (target instanceof Element && target.closest("button, a, summary")) return;
        event.preventDefault();
        togglePlayEdit();
      } else if ((event.key === "s" || event.key === "S") && !mod && !event.altKey) {
        event.preventDefault();
        doSplit();
      } else if ((event.key === "Delete" || event.key === "Backspace") && !mod && !event.altKey) {
        event.preventDefault();
        doDelete();
      }
    };
    return listen(window, { keydown: onKey }, true);
  }, [editing, suspended]);

  // --- export ---------------------------------------------------------------------------------

  const exportAllowed =
    isValidEdit(edit, duration) && unsupported.length === 0 && status !== "blocked" && status !== "loading" && !(error ?? "").includes("SOURCE_CHANGED");

  const finishExport = (patch: Partial<ExportView>) => {
    exportRun.current = { requestId: null, sent: false, cancelRequested: false, cancelling: false, phase: "" };
    setExportView((view) => ({ ...view, ...patch, exporting: false, cancelling: false, progress: null }));
  };

  const startExport = async () => {
    if (live.current.exporting || !editable || !caps.videoEditing || !exportAllowed) return;
    schedule();
    const requestId = newRequestId();
    exportRun.current = { requestId, sent: false, cancelRequested: false, cancelling: false, phase: "preparing" };
    live.current.exporting = true;
    pauseEdit();
    setExportView({ ...IDLE_EXPORT, exporting: true, progress: { requestId, phase: "preparing", progress: null } });
    let stage = "progress";
    let unlisten: (() => void) | null = null;
    try {
      unlisten = await events.videoExportProgress((payload) => {
        const progress = readProgress(payload, exportRun.current.requestId);
        if (!progress || progress.requestId !== requestId) return;
        exportRun.current.phase = progress.phase;
        setExportView((view) => (view.exporting ? { ...view, progress } : view));
      });
      await new Promise((done) => setTimeout(done, 0));
      if (exportRun.current.cancelRequested) return finishExport({ cancelled: true });
      stage = "annotations";
      const annotations: unknown[] = [];
      if (exportRun.current.cancelRequested) return finishExport({ cancelled: true });
      stage = "render";
      exportRun.current.sent = true;
      const project = live.current;
      const outcome = await ipc.exportVideoCopy(id, project.edit.segments, [], annotations, project.preset, requestId);
      finishExport({ outcome: String(outcome) });
    } catch (failure) {
      const text = errorText(failure);
      if (text === EXPORT_CANCELLED) finishExport({ cancelled: true });
      else finishExport({ error: stage === "render" ? parseExportFailure(text) : { stage, code: "unavailable" } });
    } finally {
      unlisten?.();
      live.current.exporting = false;
    }
  };

  const cancelExport = async () => {
    const run = exportRun.current;
    if (!run.requestId || run.cancelling || run.phase === "saving") return;
    const requestId = run.requestId;
    run.cancelRequested = true;
    run.cancelling = true;
    setExportView((view) => ({ ...view, cancelling: true, cancelFailed: false }));
    if (!run.sent) return;
    let accepted = false;
    try {
      accepted = (await ipc.cancelVideoExport(requestId)) === true;
    } catch {
      accepted = false;
    }
    if (accepted || exportRun.current.requestId !== requestId) return;
    exportRun.current.cancelRequested = false;
    exportRun.current.cancelling = false;
    setExportView((view) => ({ ...view, cancelling: false, cancelFailed: true }));
  };

  const openOutcome = async () => {
    const outcome = exportView.outcome;
    if (!outcome) return;
    setExportView((view) => ({ ...view, error: null }));
    try {
      await ipc.openAsset(outcome);
    } catch {
      setExportView((view) => ({ ...view, error: { stage: "open", code: "unavailable" } }));
    }
  };

  const changePreset = (next: VideoPreset) => {
    if (next !== "original" && !caps.videoExportPresets) return;
    if (live.current.exporting) return;
    live.current.preset = next;
    setPresetState(next);
    setExportView((view) => ({ ...view, outcome: null }));
    schedule();
  };

  const thumbnails = useThumbnails(url, duration, mediaRevision, editing && duration > 0);
  const notice = noticeFor(status, error);
  const basicOnly = caps.videoEditing && !caps.videoSpeedEditing && !caps.videoEffectsEditing && !caps.videoAnnotationsEditing;
  const canTrim = enabled && duration > 0 && ready;

  return (
    <div
      class={`video-editor${editing ? " video-editor--editing" : ""}`}
      hidden={suspended}
      inert={suspended}
      data-status={status}
      data-editing={editing ? "true" : "false"}
    >
      <header class="video-editor__header">
        <div class="video-editor__heading">
          <strong>{translate(editing ? "Video editor" : "Video")}</strong>
          <span class="video-editor__hint">{translate(editing ? "Your original recording stays unchanged." : "Esc to close")}</span>
        </div>
        {!editing && <div class="video-editor__actions">{props.previewActions}</div>}
        <span class="video-editor__spacer" />
        {editing && (
          <>
            {status === "error" ? (
              <button type="button" class="vexo-button vexo-button--ghost video-editor__status" disabled={busy} onClick={retrySave}>
                {translate("Not saved · Retry")}
              </button>
            ) : (
              <span class="video-editor__status" role="status">
                {translate(statusText(status))}
              </span>
            )}
            <ExportControl
              view={exportView}
              preset={preset}
              size={size}
              totalOutput={clips.reduce((sum, clip) => sum + clip.outputLength, 0)}
              presetsEnabled={caps.videoExportPresets}
              canExport={exportAllowed && editable && caps.videoEditing}
              onPreset={changePreset}
              onExport={() => void startExport()}
              onCancel={() => void cancelExport()}
              onOpen={() => void openOutcome()}
            />
            <button type="button" class="vexo-button vexo-button--secondary" disabled={busy} onClick={closeEditing}>
              {translate("Close editor")}
            </button>
          </>
        )}
        {!editing && enabled && (
          <button type="button" class="vexo-button vexo-button--primary video-editor__trim" disabled={!canTrim} onClick={openEditing}>
            {translate(status === "loading" ? "Loading edit…" : "Trim & Export")}
          </button>
        )}
        <button
          type="button"
          class="vexo-icon-button video-editor__close"
          aria-label={translate("Close · Esc")}
          title={translate("Close · Esc")}
          onClick={props.onClose}
        >
          <Icon name="xmark" />
        </button>
      </header>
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
          previewAllowed={() => {
            const v = videoRef.current;
            if (!v || !playingEdit.current) return true;
            const segment = live.current.edit.segments[live.current.playingIndex];
            return !!segment && v.currentTime >= segment.start && v.currentTime <= segment.end;
          }}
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
          canUndo={historySize.past > 0 && !busy}
          canRedo={historySize.future > 0 && !busy}
          thumbnails={thumbnails}
          onCommit={commit}
          onCancelLive={cancelLive}
          onSeekSource={seekSource}
          onSeekOutput={seekOutput}
          onSelect={setSelected}
          onTogglePlay={togglePlayEdit}
          onSplit={doSplit}
          onDelete={doDelete}
          onMove={doMove}
          onUndo={() => stepHistory("undo")}
          onRedo={() => stepHistory("redo")}
          onReset={doReset}
          onPause={pauseEdit}
        />
      )}
    </div>
  );
}

interface StageVideoProps {
  setRef: (element: HTMLVideoElement | null) => void;
  video: HTMLVideoElement | null;
  url: string;
  crossOrigin: "anonymous" | undefined;
  autoPlay: boolean;
  size: { width: number; height: number };
  editing: boolean;
  previewAllowed: () => boolean;
  onMetadata: () => void;
  onError: () => void;
}

// The video fitted into the stage, with the edited preview drawn over it in editing mode.
function StageVideo(props: StageVideoProps) {
  const { video, size, editing } = props;
  const stageRef = useRef<HTMLDivElement | null>(null);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const [box, setBox] = useState({ width: 0, height: 0 });
  const scale = Math.min(1, 1280 / Math.max(size.width, size.height));

  useLayoutEffect(() => {
    const stage = stageRef.current;
    if (!stage) return;
    const measure = () => {
      const rect = stage.getBoundingClientRect();
      const fit = Math.min(rect.width / size.width, rect.height / size.height);
      setBox({ width: Math.max(0, size.width * fit), height: Math.max(0, size.height * fit) });
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(stage);
    return () => observer.disconnect();
  }, [size.width, size.height]);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!editing || !video || !canvas) return;
    let frames = 0;
    let frame = 0;
    const draw = () => {
      if (video.readyState < 2 || video.seeking || !props.previewAllowed()) return;
      const context = canvas.getContext("2d");
      try {
        context?.drawImage(video, 0, 0, canvas.width, canvas.height);
      } catch {
        // A frame that cannot be drawn leaves the last one.
      }
    };
    const tick = () => {
      draw();
      if (!video.paused || frames-- > 0) frame = requestAnimationFrame(tick);
      else frame = 0;
    };
    const trigger = () => {
      frames = 3;
      if (frame === 0) frame = requestAnimationFrame(tick);
    };
    const stopTriggers = listen(video, { seeked: trigger, loadeddata: trigger, play: trigger, pause: trigger, timeupdate: trigger });
    trigger();
    let callback = 0;
    const withFrames = video as HTMLVideoElement & { requestVideoFrameCallback?: (cb: () => void) => number; cancelVideoFrameCallback?: (id: number) => void };
    if (withFrames.requestVideoFrameCallback) {
      const onFrame = () => {
        trigger();
        callback = withFrames.requestVideoFrameCallback!(onFrame);
      };
      callback = withFrames.requestVideoFrameCallback(onFrame);
    }
    return () => {
      stopTriggers();
      if (frame) cancelAnimationFrame(frame);
      if (callback) withFrames.cancelVideoFrameCallback?.(callback);
    };
  }, [editing, video]);

  return (
    <div ref={stageRef} class="video-stage">
      <div class="video-stage__box" style={{ width: `${box.width}px`, height: `${box.height}px` }}>
        <video
          ref={props.setRef}
          class="video-stage__video"
          src={props.url}
          crossOrigin={props.crossOrigin}
          preload="metadata"
          playsInline
          autoPlay={props.autoPlay}
          onLoadedMetadata={props.onMetadata}
          onError={props.onError}
          style={{ pointerEvents: editing ? "none" : undefined }}
        />
        {editing && (
          <canvas
            ref={canvasRef}
            class="video-stage__preview"
            aria-label={translate("Edited video preview")}
            width={Math.max(1, Math.round(size.width * scale))}
            height={Math.max(1, Math.round(size.height * scale))}
          />
        )}
      </div>
    </div>
  );
}

export type { ExportFailure, ExportProgress };
