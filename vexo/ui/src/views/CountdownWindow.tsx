// The countdown window's view: a 3-2-1 ring before a recording starts. When the count ends it
// asks the core to begin; Escape or a click on the ring cancels the recording flow, once.
import { useEffect, useRef, useState } from "preact/hooks";
import { formatText, translate } from "../i18n";
import { ipc, listen as listenEvent } from "../ipc";
import { watchDrawnRegion } from "../drawn-region";
import "./CountdownWindow.css";
import { listen } from "../components/listen";

const kDurationMs = 3000;

export interface CountdownTick {
  value: number;
  remaining: number;
  done: boolean;
}

export function countdownTick(elapsedMs: number): CountdownTick {
  const elapsed = Math.max(0, elapsedMs);
  return {
    value: Math.max(1, 3 - Math.floor(elapsed / 1000)),
    remaining: Math.max(0, 1 - elapsed / kDurationMs),
    done: elapsed >= kDurationMs,
  };
}

type CountdownError = "start" | "cancel" | null;

const SESSION = /^[0-9a-f-]{36}$/;

export default function CountdownWindow() {
  const query = new URLSearchParams(window.location.search);
  // Made ahead of a Start, the window learns its session by the "countdown-session" event.
  const ahead = query.get("ahead") === "1";
  const sessionRef = useRef(query.get("session") ?? "");
  const [tick, setTick] = useState<CountdownTick>({ value: 3, remaining: 1, done: false });
  const [cancelling, setCancelling] = useState(false);
  const [error, setError] = useState<CountdownError>(null);
  const stopped = useRef(false);
  const cancelled = useRef(false);
  const cancelInFlight = useRef(false);
  const frame = useRef(0);
  const ringRef = useRef<HTMLButtonElement>(null);
  const reducedMotion = typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

  const stopClock = () => {
    stopped.current = true;
    cancelAnimationFrame(frame.current);
  };

  const cancel = async () => {
    if (cancelInFlight.current || (cancelled.current && !error)) return;
    cancelled.current = true;
    cancelInFlight.current = true;
    stopClock();
    setCancelling(true);
    setError(null);
    try {
      await ipc.cancelRecordingFlow(sessionRef.current);
    } catch {
      setCancelling(false);
      setError("cancel");
      cancelled.current = false;
    } finally {
      cancelInFlight.current = false;
    }
  };
  const cancelRef = useRef(cancel);
  cancelRef.current = cancel;

  useEffect(() => watchDrawnRegion(), []);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      void cancelRef.current();
    };
    const stopKeys = listen(window, { keydown: onKey });
    let start = 0;
    const run = (now: number) => {
      if (stopped.current) return;
      if (start === 0) start = now;
      const next = countdownTick(now - start);
      setTick(next);
      if (!next.done) {
        frame.current = requestAnimationFrame(run);
        return;
      }
      stopped.current = true;
      if (!cancelled.current) ipc.beginRecording(sessionRef.current).catch(() => setError("start"));
    };
    const present = (session: string) => {
      sessionRef.current = session;
      ipc
        .recordingCountdownReady(session)
        .then(() => {
          if (cancelled.current || stopped.current) return;
          ringRef.current?.focus({ preventScroll: true });
          // Two frames later the window is on screen, so the first number is seen for its full second.
          frame.current = requestAnimationFrame(() => {
            frame.current = requestAnimationFrame(run);
          });
        })
        .catch(() => setError("start"));
    };
    let stopListening: (() => void) | null = null;
    let mounted = true;
    if (ahead) {
      let given = false;
      listenEvent("countdown-session", (payload) => {
        const session = (payload as { session?: unknown } | null)?.session;
        if (given || typeof session !== "string" || !SESSION.test(session)) return;
        given = true;
        // The window's address names its session, as a countdown made at Start does.
        history.replaceState(null, "", `?window=countdown&session=${session}`);
        present(session);
      }).then(
        (unlisten) => {
          if (!mounted) return unlisten();
          stopListening = unlisten;
          ipc.countdownAheadReady().then(
            () => (document.documentElement.dataset.countdown = "listening"),
            () => {},
          );
        },
        () => {},
      );
    } else {
      present(sessionRef.current);
    }
    return () => {
      mounted = false;
      stopListening?.();
      stopKeys();
      stopClock();
    };
  }, []);

  const fraction = reducedMotion ? tick.value / 3 : tick.remaining;
  const circumference = 2 * Math.PI * 49;
  return (
    <div data-view="countdown" class="countdown">
      <button
        ref={ringRef}
        type="button"
        class={"countdown-ring" + (cancelling ? " cancelling" : "")}
        aria-label={translate("Cancel Countdown")}
        aria-keyshortcuts="Escape"
        disabled={cancelling}
        onClick={() => void cancel()}
      >
        <svg viewBox="0 0 112 112" aria-hidden="true">
          <circle cx="56" cy="56" r="51" class="countdown-disc" data-drawn="round" />
          <circle cx="56" cy="56" r="49" class="countdown-track" />
          <circle
            cx="56"
            cy="56"
            r="49"
            class="countdown-arc"
            stroke-dasharray={`${circumference * fraction} ${circumference}`}
            transform="rotate(-90 56 56)"
          />
          <text x="56" y="56" class="countdown-number" dominant-baseline="central" text-anchor="middle">
            {tick.value}
          </text>
        </svg>
      </button>
      <span class="countdown-announce" aria-live="polite">{formatText("Recording starts in %d", tick.value)}</span>
      {error && (
        <div class="countdown-error" role="alert" data-drawn>
          {translate(error === "start" ? "Could not start recording. Cancel and try again." : "Could not cancel recording. Try again.")}
        </div>
      )}
    </div>
  );
}
