// Where a pointer event on the annotation canvas goes, decided from the marks and the tool alone:
// what a press starts (a drawing, a grab of a mark or of one of its handles, an editor, or only a
// deselection), what a grab makes of the mark as the pointer moves, and the hover cursor.
import { type Point, type Size, contains, normalizeRect } from "./geometry";
import { type MarkHandle, type Tolerance, markHandleAt, topmostAt } from "./marks";
import { type AnnotationMark, type AnnotationTool, cloneMark, isBlank } from "./model";
import type { Measurer } from "./callouts";
import { moveEndpoint, moveMark, resizeMark } from "./edit";
import type { Tool } from "./tools";

// How far, in view pixels, a press may wander and still be a click.
export const CLICK_SLOP = 3;

export type Grab =
  | { type: "move"; index: number; original: AnnotationMark; start: Point }
  | { type: "resize"; index: number; original: AnnotationMark; handle: MarkHandle; start: Point }
  | { type: "endpoint"; index: number; original: AnnotationMark; isStart: boolean; start: Point };

export type Gesture = { type: "draw"; tool: Tool } | Grab;

// Whether the tool may take hold of the mark's handles.
export const toolMatches = (tool: AnnotationTool, mark: AnnotationMark | undefined) =>
  !!mark && (tool === "select" || ((tool === "text" || tool === "label") && mark.kind === "text") || mark.kind === tool);

export interface PressInput {
  tool: AnnotationTool;
  marks: readonly AnnotationMark[];
  selected: AnnotationMark | undefined;
  point: Point;
  tol: Tolerance;
  // Whether an editor was open (and has just been committed) when the press came.
  wasEditing: boolean;
  // The watermark whose editor was open, if one was.
  editedWatermarkId: number | null;
}

export type PressRoute =
  | { type: "deselect" }
  | { type: "open-watermark" }
  | { type: "open-text" }
  | { type: "grab"; id: number; grab: Grab }
  // `requiresDrag`: the press also cleared the selection, so only a drag draws.
  | { type: "draw"; requiresDrag: boolean };

const SHAPES: readonly AnnotationTool[] = ["rectangle", "line", "arrow"];
const DRAWS_OVER_SELECTION: readonly AnnotationTool[] = ["pen", "mosaic", ...SHAPES];

export function routePress({ tool, marks, selected, point: p, tol, wasEditing, editedWatermarkId }: PressInput): PressRoute {
  const hit = marks[topmostAt(marks, p, tol)];
  const handle = selected && toolMatches(tool, selected) ? markHandleAt(selected, p, tol) : null;
  const blank = !hit && !handle;
  if ((blank && wasEditing) || (blank && selected && !DRAWS_OVER_SELECTION.includes(tool)) ||
    (editedWatermarkId !== null && (!hit || hit.id === editedWatermarkId))) return { type: "deselect" };
  const requiresDrag = blank && !!selected && SHAPES.includes(tool);
  if (tool === "watermark" && hit?.kind !== "watermark" && !(handle && selected?.kind === "watermark")) return { type: "open-watermark" };
  if ((tool === "text" || tool === "label") && hit?.kind !== "text" && !(handle && selected?.kind === "text")) return { type: "open-text" };
  const edits = tool === "select" || (SHAPES.includes(tool) && (hit?.kind === tool || !!handle)) ||
    (tool === "callout" && (hit?.kind === "callout" || !!handle)) || ((tool === "text" || tool === "label") && hit?.kind === "text") ||
    (tool === "watermark" && hit?.kind === "watermark");
  if (!edits || requiresDrag) return { type: "draw", requiresDrag };
  const target = handle ? selected : hit;
  if (!target) return { type: "deselect" };
  const index = marks.indexOf(target);
  let h: MarkHandle | null = handle;
  if (!h && target.kind === "callout") {
    if (Math.hypot(p.x - target.center.x, p.y - target.center.y) <= target.size / 2) h = "badge";
    else if (!isBlank(target.text) && contains(normalizeRect(target.labelRect), p)) h = "label";
  }
  const original = cloneMark(target);
  const grab: Grab = h === "start" || h === "end" ? { type: "endpoint", index, original, isStart: h === "start", start: p }
    : h ? { type: "resize", index, original, handle: h, start: p }
    : { type: "move", index, original, start: p };
  return { type: "grab", id: target.id, grab };
}

// The grabbed mark with the pointer at `p`; null when the grab cannot change it.
export function grabResult(g: Grab, p: Point, canvas: Size, measure: Measurer, radial: number): AnnotationMark | null {
  const delta = { x: p.x - g.start.x, y: p.y - g.start.y };
  if (g.type === "move") return moveMark(g.original, delta, canvas);
  if (g.type === "endpoint" && (g.original.kind === "line" || g.original.kind === "arrow")) return moveEndpoint(g.original, g.isStart, delta, canvas);
  if (g.type === "resize") return resizeMark(g.original, { handle: g.handle, start: g.start, pointer: p, canvas, measure, radial });
  return null;
}

export interface HoverInput {
  tool: AnnotationTool;
  blocked: boolean;
  marks: readonly AnnotationMark[];
  selected: AnnotationMark | undefined;
  point: Point;
  tol: Tolerance;
}

// The cursor over the canvas while no gesture runs: what a press at the point would take.
export function hoverCursor({ tool, blocked, marks, selected, point, tol }: HoverInput): string {
  if (blocked) return "progress";
  if (tool === "mosaic") return "crosshair";
  if (tool !== "select" && tool !== "text" && tool !== "label" && tool !== "line" && tool !== "arrow") return "default";
  const handle = selected && toolMatches(tool, selected) ? markHandleAt(selected, point, tol) : null;
  const hit = marks[topmostAt(marks, point, tol)];
  const takes = tool === "select" ? !!hit : tool === "line" || tool === "arrow" ? !!hit && hit === selected : hit?.kind === "text";
  return handle ? "crosshair" : takes ? "grab" : "default";
}

// The tools whose double-click on a mark opens its editor.
export const doubleClickEdits = (tool: AnnotationTool) => tool === "select" || tool === "text" || tool === "label" || tool === "callout" || tool === "watermark";
