// Exporting an edited copy of the video: one request at a time, its progress (of this request
// only), a cancel that the core may refuse, and the outcome to open.
import { useRef, useState } from "preact/hooks";
import { events, ipc } from "../../ipc";
import { errorText, type VideoEdit, type VideoPreset } from "./project";
import { EXPORT_CANCELLED, newRequestId, parseExportFailure, readProgress } from "./export";
import type { ExportView } from "./ExportControl";

export const IDLE_EXPORT: ExportView = {
  exporting: false,
  cancelling: false,
  cancelled: false,
  cancelFailed: false,
  progress: null,
  outcome: null,
  error: null,
};

interface ExportRun {
  requestId: string | null;
  sent: boolean;
  cancelRequested: boolean;
  cancelling: boolean;
  phase: string;
}

const NO_RUN: ExportRun = { requestId: null, sent: false, cancelRequested: false, cancelling: false, phase: "" };

export interface VideoExportInput {
  id: string;
  // The editor's latest state; `exporting` is set here for the run's length.
  live: { current: { exporting: boolean; edit: VideoEdit; preset: VideoPreset } };
  // Whether an export may start now.
  allowed: () => boolean;
  // Before the export: the edit is saved and the player stops.
  prepare: () => void;
}

export function useVideoExport({ id, live, allowed, prepare }: VideoExportInput) {
  const [view, setView] = useState<ExportView>(IDLE_EXPORT);
  const run = useRef<ExportRun>({ ...NO_RUN });

  const finish = (patch: Partial<ExportView>) => {
    run.current = { ...NO_RUN };
    setView((v) => ({ ...v, ...patch, exporting: false, cancelling: false, progress: null }));
  };

  const start = async () => {
    if (live.current.exporting || !allowed()) return;
    const requestId = newRequestId();
    run.current = { requestId, sent: false, cancelRequested: false, cancelling: false, phase: "preparing" };
    live.current.exporting = true;
    prepare();
    setView({ ...IDLE_EXPORT, exporting: true, progress: { requestId, phase: "preparing", progress: null } });
    let stage = "progress";
    let unlisten: (() => void) | null = null;
    try {
      unlisten = await events.videoExportProgress((payload) => {
        const progress = readProgress(payload, run.current.requestId);
        if (!progress || progress.requestId !== requestId) return;
        run.current.phase = progress.phase;
        setView((v) => (v.exporting ? { ...v, progress } : v));
      });
      await new Promise((done) => setTimeout(done, 0));
      if (run.current.cancelRequested) return finish({ cancelled: true });
      stage = "annotations";
      const annotations: unknown[] = [];
      if (run.current.cancelRequested) return finish({ cancelled: true });
      stage = "render";
      run.current.sent = true;
      const project = live.current;
      const outcome = await ipc.exportVideoCopy(id, project.edit.segments, [], annotations, project.preset, requestId);
      finish({ outcome: String(outcome) });
    } catch (failure) {
      const text = errorText(failure);
      if (text === EXPORT_CANCELLED) finish({ cancelled: true });
      else finish({ error: stage === "render" ? parseExportFailure(text) : { stage, code: "unavailable" } });
    } finally {
      unlisten?.();
      live.current.exporting = false;
    }
  };

  const cancel = async () => {
    const current = run.current;
    if (!current.requestId || current.cancelling || current.phase === "saving") return;
    const requestId = current.requestId;
    current.cancelRequested = true;
    current.cancelling = true;
    setView((v) => ({ ...v, cancelling: true, cancelFailed: false }));
    if (!current.sent) return;
    let accepted = false;
    try {
      accepted = (await ipc.cancelVideoExport(requestId)) === true;
    } catch {
      accepted = false;
    }
    if (accepted || run.current.requestId !== requestId) return;
    run.current.cancelRequested = false;
    run.current.cancelling = false;
    setView((v) => ({ ...v, cancelling: false, cancelFailed: true }));
  };

  const openOutcome = async () => {
    const outcome = view.outcome;
    if (!outcome) return;
    setView((v) => ({ ...v, error: null }));
    try {
      await ipc.openAsset(outcome);
    } catch {
      setView((v) => ({ ...v, error: { stage: "open", code: "unavailable" } }));
    }
  };

  return {
    view,
    start,
    cancel,
    openOutcome,
    // A change of the edit leaves the last outcome behind; a change of the preset only its file.
    clearOutcome: () => setView((v) => (v.exporting ? v : { ...v, outcome: null, error: null, cancelled: false })),
    clearFile: () => setView((v) => ({ ...v, outcome: null })),
  };
}
