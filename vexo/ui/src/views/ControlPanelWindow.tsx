// The recording control panel: Pause/Resume, the elapsed time and Stop in a small bar that
// measures itself and asks the core to size and place its window beside the recorded region.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { events, ipc } from "../ipc";
import { translate } from "../i18n";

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

export default function ControlPanelWindow() {
  const session = new URLSearchParams(location.search).get("session") ?? "";
  const [state, setState] = useState<PanelState | null>(null);
  const [ready, setReady] = useState(false);
  const [marks, setMarks] = useState(0);
  const bar = useRef<HTMLDivElement>(null);
  const layout = useRef<{ maxWidth: number | null; lastKey: string; running: boolean; again: boolean }>({
    maxWidth: null,
    lastKey: "",
    running: false,
    again: false,
  });

  useEffect(() => {
    let eventSeen = false;
    const stop = events.recordingState((payload) => {
      eventSeen = true;
      const next = readState(payload);
      if (next) setState(next);
    });
    ipc.getRecordingState().then(
      (payload) => {
        if (!eventSeen) setState(readState(payload));
      },
      () => {},
    );
    return () => void stop.then((unlisten) => unlisten());
  }, []);

  // The bar's natural size under the compaction marks that fit the core's maximum width.
  const measure = (): { width: number; height: number } => {
    const el = bar.current!;
    el.style.maxWidth = "";
    const max = layout.current.maxWidth;
    let level = 0;
    el.dataset.compaction = "";
    if (max !== null) {
      while (level < COMPACTION.length && el.getBoundingClientRect().width > max) {
        level += 1;
        el.dataset.compaction = COMPACTION.slice(0, level).join(" ");
      }
      el.style.maxWidth = `${max}px`;
    }
    setMarks(level);
    const rect = el.getBoundingClientRect();
    return { width: Math.ceil(rect.width), height: Math.ceil(rect.height) };
  };

  const place = async (force: boolean): Promise<void> => {
    const l = layout.current;
    if (l.running) {
      l.again = true;
      return;
    }
    l.running = true;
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
        preservePosition: false,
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
      l.running = false;
      if (l.again) {
        l.again = false;
        void place(true);
      }
    }
  };

  useLayoutEffect(() => {
    const timer = { id: 0 };
    const request = () => {
      clearTimeout(timer.id);
      timer.id = window.setTimeout(() => void place(false), 24);
    };
    request();
    void document.fonts?.ready.then(request);
    const observer = new ResizeObserver(request);
    if (bar.current) observer.observe(bar.current);
    window.addEventListener("resize", request);
    return () => {
      clearTimeout(timer.id);
      observer.disconnect();
      window.removeEventListener("resize", request);
    };
  }, []);

  const busy = !!state && (state.isStarting || state.isTransitioning || state.isFinalizing);
  const paused = !!state?.isPaused;
  const active = !!state && (state.isRecording || state.isPaused);
  const starting = !!state?.isStarting;
  const pauseName = translate(paused ? "Resume Recording" : "Pause Recording");
  const stopName = translate(starting ? "Cancel" : "Stop and Save Recording");
  const stopDisabled = !state || state.isTransitioning || state.isFinalizing || (!starting && !active);

  return (
    <div data-view="control-panel" class="vexo-controls" style={{ visibility: ready ? "visible" : "hidden" }}>
      <div
        ref={bar}
        class="vexo-controls__bar"
        data-compaction=""
        data-marks={marks}
        style={{ display: "inline-flex", alignItems: "center", gap: "6px", minWidth: "96px", height: "44px", margin: "4px", padding: "0 8px", boxSizing: "border-box" }}
      >
        <button
          type="button"
          class="vexo-controls__pause"
          aria-label={pauseName}
          aria-pressed={paused}
          title={busy ? translate("Preparing recording") : pauseName}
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
        <button
          type="button"
          class="vexo-controls__stop"
          aria-label={stopName}
          title={stopName}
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
