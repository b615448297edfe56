// The video editor's project as the page holds it: its records, the rules for a valid, trivial or
// unsupported edit, and the queue that saves it to the core a moment after the last change.

export type VideoPreset = "original" | "share" | "small";

export interface ProjectSegment {
  start: number;
  end: number;
  speed?: number;
}

export interface VideoEdit {
  segments: ProjectSegment[];
  // Carried as stored: this editor never creates or changes them.
  effects: unknown[];
  annotations: unknown[];
  stickers: unknown[];
}

export interface VideoProject {
  schemaVersion: 1;
  sourceSize: { width: number; height: number };
  sourceDuration: number;
  edit: VideoEdit;
  preset: VideoPreset;
  playhead: number;
}

export interface VideoProjectAnswer {
  state: "none" | "valid" | "invalid";
  revision: string;
  project: VideoProject | null;
  reason?: "sourceChanged" | "invalidDocument";
}

export interface VideoCapabilities {
  videoEditing: boolean;
  videoSpeedEditing: boolean;
  videoEffectsEditing: boolean;
  videoAnnotationsEditing: boolean;
  videoExportPresets: boolean;
}

export const NO_VIDEO_CAPABILITIES: Readonly<VideoCapabilities> = {
  videoEditing: false,
  videoSpeedEditing: false,
  videoEffectsEditing: false,
  videoAnnotationsEditing: false,
  videoExportPresets: false,
};

// Only a literal true turns a flag on, and every other flag needs editing itself.
export function videoCapabilitiesFrom(answer: unknown): VideoCapabilities {
  const flags = (answer ?? {}) as Record<string, unknown>;
  const editing = flags.videoEditing === true;
  const with_ = (name: string) => editing && flags[name] === true;
  return {
    videoEditing: editing,
    videoSpeedEditing: with_("videoSpeedEditing"),
    videoEffectsEditing: with_("videoEffectsEditing"),
    videoAnnotationsEditing: with_("videoAnnotationsEditing"),
    videoExportPresets: with_("videoExportPresets"),
  };
}

export const MAX_SEGMENTS = 128;

export const segmentSpeed = (segment: ProjectSegment): number => segment.speed ?? 1;

export function fullEdit(duration: number): VideoEdit {
  return { segments: duration > 0 ? [{ start: 0, end: duration }] : [], effects: [], annotations: [], stickers: [] };
}

// What playing and exporting need: 1…128 segments inside the video, none overlapping in source
// time whatever their order in the edit.
export function isValidEdit(edit: VideoEdit, duration: number): boolean {
  const segments = edit.segments;
  if (segments.length < 1 || segments.length > MAX_SEGMENTS) return false;
  for (const s of segments) {
    const speed = segmentSpeed(s);
    if (!Number.isFinite(s.start) || !Number.isFinite(s.end) || s.start < 0 || s.end <= s.start || s.end > duration) return false;
    if (!Number.isFinite(speed) || speed < 0.25 || speed > 4) return false;
  }
  const sorted = [...segments].sort((a, b) => a.start - b.start);
  for (let i = 1; i < sorted.length; i++) if (sorted[i].start < sorted[i - 1].end) return false;
  return true;
}

export function isTrivialEdit(edit: VideoEdit, duration: number): boolean {
  if (duration === 0) return true;
  if (edit.effects.length > 0 || edit.annotations.length > 0 || edit.stickers.length > 0) return false;
  if (edit.segments.length !== 1) return false;
  const only = edit.segments[0];
  return only.start === 0 && Math.abs(only.end - duration) <= 0.001 && segmentSpeed(only) === 1;
}

export type UnsupportedFeature = "editing" | "speed" | "effects" | "annotations" | "stickers" | "presets";

export function unsupportedFeatures(edit: VideoEdit, preset: VideoPreset, caps: VideoCapabilities): UnsupportedFeature[] {
  if (!caps.videoEditing) return ["editing"];
  const out: UnsupportedFeature[] = [];
  if (!caps.videoSpeedEditing && edit.segments.some((s) => segmentSpeed(s) !== 1)) out.push("speed");
  if (!caps.videoEffectsEditing && edit.effects.length > 0) out.push("effects");
  if (!caps.videoAnnotationsEditing && edit.annotations.length > 0) out.push("annotations");
  if (!caps.videoAnnotationsEditing && edit.stickers.length > 0) out.push("stickers");
  if (!caps.videoExportPresets && preset !== "original") out.push("presets");
  return out;
}

// Deep comparison of JSON-like values: same keys, same values.
export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((value, i) => sameValue(value, other[i]));
  }
  const ka = Object.keys(a as object);
  const kb = Object.keys(b as object);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && sameValue((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

export const errorText = (error: unknown): string => (typeof error === "string" ? error : error instanceof Error ? error.message : String(error));

export type ProjectStatus = "loading" | "idle" | "blocked" | "waiting" | "saving" | "saved" | "error";

export interface SaveQueueState {
  status: ProjectStatus;
  error: string | null;
  dirty: boolean;
  revision: string;
}

export interface SaveQueueOptions {
  save: (revision: string, project: VideoProject) => Promise<unknown>;
  onStatus?: (status: ProjectStatus, error: string | null) => void;
  delayMs?: number;
}

export const SAVE_DELAY_MS = 600;

// One per loaded project: the wanted project is written 600 ms after the last change, one call at
// a time; changes made during a save go out in the writer's next round.
export class ProjectSaveQueue {
  private revision: string;
  private wanted: VideoProject | null;
  private written: VideoProject | null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private inFlight: Promise<boolean> | null = null;
  private disposed = false;
  private writtenOnce: boolean;
  private status: ProjectStatus;
  private error: string | null = null;
  private readonly options: SaveQueueOptions;

  constructor(revision: string, project: VideoProject | null, options: SaveQueueOptions) {
    this.revision = revision;
    this.wanted = project;
    this.written = project;
    this.writtenOnce = project !== null;
    this.status = project ? "saved" : "idle";
    this.options = options;
  }

  getState(): SaveQueueState {
    return { status: this.status, error: this.error, dirty: this.dirty(), revision: this.revision };
  }

  enqueue(project: VideoProject): void {
    if (this.disposed || (this.wanted !== null && sameValue(project, this.wanted))) return;
    this.wanted = project;
    this.stopTimer();
    if (this.written !== null && sameValue(project, this.written)) {
      if (!this.inFlight) this.setStatus(this.writtenOnce ? "saved" : "idle", null);
      return;
    }
    if (!this.inFlight) {
      this.setStatus("waiting", null);
      this.startTimer();
    }
  }

  async flush(): Promise<boolean> {
    this.stopTimer();
    let ok = await this.write();
    while (ok && !this.disposed && this.dirty()) ok = await this.write();
    return ok;
  }

  discardUnwritten(): boolean {
    if (this.writtenOnce || this.inFlight) return false;
    this.stopTimer();
    this.wanted = null;
    this.setStatus("idle", null);
    return true;
  }

  dispose(): void {
    this.disposed = true;
    this.stopTimer();
  }

  private dirty(): boolean {
    return this.wanted !== null && !(this.written !== null && sameValue(this.wanted, this.written));
  }

  private write(): Promise<boolean> {
    if (this.disposed) return Promise.resolve(false);
    if (this.inFlight) return this.inFlight;
    this.stopTimer();
    const run = (async () => {
      try {
        while (!this.disposed && this.dirty()) {
          const project = this.wanted as VideoProject;
          this.setStatus("saving", null);
          const answer = (await this.options.save(this.revision, project)) as Partial<VideoProjectAnswer> | null;
          if (!answer || answer.state !== "valid" || typeof answer.revision !== "string") throw "VIDEO_PROJECT_INVALID_RESPONSE";
          if (this.disposed) return false;
          this.revision = answer.revision;
          this.written = project;
          this.writtenOnce = true;
        }
        if (this.disposed) return false;
        this.setStatus(this.writtenOnce ? "saved" : "idle", null);
        return true;
      } catch (error) {
        this.setStatus("error", errorText(error));
        return false;
      }
    })();
    this.inFlight = run;
    void run.then(() => {
      this.inFlight = null;
      if (!this.disposed && this.dirty() && this.status !== "error") {
        this.setStatus("waiting", null);
        this.startTimer();
      }
    });
    return run;
  }

  private startTimer(): void {
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.write();
    }, this.options.delayMs ?? SAVE_DELAY_MS);
  }

  private stopTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private setStatus(status: ProjectStatus, error: string | null): void {
    if (this.disposed) return;
    this.status = status;
    this.error = error;
    this.options.onStatus?.(status, error);
  }
}
