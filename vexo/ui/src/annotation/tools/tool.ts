// What every annotation tool is: a small object turning one pointer gesture into a new mark.
// `down` starts the gesture and `move` follows it, each answering the draft to show; `up` answers
// the mark made (its id still -1, for the document to number) or nothing; `cancel` drops it all.
import type { Point, Size } from "../geometry";
import type { AnnotationAppearance, AnnotationMark, AnnotationTool, MosaicShape } from "../model";

// What a tool reads of the canvas and its host, taken anew at each event.
export interface ToolEnv {
  canvas: Size;
  appearance: AnnotationAppearance;
  // The size of one view pixel in canvas units, for marks whose chrome keeps its size on screen.
  radial: number;
  calloutNumber: number;
  mosaicShape: MosaicShape;
}

export interface ToolPointer {
  point: Point;
  // Whether the pointer has gone past the click slop since the press.
  moved: boolean;
}

export interface ToolDown extends ToolPointer {
  // A press that only cleared the selection draws nothing unless it drags.
  requiresDrag?: boolean;
}

export interface Tool {
  readonly kind: AnnotationTool;
  // The editor a press on blank canvas opens instead of drawing (text, label and watermark).
  readonly opens: "text" | "watermark" | null;
  down(pointer: ToolDown, env: ToolEnv): AnnotationMark | null;
  move(pointer: ToolPointer, env: ToolEnv): AnnotationMark | null;
  up(pointer: ToolPointer, env: ToolEnv): AnnotationMark | null;
  cancel(): null;
  // Whether a gesture is under way.
  readonly active: boolean;
}

// The steps of a drawing gesture: `draw` makes the mark from the press, the points so far and
// the pointer; `keeps` says whether the finished mark is big enough to stay.
export interface Drawing {
  draw(start: Point, points: readonly Point[], pointer: Point, env: ToolEnv): AnnotationMark | null;
  keeps(mark: AnnotationMark): boolean;
  // Freehand tools follow the pointer's path, not just its last place.
  tracesPath?: (env: ToolEnv) => boolean;
  // The kept mark as the document stores it.
  finish?: (mark: AnnotationMark) => AnnotationMark;
}

const MIN_STEP = 0.5;

export function drawingTool(kind: AnnotationTool, drawing: Drawing): Tool {
  let gesture: { start: Point; points: Point[]; requiresDrag: boolean } | null = null;
  const follow = (points: Point[], p: Point) => {
    const last = points[points.length - 1];
    if (Math.hypot(p.x - last.x, p.y - last.y) >= MIN_STEP) points.push(p);
  };
  return {
    kind,
    opens: null,
    get active() {
      return gesture !== null;
    },
    down({ point, requiresDrag = false }, env) {
      gesture = { start: point, points: [point], requiresDrag };
      return requiresDrag ? null : drawing.draw(point, gesture.points, point, env);
    },
    move({ point, moved }, env) {
      if (!gesture || (gesture.requiresDrag && !moved)) return null;
      if (drawing.tracesPath?.(env)) follow(gesture.points, point);
      return drawing.draw(gesture.start, gesture.points, point, env);
    },
    up({ point, moved }, env) {
      const g = gesture;
      gesture = null;
      if (!g || (g.requiresDrag && !moved)) return null;
      follow(g.points, point);
      const made = drawing.draw(g.start, g.points, point, env);
      return made && drawing.keeps(made) ? drawing.finish?.(made) ?? made : null;
    },
    cancel() {
      gesture = null;
      return null;
    },
  };
}

// Tools whose press opens an editor (or only selects): no pointer gesture of theirs makes a mark.
export function pressTool(kind: AnnotationTool, opens: Tool["opens"]): Tool {
  return {
    kind,
    opens,
    active: false,
    down: () => null,
    move: () => null,
    up: () => null,
    cancel: () => null,
  };
}
