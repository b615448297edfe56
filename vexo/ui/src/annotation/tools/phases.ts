// The annotation canvas's pointer state as named phases. Every change of the canvas's gesture or
// text editor goes through `transition`, so the phase always says what a pointer event acts on.
export type Phase = "idle" | "pressing" | "dragging" | "editing-text" | "adjusting-handles";

export type PhaseEvent =
  // A press began drawing a new mark with the tool.
  | "draw"
  // A press took a mark or one of its handles (move, resize, endpoint).
  | "grab"
  // The pointer went past the click slop.
  | "slop"
  // The gesture ended: released, cancelled or dropped.
  | "release"
  // A text, label, callout or watermark editor opened.
  | "open"
  // The editor closed (committed or cancelled).
  | "close";

export function transition(phase: Phase, event: PhaseEvent): Phase {
  switch (event) {
    case "draw":
      return "pressing";
    case "grab":
      return "adjusting-handles";
    case "slop":
      return phase === "pressing" ? "dragging" : phase;
    case "release":
      return phase === "pressing" || phase === "dragging" || phase === "adjusting-handles" ? "idle" : phase;
    case "open":
      return "editing-text";
    case "close":
      return phase === "editing-text" ? "idle" : phase;
  }
}

// Phases in which the pointer is held by a gesture of the canvas.
export const holdsPointer = (phase: Phase) => phase === "pressing" || phase === "dragging" || phase === "adjusting-handles";
