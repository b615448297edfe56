// The video's edit as the core keeps it: loaded once the video's length is known, restored when it
// fits, and saved by a queue 600 ms after the last change; a video never edited writes nothing.
import { useEffect, useRef, useState } from "preact/hooks";
import { ipc } from "../../ipc";
import {
  ProjectSaveQueue, errorText, isTrivialEdit, type ProjectStatus, type VideoEdit, type VideoPreset, type VideoProject, type VideoProjectAnswer,
} from "./project";

// What the viewer awaits before it closes or reloads the video.
export interface ClosePreparation {
  busy: boolean;
  prepareClose: () => Promise<boolean>;
  prepareReload: () => Promise<boolean>;
}

// The project the editor's state makes, with the player's place as the playhead.
export function projectAt(
  state: { duration: number; size: { width: number; height: number }; edit: VideoEdit; preset: VideoPreset },
  video: HTMLVideoElement | null,
): VideoProject {
  const d = state.duration;
  const playhead = video ? Math.min(d, Math.max(0, video.currentTime || 0)) : 0;
  return { schemaVersion: 1, sourceSize: { ...state.size }, sourceDuration: d, edit: state.edit, preset: state.preset, playhead };
}

export interface AutosaveInput {
  id: string;
  enabled: boolean;
  duration: number;
  // The project as the editor stands now.
  currentProject: () => VideoProject;
  // Applies a stored project to the editor; throws the error code of one that does not fit.
  restore: (project: VideoProject) => void;
  exporting: () => boolean;
}

export function useProjectAutosave({ id, enabled, duration, currentProject, restore, exporting }: AutosaveInput) {
  const [status, setStatus] = useState<ProjectStatus>("idle");
  const [error, setError] = useState<string | null>(null);
  const [ready, setReady] = useState(false);
  const [retry, setRetry] = useState(0);
  const queue = useRef<ProjectSaveQueue | null>(null);
  const persisted = useRef(false);
  const loadSeq = useRef(0);

  const fail = (next: ProjectStatus, failure: unknown) => {
    setStatus(next);
    setError(errorText(failure));
  };

  useEffect(() => {
    queue.current?.dispose();
    queue.current = null;
    setReady(false);
    const seq = ++loadSeq.current;
    setStatus(enabled ? "loading" : "idle");
    setError(null);
    if (!enabled || !(duration > 0)) return;
    let current = true;
    void (async () => {
      try {
        const answer = (await ipc.loadVideoProject(id)) as VideoProjectAnswer;
        if (!current || seq !== loadSeq.current) return;
        if (answer?.state === "invalid") return fail("blocked", answer.reason === "sourceChanged" ? "VIDEO_PROJECT_SOURCE_CHANGED" : "VIDEO_PROJECT_INVALID");
        let project: VideoProject | null = null;
        if (answer?.state === "valid") {
          if (!answer.project) throw "VIDEO_PROJECT_INVALID";
          project = answer.project;
          restore(project);
          persisted.current = true;
        }
        queue.current = new ProjectSaveQueue(String(answer?.revision ?? ""), project, {
          save: (revision, p) => ipc.saveVideoProject(id, revision, p),
          onStatus: (next, text) => {
            if (!current) return;
            if (next === "saved") persisted.current = true;
            setStatus(next);
            setError(text);
          },
        });
        setReady(true);
        setStatus(project ? "saved" : "idle");
        setError(null);
      } catch (failure) {
        if (!current || seq !== loadSeq.current) return;
        fail("blocked", failure);
      }
    })();
    return () => {
      current = false;
    };
  }, [id, enabled, duration, retry]);

  useEffect(() => () => queue.current?.dispose(), []);

  const schedule = () => {
    const q = queue.current;
    if (!q) return;
    const project = currentProject();
    if (!persisted.current && project.preset === "original" && isTrivialEdit(project.edit, project.sourceDuration) && q.discardUnwritten()) return;
    q.enqueue(project);
  };

  // Held back while an export runs, like every other change of the editor.
  const retrySave = () => {
    if (exporting()) return;
    if (queue.current) void queue.current.flush();
    else setRetry((n) => n + 1);
  };

  const prepareClose = async (): Promise<boolean> => {
    schedule();
    const q = queue.current;
    if (!q) return true;
    return q.flush();
  };

  // Before the video reloads: the edit is saved and still the one stored.
  const prepareReload = async (): Promise<boolean> => {
    if (exporting()) return false;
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
      fail("error", failure);
      return false;
    }
  };

  return { status, error, ready, schedule, retrySave, prepareClose, prepareReload, save: () => void queue.current?.flush() };
}

// Hands the viewer what it must await before closing or reloading the video, and whether an
// export holds the editor; withdrawn when the editor goes.
export function useClosePreparation(
  hand: (record: ClosePreparation | null) => void, busy: boolean, prepareClose: () => Promise<boolean>, prepareReload: () => Promise<boolean>,
): void {
  const latest = useRef({ prepareClose, prepareReload });
  latest.current = { prepareClose, prepareReload };
  useEffect(() => {
    hand({ busy, prepareClose: () => latest.current.prepareClose(), prepareReload: () => latest.current.prepareReload() });
  }, [busy]);
  useEffect(() => () => hand(null), []);
}
