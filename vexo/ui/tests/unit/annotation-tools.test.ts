// Each annotation tool turns a pointer sequence into the mark it makes (or none), and the canvas's
// pointer phases follow their events; both without a browser.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createTool, type ToolEnv } from "../../src/annotation/tools";
import { type Phase, type PhaseEvent, holdsPointer, transition } from "../../src/annotation/tools/phases";
import { DEFAULT_APPEARANCE, TOOLS, type AnnotationMark, type AnnotationTool, type MosaicShape } from "../../src/annotation/model";

const env = (mosaicShape: MosaicShape = "brush"): ToolEnv => ({
  canvas: { width: 400, height: 300 }, appearance: DEFAULT_APPEARANCE, radial: 1, calloutNumber: 4, mosaicShape,
});

type Step = ["down" | "move" | "up", number, number, boolean?] | ["cancel"];

// Runs a sequence and answers the last step's result (a draft for down/move, the made mark for up).
function run(tool: AnnotationTool, steps: Step[], e = env(), requiresDrag = false): AnnotationMark | null {
  const node = createTool(tool);
  let result: AnnotationMark | null = null;
  for (const step of steps) {
    if (step[0] === "cancel") result = node.cancel();
    else {
      const [kind, x, y, moved = kind !== "down"] = step;
      const pointer = { point: { x, y }, moved };
      result = kind === "down" ? node.down({ ...pointer, requiresDrag }, e) : kind === "move" ? node.move(pointer, e) : node.up(pointer, e);
    }
  }
  return result;
}

const { colorPreset: color, penWidth, shapeWidth } = DEFAULT_APPEARANCE;
const mosaic = { kind: "mosaic", id: -1, brushDiameter: DEFAULT_APPEARANCE.mosaicBrushDiameter, intensity: DEFAULT_APPEARANCE.mosaicIntensity, style: DEFAULT_APPEARANCE.mosaicStyle };

const CASES: Array<{ name: string; tool: AnnotationTool; steps: Step[]; env?: ToolEnv; requiresDrag?: boolean; mark: Partial<AnnotationMark> | null }> = [
  { name: "pen keeps the path, steps under half a unit dropped", tool: "pen", steps: [["down", 10, 10], ["move", 10.2, 10], ["move", 20, 10], ["up", 30, 15]],
    mark: { kind: "pen", id: -1, points: [{ x: 10, y: 10 }, { x: 20, y: 10 }, { x: 30, y: 15 }], color, width: penWidth } },
  { name: "a pen click is a dot", tool: "pen", steps: [["down", 5, 5], ["up", 5, 5, false]], mark: { kind: "pen", points: [{ x: 5, y: 5 }] } },
  { name: "rectangle spans press and release", tool: "rectangle", steps: [["down", 50, 40], ["move", 10, 10], ["up", 20, 10]],
    mark: { kind: "rectangle", id: -1, rect: { x: 20, y: 10, width: 30, height: 30 }, color, width: shapeWidth } },
  { name: "a rectangle under one unit is dropped", tool: "rectangle", steps: [["down", 5, 5], ["up", 5.5, 30]], mark: null },
  { name: "line", tool: "line", steps: [["down", 1, 1], ["up", 4, 5]], mark: { kind: "line", start: { x: 1, y: 1 }, end: { x: 4, y: 5 }, color, width: shapeWidth } },
  { name: "a line under three units is dropped", tool: "line", steps: [["down", 1, 1], ["up", 3, 2]], mark: null },
  { name: "arrow", tool: "arrow", steps: [["down", 0, 0], ["move", 30, 0], ["up", 60, 0]], mark: { kind: "arrow", start: { x: 0, y: 0 }, end: { x: 60, y: 0 } } },
  { name: "a press that only cleared the selection draws nothing without a drag", tool: "arrow", requiresDrag: true, steps: [["down", 0, 0], ["up", 60, 0, false]], mark: null },
  { name: "the same press dragged draws", tool: "rectangle", requiresDrag: true, steps: [["down", 0, 0], ["move", 9, 9], ["up", 10, 10]], mark: { kind: "rectangle", rect: { x: 0, y: 0, width: 10, height: 10 } } },
  { name: "mosaic brush follows the path and leaves the default shape out", tool: "mosaic", steps: [["down", 0, 0], ["move", 5, 0], ["up", 10, 0]],
    mark: { ...mosaic, points: [{ x: 0, y: 0 }, { x: 5, y: 0 }, { x: 10, y: 0 }] } as Partial<AnnotationMark> },
  { name: "mosaic rectangle spans two points", tool: "mosaic", env: env("rectangle"), steps: [["down", 0, 0], ["move", 5, 0], ["up", 10, 8]],
    mark: { ...mosaic, points: [{ x: 0, y: 0 }, { x: 10, y: 8 }], shape: "rectangle" } as Partial<AnnotationMark> },
  { name: "a flat mosaic ellipse is dropped", tool: "mosaic", env: env("ellipse"), steps: [["down", 0, 0], ["up", 10, 0.5]], mark: null },
  { name: "a callout click takes the next number", tool: "callout", steps: [["down", 40, 40], ["up", 40, 40, false]], mark: { kind: "callout", id: -1, center: { x: 40, y: 40 }, number: 4 } },
  { name: "cancel drops the gesture", tool: "pen", steps: [["down", 0, 0], ["move", 9, 9], ["cancel"], ["up", 20, 20]], mark: null },
  ...(["select", "text", "label", "watermark"] as const).map((tool) => ({ name: `${tool} makes no mark from the pointer`, tool, steps: [["down", 0, 0], ["move", 9, 9], ["up", 20, 20]] as Step[], mark: null })),
];

test("each tool turns a pointer sequence into its mark", () => {
  for (const c of CASES) {
    const made = run(c.tool, c.steps, c.env, c.requiresDrag);
    if (c.mark === null) assert.equal(made, null, c.name);
    else {
      assert.ok(made, c.name);
      for (const [key, value] of Object.entries(c.mark)) assert.deepEqual((made as unknown as Record<string, unknown>)[key], value, `${c.name}: ${key}`);
    }
  }
  const brush = run("mosaic", [["down", 0, 0], ["up", 10, 0]]);
  assert.ok(brush && !("shape" in brush), "the brush shape is left out of the document");
});

test("drafts follow the pointer; a press that must drag shows none until it does", () => {
  const pen = createTool("pen");
  assert.deepEqual(pen.down({ point: { x: 1, y: 1 }, moved: false }, env()), { kind: "pen", id: -1, points: [{ x: 1, y: 1 }], color, width: penWidth });
  assert.equal(pen.active, true);
  assert.equal((pen.move({ point: { x: 3, y: 1 }, moved: true }, env()) as { points: unknown[] }).points.length, 2);
  const line = createTool("line");
  assert.equal(line.down({ point: { x: 0, y: 0 }, moved: false, requiresDrag: true }, env()), null);
  assert.equal(line.move({ point: { x: 1, y: 0 }, moved: false }, env()), null);
  assert.deepEqual((line.move({ point: { x: 9, y: 0 }, moved: true }, env()) as { end: unknown }).end, { x: 9, y: 0 });
  line.up({ point: { x: 9, y: 0 }, moved: true }, env());
  assert.equal(line.active, false);
});

test("every tool has its object; the text tools and the watermark open their editors", () => {
  const opens = Object.fromEntries(TOOLS.map((tool) => [tool, createTool(tool).opens]));
  assert.deepEqual(opens, { select: null, pen: null, rectangle: null, line: null, arrow: null, text: "text", label: "text", callout: null, mosaic: null, watermark: "watermark" });
  for (const tool of TOOLS) assert.equal(createTool(tool).kind, tool);
});

const PHASES: Array<[Phase, PhaseEvent, Phase]> = [
  ["idle", "draw", "pressing"],
  ["pressing", "slop", "dragging"],
  ["dragging", "slop", "dragging"],
  ["idle", "slop", "idle"],
  ["pressing", "release", "idle"],
  ["dragging", "release", "idle"],
  ["idle", "grab", "adjusting-handles"],
  ["adjusting-handles", "slop", "adjusting-handles"],
  ["adjusting-handles", "release", "idle"],
  ["idle", "open", "editing-text"],
  ["dragging", "open", "editing-text"],
  ["editing-text", "release", "editing-text"],
  ["editing-text", "slop", "editing-text"],
  ["editing-text", "close", "idle"],
  ["editing-text", "grab", "adjusting-handles"],
  ["pressing", "close", "pressing"],
  ["idle", "release", "idle"],
];

test("pointer phases move on their events", () => {
  for (const [from, event, to] of PHASES) assert.equal(transition(from, event), to, `${from} + ${event}`);
  assert.deepEqual((["idle", "pressing", "dragging", "editing-text", "adjusting-handles"] as Phase[]).filter(holdsPointer), ["pressing", "dragging", "adjusting-handles"]);
});
