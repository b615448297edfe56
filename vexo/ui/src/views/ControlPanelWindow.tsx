// The recording control panel: Pause/Resume, the elapsed time and Stop in a small bar that
// measures itself and asks the core to size and place its window beside the recorded region. The
// user may drag it anywhere; from then on the core keeps the window where it was put.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { currentWindow, events, ipc } from "../ipc";
import { translate } from "../i18n";
import { pageLanguage } from "../language";
import { watchDisplayScale } from "../components/display-scale";
import "./ControlPanelWindow.css";
import { draggedPosition, keyHint, movedEnough, readShortcutEntries, type Point, type ShortcutEntryView } from "./control-panel";
import { watchDrawnRegion } from "../drawn-region";
import { listen } from "../components/listen";

interface PanelState {
  isStarting: boolean;
  isRecording: boolean;
  isPaused: boolean;
  isTransitioning: boolean;
  isFinalizing: boolean;
  elapsedLabel: string;
}

function readState(payload: unknown): PanelState | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  const flag = (key: string) => p[key] === true;
  return {
    isStarting: flag("isStarting"),
    isRecording: flag("isRecording"),
    isPaused: flag("isPaused"),
    isTransitioning: flag("isTransitioning"),
    isFinalizing: flag("isFinalizing"),
    elapsedLabel: typeof p.elapsedLabel === "string" ? p.elapsedLabel : "00:00",
  };
}

const COMPACTION = ["compact", "narrow", "minimal"] as const;

// Subscribes first, then fetches; the fetched value applies only when no event came before it.
function followEventThenFetch<T>(
  listen: (handler: (payload: unknown) => void) => Promise<() => void>,
  fetch: () => Promise<unknown>,
  read: (payload: unknown) => T | null,
  apply: (value: T) => void,
): Promise<() => void> {
  let eventSeen = false;
  const stop = listen((payload) => {
    eventSeen = true;
    const value = read(payload);
    if (value !== null) apply(value);
  });
  fetch().then(
    (payload) => {
      const value = read(payload);
      if (!eventSeen && value !== null) apply(value);
    },
    () => {},
  );
  return stop;
}

interface Drag {
  pointer: number;
  start: Point;
  base: Promise<{ position: Point; scale: number } | null>;
  moved: boolean;
  pending: Point | null;
  applying: boolean;
  released: boolean;
}

export default function ControlPanelWindow() {
  const session = new URLSearchParams(location.search).get("session") ?? "";
  const [state, setState] = useState<PanelState | null>(null);
  const [shortcuts, setShortcuts] = useState<ShortcutEntryView[] | null>(null);
  const [ready, setReady] = useState(false);
  const [marks, setMarks] = useState(0);
  const bar = useRef<HTMLDivElement>(null);
  const layout = useRef<{
    maxWidth: number | null; lastKey: string; running: Promise<void> | null; again: boolean; moved: boolean;
    drag: Drag | null; request: (force: boolean) => void;
  }>({
    maxWidth: null,
    lastKey: "",
    running: null,
    again: false,
    moved: false,
    drag: null,
    request: () => {},
  });

  useEffect(() => watchDrawnRegion(), []);
  useEffect(() => {
    const stops = [
      followEventThenFetch(events.recordingState, ipc.getRecordingState, readState, setState),
      followEventThenFetch(events.shortcutSettingsChanged, ipc.getShortcutSettings, readShortcutEntries, setShortcuts),
    ];
    return () => stops.forEach((stop) => void stop.then((unlisten) => unlisten()).catch(() => {}));
  }, []);

  // The bar's natural size under the compaction marks that fit the core's maximum width.
  const measure = (): { width: number; height: number } => {
    const el = bar.current!;
    // Its own width, not the window's: laid out in the current window, a grown bar would be held
    // to the old size and the window would never follow its content.
    el.style.width = "max-content";
    el.style.maxWidth = "";
    // The window holds the bar and its margins: sized to the bar alone, it would cut the margin
    // off the far edges.
    const style = getComputedStyle(el);
    const marginX = (parseFloat(style.marginLeft) || 0) + (parseFloat(style.marginRight) || 0);
    const marginY = (parseFloat(style.marginTop) || 0) + (parseFloat(style.marginBottom) || 0);
    const max = layout.current.maxWidth;
    let level = 0;
    el.dataset.compaction = "";
    if (max !== null) {
      while (level < COMPACTION.length && el.getBoundingClientRect().width + marginX > max) {
        level += 1;
        el.dataset.compaction = COMPACTION.slice(0, level).join(" ");
      }
      el.style.maxWidth = `${Math.max(max - marginX, 0)}px`;
    }
    setMarks(level);
    const rect = el.getBoundingClientRect();
    return { width: Math.ceil(rect.width + marginX), height: Math.ceil(rect.height + marginY) };
  };

  const place = async (force: boolean): Promise<void> => {
    const l = layout.current;
    if (l.drag) return;  // the drag's end asks again
    if (l.running) {
      l.again = true;
      return;
    }
    let done = () => {};
    l.running = new Promise<void>((resolve) => (done = resolve));
    try {
      const { width, height } = measure();
      if (width === 0 || height === 0) return;
      const ratio = Number.isFinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
      const key = `${width}×${height}@${ratio}`;
      if (!force && key === l.lastKey) return;
      l.lastKey = key;
      const answer = await ipc.positionRecordingControls({
        sessionId: session,
        width,
        height,
        contentScale: ratio,
        preservePosition: l.moved,
      });
      const max = answer?.maxWidth;
      if (typeof max === "number" && Number.isFinite(max) && max > 0 && max !== l.maxWidth) {
        l.maxWidth = max;
        l.again = true;
      }
      setReady(true);
    } catch {
      // The core reports its own failures; the panel stays where it is.
    } finally {
      l.running = null;
      done();
      if (l.again) {
        l.again = false;
        void place(true);
      }
    }
  };

  useLayoutEffect(() => {
    const timer = { id: 0, force: false };
    const request = (force = false) => {
      clearTimeout(timer.id);
      timer.force ||= force;
      timer.id = window.setTimeout(() => {
        const forced = timer.force;
        timer.force = false;
        void place(forced);
      }, 24);
    };
    layout.current.request = request;
    const onResize = () => request();
    request();
    void document.fonts?.ready.then(() => request());
    const observer = new ResizeObserver(onResize);
    if (bar.current) observer.observe(bar.current);
    const stopResize = listen(window, { resize: onResize });
    const stopLanguage = pageLanguage.subscribe(() => request(true));
    // A new display scale cancels a drag and measures again.
    const stopScale = watchDisplayScale(() => {
      const drag = layout.current.drag;
      if (drag) {
        layout.current.drag = null;
        drag.pending = null;
      }
      request(true);
    });
    return () => {
      clearTimeout(timer.id);
      observer.disconnect();
      stopResize();
      stopLanguage();
      stopScale();
    };
  }, []);

  // Dragging: pending points are applied one at a time, only the newest of those that arrived.
  const applyPending = async (drag: Drag) => {
    if (drag.applying) return;
    drag.applying = true;
    try {
      const base = await drag.base;
      while (base && drag.pending && layout.current.drag === drag) {
        const point = drag.pending;
        drag.pending = null;
        const to = draggedPosition(base.position, drag.start, point, base.scale);
        await currentWindow.setPosition(to.x / base.scale, to.y / base.scale).catch(() => {});
      }
    } finally {
      drag.applying = false;
    }
    if (drag.released) finishDrag(drag);
  };
  const finishDrag = (drag: Drag) => {
    if (layout.current.drag !== drag || drag.applying) return;
    layout.current.drag = null;
    if (drag.moved) layout.current.moved = true;
    layout.current.request(true);
  };
  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0 || (event.target instanceof Element && event.target.closest("button"))) return;
    try {
      (event.currentTarget as Element).setPointerCapture(event.pointerId);
    } catch {
      // a synthetic pointer cannot be captured
    }
    const l = layout.current;
    if (l.drag) l.drag.pending = null;
    // The window's place is read once any running placement has moved it.
    const base = (l.running ?? Promise.resolve()).then(async () => {
      const [position, scale] = await Promise.all([currentWindow.outerPosition(), currentWindow.scaleFactor()]);
      const s = Number.isFinite(scale) && scale > 0 ? scale : 1;
      return { position: { x: position.x * s, y: position.y * s }, scale: s };
    }).catch(() => null);
    l.drag = { pointer: event.pointerId, start: { x: event.screenX, y: event.screenY }, base, moved: false, pending: null, applying: false, released: false };
  };
  const onPointerMove = (event: PointerEvent) => {
    const drag = layout.current.drag;
    if (!drag || drag.pointer !== event.pointerId || drag.released) return;
    const point = { x: event.screenX, y: event.screenY };
    if (!drag.moved && !movedEnough(drag.start, point)) return;
    drag.moved = true;
    drag.pending = point;
    void applyPending(drag);
  };
  const onPointerUp = (event: PointerEvent) => {
    const drag = layout.current.drag;
    if (!drag || drag.pointer !== event.pointerId) return;
    drag.released = true;
    if (drag.moved) {
      drag.pending = { x: event.screenX, y: event.screenY };
      void applyPending(drag);
    } else {
      finishDrag(drag);
    }
  };
  const onPointerCancel = (event: PointerEvent) => {
    const drag = layout.current.drag;
    // Releasing the button also releases the capture: that drag ends through its pointer-up.
    if (!drag || drag.pointer !== event.pointerId || drag.released) return;
    drag.pending = null;
    drag.released = true;
    finishDrag(drag);
  };

  const busy = !!state && (state.isStarting || state.isTransitioning || state.isFinalizing);
  const paused = !!state?.isPaused;
  const active = !!state && (state.isRecording || state.isPaused);
  const starting = !!state?.isStarting;
  const pauseName = translate(paused ? "Resume Recording" : "Pause Recording");
  const stopName = translate(starting ? "Cancel" : "Stop and Save Recording");
  const stopDisabled = !state || state.isTransitioning || state.isFinalizing || (!starting && !active);
  const hints = !busy && active;
  const pauseHint = hints ? keyHint(shortcuts, "recordingPauseResume") : "";
  const stopHint = hints ? keyHint(shortcuts, "recordingStop") : "";

  return (
    <div data-view="control-panel" class="vexo-controls" style={{ visibility: ready ? "visible" : "hidden" }}>
      <div
        ref={bar}
        class="vexo-controls__bar"
        data-drawn
        data-compaction=""
        data-marks={marks}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerCancel}
        onLostPointerCapture={onPointerCancel}
        style={{ display: "inline-flex", alignItems: "center", gap: "6px", minWidth: "96px", height: "44px", margin: "4px", padding: "0 8px", boxSizing: "border-box" }}
      >
        {marks < 2 && <span class="vexo-controls__grip" aria-hidden="true">⋮⋮</span>}
        <button
          type="button"
          class="vexo-controls__pause"
          aria-label={pauseName}
          aria-pressed={paused}
          title={busy ? translate("Preparing recording") : pauseName + pauseHint}
          disabled={busy || !active}
          data-icon={paused ? "play.fill" : "pause.fill"}
          data-busy={busy ? "" : undefined}
          onClick={() => void (paused ? ipc.resumeRecording() : ipc.pauseRecording()).catch(() => {})}
        >
          {paused ? "▶" : "❚❚"}
        </button>
        {marks < 3 && (
          <span class="vexo-controls__time" title={paused ? translate("Paused") : undefined} data-paused={paused ? "" : undefined}>
            {state?.elapsedLabel ?? "00:00"}
          </span>
        )}
        {marks < 2 && <span class="vexo-controls__divider" aria-hidden="true" />}
        <button
          type="button"
          class="vexo-controls__stop"
          aria-label={stopName}
          title={stopName + stopHint}
          disabled={stopDisabled}
          data-icon="stop.fill"
          onClick={() => void ipc.stopRecording().catch(() => {})}
        >
          {marks < 1 && <span>{translate(starting ? "Cancel" : "Stop Recording")}</span>}
        </button>
      </div>
    </div>
  );
}
