// A selection gesture's moves, painted straight into the frame, handles, size label and dimming
// (whose places are theirs to write, not the render's) instead of rendering the whole overlay on
// every pointer move. What else shows the selection (the toolbar, the annotation canvas, the
// panels) follows at the next frame; in "mode-select" nothing else shows it.
import { useRef } from "preact/hooks";
import type { DimmingPainter } from "./Dimming";
import type { MarksView } from "./SelectionMarks";
import { shownArea } from "./gestures";
import { gridOf } from "./pointer";
import { boundsOf, scaleOf, type Model, type MovePaint, type Store } from "./model";

type Drawn = Pick<Model, "state" | "selection" | "hovered" | "sizeControlsOpen">;

// The move leaves every element where the last render made it: only their places change.
const sameLayout = (a: Drawn, b: Drawn) =>
  a.state === b.state && !!a.selection && !!b.selection && !a.hovered && !b.hovered && a.sizeControlsOpen === b.sizeControlsOpen;

export function useMovePainter(store: Store) {
  const marks = useRef<((view: MarksView) => void) | null>(null);
  const dimming = useRef<DimmingPainter | null>(null);
  // What the last render drew.
  const rendered = useRef<Drawn | null>(null);
  const { state, selection, hovered, sizeControlsOpen } = store.m.current;
  rendered.current = { state, selection, hovered, sizeControlsOpen };
  store.paintMove = (model): MovePaint => {
    const last = rendered.current;
    if (!last || !sameLayout(last, model) || !marks.current || !dimming.current) return "render";
    const bounds = boundsOf(model);
    const shown = shownArea(model.selection, model, model.hovered, bounds, gridOf(model));
    dimming.current(shown.rect, 0.48);
    marks.current({ shown: shown.rect, selection: model.selection, bounds, scale: scaleOf(model) });
    return model.state === "mode-select" && !model.sizeControlsOpen ? "painted" : "follow";
  };
  return { marks, dimming };
}

// Runs `run` once at the next animation frame, or after a short wait when the engine holds its
// frames back; several requests before then run it once.
export function nextFrame(run: () => void): { request(): void; cancel(): void } {
  let frame = 0, timer = 0;
  const cancel = () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    frame = 0;
  };
  const flush = () => {
    cancel();
    run();
  };
  return {
    request: () => {
      if (frame) return;
      frame = requestAnimationFrame(flush);
      timer = window.setTimeout(flush, 50);
    },
    cancel,
  };
}
