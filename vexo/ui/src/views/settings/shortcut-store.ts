// The Shortcuts tab's state: the six entries as the core reports them, recording a new chord for
// one action (the core is told when recording mode starts and ends, in call order), confirming a
// chord that would also trigger while typing, and applying one change at a time. Pushed entry
// lists win over answers that were already on their way.
import { events, ipc, type Unlisten } from "../../ipc";
import { createStore } from "../library/store";
import {
  chordFrom,
  chordLabel,
  isModifierOnly,
  isPrintScreen,
  needsConfirmation,
  portalStatusFrom,
  type PortalOperation,
  type PortalStatus,
  type ShortcutActionId,
  type ShortcutEntry,
} from "./shortcut-model";
import { listen } from "../../components/listen";

export interface ShortcutState {
  entries: ShortcutEntry[] | null;
  loadFailed: boolean;
  recording: ShortcutActionId | null;
  saving: ShortcutActionId | null;
  error: { action: ShortcutActionId; message: string } | null;
  pending: { action: ShortcutActionId; chord: string; label: string } | null;
}

const INITIAL: ShortcutState = { entries: null, loadFailed: false, recording: null, saving: null, error: null, pending: null };

function entriesFrom(answer: unknown): ShortcutEntry[] {
  if (!Array.isArray(answer)) throw "unexpected shortcut settings";
  return answer as ShortcutEntry[];
}

// How long after the window's blur ended a recording the core's word that another program holds
// the chord is still taken as the reason.
const kHeldElsewhereWindowMs = 5000;

export function createShortcutStore() {
  const store = createStore<ShortcutState>(INITIAL);
  const { get } = store;
  let mounted = true;
  let editGeneration = 0;
  let settingsGeneration = 0;
  let printScreenHandled = false;
  let changing = false;
  // The action whose recording the window's blur ended, and when: another program's grab of the
  // chord pressed blurs the window before the core can say so.
  let blurred: { action: ShortcutActionId; at: number } | null = null;
  let editingChain: Promise<unknown> = Promise.resolve();
  const unlisteners: Array<Promise<Unlisten | null>> = [];
  const set = (patch: Partial<ShortcutState>) => mounted && store.set(patch);

  // Every switch waits for the one before it, so the core sees them in the order they were made.
  function setEditing(editing: boolean): Promise<unknown> {
    const call = editingChain.then(() => ipc.setCaptureShortcutEditing(editing));
    editingChain = call.catch(() => undefined);
    return call;
  }

  function applyList(list: ShortcutEntry[], generation: number) {
    if (generation === settingsGeneration) set({ entries: list, loadFailed: false });
  }

  async function load(): Promise<void> {
    const generation = settingsGeneration;
    try {
      applyList(entriesFrom(await ipc.getShortcutSettings()), generation);
    } catch {
      if (generation === settingsGeneration) set({ loadFailed: true });
    }
  }

  function endRecording(): Promise<unknown> {
    editGeneration++;
    printScreenHandled = false;
    const { recording } = get();
    set(recording ? { recording: null, pending: null, error: null } : { recording: null, pending: null });
    return setEditing(false).catch(() => undefined);
  }

  async function apply(action: ShortcutActionId, run: () => Promise<unknown>): Promise<void> {
    if (changing || !mounted) return;
    changing = true;
    try {
      await endRecording();
      if (!mounted) return;
      const generation = settingsGeneration;
      set({ saving: action, error: null });
      try {
        applyList(entriesFrom(await run()), generation);
      } catch (failure) {
        set({ error: { action, message: String(failure) } });
        await load();
      }
    } finally {
      changing = false;
      set({ saving: null });
    }
  }

  function handleChord(action: ShortcutActionId, chord: string): void {
    const { recording, saving } = get();
    if (recording !== action || saving || changing) return;
    set({ error: null });
    if (needsConfirmation(chord)) {
      set({ pending: { action, chord, label: chordLabel(chord) } });
      return;
    }
    void apply(action, () => ipc.setActionShortcut(action, chord));
  }

  let subscriptionsReady: Promise<unknown> = Promise.resolve();

  const actions = {
    mount(): void {
      const recorded = events.shortcutRecorded((payload) => {
        const chord = (payload as { shortcut?: unknown } | null)?.shortcut;
        const { recording } = get();
        if (!recording || typeof chord !== "string") return;
        if (/(^|\+)printscreen$/i.test(chord)) printScreenHandled = true;
        handleChord(recording, chord);
      }).catch(() => null);
      const changed = events.shortcutSettingsChanged((payload) => {
        if (!Array.isArray(payload)) return;
        settingsGeneration++;
        set({ entries: payload as ShortcutEntry[], loadFailed: false });
      }).catch(() => null);
      const heldElsewhere = events.shortcutHeldElsewhere(() => {
        const recent = blurred && performance.now() - blurred.at < kHeldElsewhereWindowMs ? blurred.action : null;
        const action = get().recording ?? recent;
        blurred = null;
        if (!action || get().saving || changing) return;
        void endRecording();
        set({ error: { action, message: "This shortcut is in use by another app." } });
      }).catch(() => null);
      unlisteners.push(recorded, changed, heldElsewhere);
      subscriptionsReady = Promise.all([recorded, changed, heldElsewhere]);
      void setEditing(false).catch(() => undefined);
      void subscriptionsReady.then(() => (mounted ? load() : undefined));
    },

    load,

    async toggleRecording(action: ShortcutActionId, button: HTMLElement): Promise<void> {
      const { saving, recording } = get();
      if (saving || changing) return;
      if (recording === action) {
        await endRecording();
        return;
      }
      button.focus();
      const generation = ++editGeneration;
      set({ error: null, pending: null });
      await subscriptionsReady;
      try {
        await setEditing(true);
      } catch {
        if (generation === editGeneration) set({ error: { action, message: "Could not change the shortcut." } });
        return;
      }
      if (generation !== editGeneration || !mounted) return;
      if (document.activeElement !== button) {
        void endRecording();
        return;
      }
      set({ recording: action });
    },

    endRecording,

    // The window lost the keyboard: recording ends.
    blurred(): void {
      const { recording } = get();
      if (!recording) return;
      blurred = { action: recording, at: performance.now() };
      void endRecording();
    },

    keyDown(action: ShortcutActionId, e: KeyboardEvent): void {
      if (get().recording !== action) return;
      if (isPrintScreen(e)) printScreenHandled = true;
      if (e.repeat || e.isComposing || e.keyCode === 229 || e.key === "Process" || isModifierOnly(e)) return;
      if (e.key === "Tab" && !e.ctrlKey && !e.altKey && !e.metaKey) {
        if (!get().pending) void endRecording();
        return;
      }
      e.preventDefault();
      e.stopPropagation();
      if (e.key === "Escape" && !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey) {
        void endRecording();
        return;
      }
      const keyPart = isPrintScreen(e) ? "PrintScreen" : e.code;
      if (!keyPart || keyPart === "Unidentified") {
        set({ error: { action, message: "This key is not supported as a shortcut." } });
        return;
      }
      handleChord(action, chordFrom(e, keyPart));
    },

    keyUp(action: ShortcutActionId, e: KeyboardEvent): void {
      if (!isPrintScreen(e)) return;
      if (printScreenHandled) {
        printScreenHandled = false;
        return;
      }
      if (get().recording === action && !e.isComposing) handleChord(action, chordFrom(e, "PrintScreen"));
    },

    useThisKey(): void {
      const pending = get().pending;
      if (pending) void apply(pending.action, () => ipc.setActionShortcut(pending.action, pending.chord));
    },
    clear: (action: ShortcutActionId) => apply(action, () => ipc.setActionShortcut(action, null)),
    reset: (action: ShortcutActionId) => apply(action, () => ipc.resetActionShortcut(action)),
    retry: (action: ShortcutActionId) => apply(action, () => ipc.retryActionShortcut(action)),

    dispose(): void {
      if (get().recording) void endRecording();
      else editGeneration++;
      mounted = false;
      for (const unlisten of unlisteners) void unlisten.then((stop) => stop?.());
    },
  };

  return { get, subscribe: store.subscribe, actions };
}

export type ShortcutStore = ReturnType<typeof createShortcutStore>;

// --- The desktop portal panel -------------------------------------------------------------

export interface PortalPanelState {
  status: PortalStatus | null;
  running: PortalOperation | null;
  error: string | null;
  loadFailed: boolean;
}

export function createPortalStore() {
  const store = createStore<PortalPanelState>({ status: null, running: null, error: null, loadFailed: false });
  const { get } = store;
  let mounted = true;
  let highest = -1;
  const set = (patch: Partial<PortalPanelState>) => mounted && store.set(patch);
  let unlisten: Promise<Unlisten | null> = Promise.resolve(null);

  // Answers and events may arrive out of order: an older revision never replaces a newer one.
  function applyStatus(answer: unknown): void {
    const status = portalStatusFrom(answer);
    if (status.revision < highest) return;
    highest = status.revision;
    set({ status, loadFailed: false });
  }

  async function fetchStatus(first: boolean): Promise<void> {
    try {
      applyStatus(await ipc.getPortalShortcuts());
    } catch {
      if (first) set({ loadFailed: true });
      else set({ status: null });
    }
  }

  async function run(operation: PortalOperation): Promise<void> {
    if (get().running || !mounted) return;
    set({ running: operation, error: null });
    try {
      applyStatus(await ipc.updatePortalShortcuts(operation));
    } catch (failure) {
      set({ error: String(failure) });
      await fetchStatus(false);
    } finally {
      set({ running: null });
    }
  }

  const onFocus = () => void run("refresh");
  let stopFocus = () => {};

  return {
    get,
    subscribe: store.subscribe,
    actions: {
      mount(): void {
        unlisten = events.portalShortcutsChanged((payload) => {
          try {
            applyStatus(payload);
          } catch {
            // not a status: ignored
          }
        }).catch(() => null);
        void unlisten.then(() => (mounted ? fetchStatus(true) : undefined));
        stopFocus = listen(window, { focus: onFocus });
      },
      run,
      cancelSetup: () => ipc.cancelPortalShortcutSetup().catch(() => undefined),
      dispose(): void {
        if (get().running === "setup") void ipc.cancelPortalShortcutSetup().catch(() => undefined);
        mounted = false;
        stopFocus();
        void unlisten.then((stop) => stop?.());
      },
    },
  };
}

export type PortalStore = ReturnType<typeof createPortalStore>;
