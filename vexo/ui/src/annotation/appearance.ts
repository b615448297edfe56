// The user's tool defaults: kept by the core, changed here, shared live between windows. Each
// window keeps its unsent keys on top of the last appearance the core announced.
import { useEffect, useRef, useState } from "preact/hooks";
import { type AnnotationAppearance, DEFAULT_APPEARANCE } from "./model";

export type AppearancePatch = Partial<AnnotationAppearance>;

export class AppearanceStore {
  current: AnnotationAppearance;
  saved: AnnotationAppearance;
  pending: AppearancePatch = {};
  inFlight: AppearancePatch = {};
  events = 0;
  saveEvents = 0;
  private listener: ((appearance: AnnotationAppearance) => void) | null;

  constructor(initial: AnnotationAppearance = DEFAULT_APPEARANCE, listener: ((appearance: AnnotationAppearance) => void) | null = null) {
    this.saved = { ...initial };
    this.current = { ...initial };
    this.listener = listener;
  }

  get hasPending(): boolean {
    return Object.keys(this.pending).length > 0;
  }
  get saving(): boolean {
    return Object.keys(this.inFlight).length > 0;
  }

  update(patch: AppearancePatch, base: AnnotationAppearance = this.current): void {
    for (const [key, value] of Object.entries(patch) as Array<[keyof AnnotationAppearance, unknown]>) {
      if (value !== undefined && base[key] !== value) (this.pending as Record<string, unknown>)[key] = value;
    }
    this.publish();
  }

  receive(appearance: AnnotationAppearance): void {
    this.saved = { ...appearance };
    this.events += 1;
    this.publish();
  }

  beginSave(): AppearancePatch | null {
    if (this.saving || !this.hasPending) return null;
    this.inFlight = this.pending;
    this.pending = {};
    this.saveEvents = this.events;
    return { ...this.inFlight };
  }

  finishSave(result: AnnotationAppearance): void {
    if (this.events === this.saveEvents) this.saved = { ...result };
    this.inFlight = {};
    this.publish();
  }

  failSave(): void {
    this.pending = { ...this.inFlight, ...this.pending };
    this.inFlight = {};
    this.publish();
  }

  private publish(): void {
    this.current = { ...this.saved, ...this.inFlight, ...this.pending };
    this.listener?.(this.current);
  }
}

export const SAVE_DELAY_MS = 180;
// A gesture (a slider drag) saves once, at its end; this bounds the wait for an end that never comes.
export const GESTURE_SAVE_DELAY_MS = 2000;

export interface AppearanceBridge {
  get(): Promise<unknown>;
  set(patch: AppearancePatch): Promise<unknown>;
  listen(handler: (payload: unknown) => void): (() => void) | Promise<() => void>;
}

const shown = (appearance: AnnotationAppearance): AnnotationAppearance => ({ ...appearance, watermarkMode: "tiled" });

// Keeps only the known keys of an answer, over the defaults.
export function readAppearance(value: unknown): AnnotationAppearance | null {
  if (typeof value !== "object" || value === null) return null;
  const out: Record<string, unknown> = { ...DEFAULT_APPEARANCE };
  for (const key of Object.keys(DEFAULT_APPEARANCE)) {
    const v = (value as Record<string, unknown>)[key];
    if (typeof v === typeof (DEFAULT_APPEARANCE as unknown as Record<string, unknown>)[key]) out[key] = v;
  }
  return out as unknown as AnnotationAppearance;
}

// The appearance, its setter (`live` for a change in the middle of a gesture, saved only when the
// gesture ends), and the end of a gesture.
export function useAnnotationAppearance(
  bridge: AppearanceBridge,
): [AnnotationAppearance, (patch: AppearancePatch, live?: boolean) => void, () => void] {
  const [appearance, setShown] = useState<AnnotationAppearance>(() => shown(DEFAULT_APPEARANCE));
  const store = useRef<AppearanceStore | null>(null);
  if (!store.current) store.current = new AppearanceStore(DEFAULT_APPEARANCE, (current) => setShown(shown(current)));
  const ready = useRef(false);
  const alive = useRef(true);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // After a failed save the keys wait for the next change instead of retrying at once.
  const failed = useRef(false);
  const gesture = useRef(false);
  const bridgeRef = useRef(bridge);
  bridgeRef.current = bridge;

  const save = () => {
    const s = store.current!;
    const patch = s.beginSave();
    if (!patch) return;
    bridgeRef.current.set(patch).then(
      (answer) => {
        const result = readAppearance(answer);
        if (result) s.finishSave(result);
        else s.failSave();
        if (!alive.current && s.hasPending) save();
      },
      () => {
        failed.current = true;
        s.failSave();
      },
    );
  };

  useEffect(() => {
    alive.current = true;
    const s = store.current!;
    const subscription = Promise.resolve(bridgeRef.current.listen((payload) => {
      const value = readAppearance(payload);
      if (value && alive.current) s.receive(value);
    }));
    const eventsBefore = s.events;
    bridgeRef.current.get().then(
      (answer) => {
        const value = readAppearance(answer);
        if (alive.current && value && s.events === eventsBefore) s.receive(value);
      },
      () => {},
    ).finally(() => {
      if (alive.current) {
        ready.current = true;
        setShown(shown(s.current));
      }
    });
    return () => {
      alive.current = false;
      subscription.then((unlisten) => unlisten(), () => {});
      if (timer.current) clearTimeout(timer.current);
      if (ready.current && s.hasPending) save();
    };
  }, []);

  useEffect(() => {
    const s = store.current!;
    if (!ready.current || !s.hasPending || s.saving || failed.current) return;
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      gesture.current = false;
      save();
    }, gesture.current ? GESTURE_SAVE_DELAY_MS : SAVE_DELAY_MS);
  }, [appearance]);

  const set = (patch: AppearancePatch, live = false) => {
    failed.current = false;
    gesture.current = live;
    store.current!.update({ ...patch, watermarkMode: "tiled" }, shown(store.current!.current));
  };
  const finish = () => {
    if (!gesture.current) return;
    gesture.current = false;
    const s = store.current!;
    if (!ready.current || !s.hasPending || s.saving || failed.current) return;
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    save();
  };
  return [appearance, set, finish];
}
