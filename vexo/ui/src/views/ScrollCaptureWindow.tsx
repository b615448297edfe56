// The scrolling-capture control panel: polls its session's status, shows the stitched image as
// it grows (full form) or only a status line (compact form), and offers Cancel, Pin and Done.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { ScrollCaptureProps } from "../router";
import { currentWindow, invoke } from "../ipc";
import { translate } from "../i18n";
import { isComposing } from "../components/text-composition";
import Icon from "../components/VexoIcons";
import "./ScrollCaptureWindow.css";
import ScrollCapturePreview from "./ScrollCapturePreview";
import { watchDisplayScale } from "../components/display-scale";
import { watchDrawnRegion } from "../drawn-region";
import { draggedPosition, movedEnough, type Point } from "./control-panel";
import { finishErrorText, panelFlags, sameStatus, statusLine, type PanelAction, type ScrollStatus } from "./scroll-panel";

const POLL_MS = 180;
const FAILURES_BEFORE_ERROR = 3;

export default function ScrollCaptureWindow({ sessionId, compact }: ScrollCaptureProps) {
  const [status, setStatus] = useState<ScrollStatus | null>(null);
  const [pollFailed, setPollFailed] = useState(!sessionId);
  const [error, setError] = useState<string | null>(null);
  const [action, setAction] = useState<PanelAction>(null);
  const [finished, setFinished] = useState(false);
  const clearOnResume = useRef(false);
  const failures = useRef(0);
  const generation = useRef(0);
  const done = useRef(false);
  // The generation of the preview the panel holds: the core sends the picture only when it is newer.
  const heldPreview = useRef<number | null>(null);

  useEffect(() => watchDrawnRegion(), []);
  useEffect(() => {
    if (!sessionId) return;
    let timer = 0;
    let alive = true;
    const poll = async () => {
      try {
        const args = heldPreview.current === null ? { sessionId } : { sessionId, previewGeneration: heldPreview.current };
        const next = await invoke<ScrollStatus>("scroll_capture_status", args);
        if (!alive || done.current || next.sessionId !== sessionId) return;
        if (next.detailPreview && typeof next.previewGeneration === "number") heldPreview.current = next.previewGeneration;
        failures.current = 0;
        setPollFailed(false);
        setStatus((previous) => {
          const merged = { ...next, detailPreview: next.detailPreview ?? previous?.detailPreview ?? null };
          return previous && sameStatus(previous, merged) ? previous : merged;
        });
        if (clearOnResume.current && next.phase === "capturing") {
          clearOnResume.current = false;
          setError(null);
        }
      } catch {
        failures.current += 1;
        if (alive && failures.current >= FAILURES_BEFORE_ERROR) setPollFailed(true);
      } finally {
        if (alive && !done.current) timer = window.setTimeout(poll, POLL_MS);
      }
    };
    void poll();
    return () => {
      alive = false;
      window.clearTimeout(timer);
    };
  }, [sessionId]);

  const flags = panelFlags(status, action, finished);

  const finish = async (pin: boolean) => {
    if (action || finished || !sessionId) return;
    if (pin && (flags.partial || status?.canSavePartial)) return;
    const mine = ++generation.current;
    setAction(pin ? "pin" : "finish");
    setError(null);
    clearOnResume.current = false;
    try {
      await invoke("finish_scroll_capture", { sessionId, allowPartial: pin ? false : flags.partial, pinOnTop: pin });
      done.current = true;
      setFinished(true);
    } catch (failure) {
      if (done.current || mine !== generation.current) return;
      const text = finishErrorText(failure);
      clearOnResume.current = text === "Return to captured content to continue.";
      setError(text);
      setAction(null);
    }
  };

  const cancel = async () => {
    if (finished || action === "cancel" || status?.phase === "saving" || !sessionId) return;
    ++generation.current;
    setAction("cancel");
    setError(null);
    try {
      await invoke("cancel_scroll_capture", { sessionId });
      done.current = true;
      setFinished(true);
    } catch {
      setError("Could not cancel scrolling capture. Try again.");
      setAction(null);
    }
  };

  // The key handler reads the state of the last render, not of the last effect: an Escape pressed
  // as "Saving…" appears must not cancel.
  const onEscape = useRef(() => {});
  onEscape.current = () => {
    if (flags.canCancel) void cancel();
  };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.repeat || isComposing(event)) return;
      event.preventDefault();
      onEscape.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // Dragging the panel by its header or status line; the core answers where it actually went, and
  // that answer is the next drag's base. Without one the base is the window's outer position.
  type Drag = { id: number; start: Point; base: Promise<{ position: Point; scale: number } | null>; scales: number; moved: boolean; busy: boolean; released: boolean; pending: Point | null };
  const drag = useRef<Drag | null>(null);
  const placed = useRef<{ position: Point; scale: number } | null>(null);
  const scaleChanges = useRef(0);
  const sendMove = async () => {
    const d = drag.current;
    if (!d || d.busy || !d.pending) return;
    d.busy = true;
    const base = await d.base;
    if (drag.current !== d) return;
    if (!base) {
      drag.current = null;
      return;
    }
    while (d.pending && drag.current === d) {
      const to = draggedPosition(base.position, d.start, d.pending, base.scale);
      d.pending = null;
      try {
        const answer = await invoke<Point>("move_scroll_capture_panel", { sessionId, x: to.x, y: to.y });
        // A scale change meanwhile makes the answer's pixels stale.
        if (scaleChanges.current === d.scales) placed.current = { position: answer, scale: base.scale };
      } catch {
        if (drag.current === d) drag.current = null;
        return;
      }
    }
    d.busy = false;
    if (d.released && drag.current === d) drag.current = null;
  };
  // A new display scale cancels a drag and forgets where the core put the panel.
  useEffect(
    () =>
      watchDisplayScale(() => {
        scaleChanges.current += 1;
        drag.current = null;
        placed.current = null;
      }),
    [],
  );
  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0 || !event.isPrimary || (event.target as Element).closest("button")) return;
    drag.current = null;
    try {
      (event.currentTarget as Element).setPointerCapture(event.pointerId);
    } catch {
      return;
    }
    const stored = placed.current;
    const base = stored
      ? Promise.resolve(stored)
      : Promise.all([currentWindow.outerPosition(), currentWindow.scaleFactor()]).then(([position, scale]) =>
          Number.isFinite(scale) && scale > 0 ? { position: { x: Math.round(position.x * scale), y: Math.round(position.y * scale) }, scale } : null,
        ).catch(() => null);
    drag.current = { id: event.pointerId, start: { x: event.screenX, y: event.screenY }, base, scales: scaleChanges.current, moved: false, busy: false, released: false, pending: null };
  };
  const onPointerMove = (event: PointerEvent) => {
    const d = drag.current;
    if (!d || d.id !== event.pointerId || d.released) return;
    const point = { x: event.screenX, y: event.screenY };
    if (!d.moved && !movedEnough(d.start, point)) return;
    d.moved = true;
    d.pending = point;
    void sendMove();
  };
  // Pointer up applies the last point; a cancel, or a capture lost before the release, drops the drag.
  const endDrag = (event: PointerEvent) => {
    const d = drag.current;
    if (!d || d.id !== event.pointerId || d.released) return;
    if (event.type !== "pointerup") {
      drag.current = null;
      return;
    }
    onPointerMove(event);
    d.released = true;
    if (!d.busy) drag.current = null;
  };
  const handle = { onPointerDown, onPointerMove, onPointerUp: endDrag, onPointerCancel: endDrag, onLostPointerCapture: endDrag };

  const line = statusLine(status, error, pollFailed);
  const text = translate(line);
  const warn = !!error || pollFailed || status?.phase === "failed";
  // The compact panel has room for about three lines: a longer reason is set smaller until it is
  // shown whole, since the part that says what helps comes last.
  const statusBox = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = statusBox.current;
    if (!compact || !el) return;
    el.style.fontSize = el.style.lineHeight = "";
    for (let size = 8.5; size >= 7 && el.scrollHeight > el.clientHeight; size -= 0.5) {
      el.style.fontSize = `${size}px`;
      el.style.lineHeight = `${Math.ceil(size * 1.2)}px`;
    }
  }, [compact, text]);
  const doneLabel = flags.busy && action !== "pin" ? (action === "cancel" ? "Cancelling…" : "Saving…") : flags.partial ? "Save captured area" : "Done";
  const statusEl = (
    <div ref={statusBox} class={`vexo-scroll-panel__status${warn ? " vexo-scroll-panel__status--warn" : ""}`} role="status" aria-live="polite" title={text} {...(compact ? handle : {})}>
      {text}
    </div>
  );
  return (
    <div data-view="scroll-capture" data-drawn class={`vexo-scroll-panel vexo-dark${compact ? " vexo-scroll-panel--compact" : ""}`} aria-label={translate("Scrolling Screenshot")}>
      {!compact && (
        <header class="vexo-scroll-panel__header" {...handle}>
          <Icon name="arrows.up.down" />
          <span>{translate("Scrolling Screenshot")}</span>
          {status && status.width > 0 && <span aria-label={translate("Captured image size")}>{`${status.width} × ${status.height}`}</span>}
        </header>
      )}
      {!compact && <ScrollCapturePreview status={status} />}
      {statusEl}
      <footer class="vexo-scroll-panel__footer">
        {/* The compact panel is 220 px wide: Cancel keeps only its icon so Done's longer partial label fits. */}
        <button type="button" disabled={!flags.canCancel} title={translate("Cancel (Esc)")} aria-label={compact ? translate("Cancel") : undefined} onClick={() => void cancel()}>
          <Icon name="xmark" /> {!compact && translate("Cancel")}
        </button>
        <button type="button" disabled={!flags.canPin} aria-label={translate("Pin Screenshot on Top")}
          title={translate(flags.partial ? "Save the captured area first, then pin it from the completion preview." : "Pin Screenshot on Top")}
          onClick={() => void finish(true)}>
          <Icon name="pin" />
        </button>
        <button type="button" class="primary" disabled={!flags.canFinish}
          title={translate(flags.partial ? "Only the connected captured area will be saved." : "Done — Copy to clipboard")}
          onClick={() => void finish(false)}>
          <Icon name="checkmark" /> <span class="vexo-scroll-panel__label">{translate(doneLabel)}</span>
        </button>
      </footer>
    </div>
  );
}
