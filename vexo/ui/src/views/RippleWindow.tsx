// The click-ripple window: transparent over the recorded display, it draws a short red ripple
// wherever the core reports a click, redrawn on a 50 ms clock.
import { useEffect, useState } from "preact/hooks";
import { events } from "../ipc";
import { addRipple, rippleCircles, RIPPLE_COLOUR, RIPPLE_FRAME, type Ripple } from "./ripple";

export default function RippleWindow() {
  const [ripples, setRipples] = useState<Ripple[]>([]);
  const [now, setNow] = useState(() => performance.now());

  useEffect(() => {
    let next = 1;
    const stop = events.rippleClick((payload) => {
      const p = (payload ?? {}) as { x?: unknown; y?: unknown };
      if (typeof p.x !== "number" || typeof p.y !== "number" || !Number.isFinite(p.x) || !Number.isFinite(p.y)) return;
      const ripple = { id: next++, x: p.x, y: p.y, start: performance.now() };
      setRipples((list) => addRipple(list, ripple));
    });
    const clock = window.setInterval(() => setNow(performance.now()), RIPPLE_FRAME);
    return () => {
      window.clearInterval(clock);
      void stop.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);

  return (
    <div data-view="ripple" class="vexo-ripples" style={{ position: "fixed", inset: "0", pointerEvents: "none", background: "transparent" }}>
      {ripples.map((r) => {
        const circles = rippleCircles(now - r.start);
        if (!circles) return null;
        const circle = (c: { diameter: number; opacity: number }, ring: boolean) => (
          <i
            class={ring ? "vexo-ripple__ring" : "vexo-ripple__dot"}
            style={{
              position: "absolute", left: `${r.x - c.diameter / 2}px`, top: `${r.y - c.diameter / 2}px`,
              width: `${c.diameter}px`, height: `${c.diameter}px`, borderRadius: "50%", boxSizing: "border-box",
              opacity: c.opacity, background: ring ? "transparent" : RIPPLE_COLOUR,
              border: ring ? `2.5px solid ${RIPPLE_COLOUR}` : "none",
            }}
          />
        );
        return (
          <span key={r.id} class="vexo-ripple" data-ripple={r.id}>
            {circle(circles.ring, true)}
            {circles.dot.opacity > 0 && circle(circles.dot, false)}
          </span>
        );
      })}
    </div>
  );
}
