// The drawing tools: pen, mosaic, rectangle, line, arrow and callout.
import { markBounds } from "../marks";
import { rectFromPoints } from "../geometry";
import { createCallout } from "../callouts";
import type { AnnotationMark } from "../model";
import { drawingTool, type Tool } from "./tool";

export const penTool = (): Tool => drawingTool("pen", {
  draw: (_start, points, _pointer, { appearance }) => ({ kind: "pen", id: -1, points: [...points], color: appearance.colorPreset, width: appearance.penWidth }),
  keeps: () => true,
  tracesPath: () => true,
});

// The brush follows the path; a rectangle or an ellipse spans the press and the pointer.
export const mosaicTool = (): Tool => drawingTool("mosaic", {
  draw(start, points, pointer, { appearance, mosaicShape }) {
    const mark: AnnotationMark = {
      kind: "mosaic", id: -1, points: mosaicShape === "brush" ? [...points] : [start, pointer], brushDiameter: appearance.mosaicBrushDiameter,
      intensity: appearance.mosaicIntensity, style: appearance.mosaicStyle, shape: mosaicShape,
    };
    return mark;
  },
  keeps(mark) {
    if (mark.kind !== "mosaic" || (mark.shape ?? "brush") === "brush") return true;
    const b = markBounds(mark);
    return b.width >= 1 && b.height >= 1;
  },
  tracesPath: ({ mosaicShape }) => mosaicShape === "brush",
  // The brush is the default shape, left out of the document.
  finish(mark) {
    if (mark.kind !== "mosaic" || mark.shape !== "brush") return mark;
    const { shape: _brush, ...rest } = mark;
    return rest;
  },
});

export const rectangleTool = (): Tool => drawingTool("rectangle", {
  draw: (start, _points, pointer, { appearance }) => ({ kind: "rectangle", id: -1, rect: rectFromPoints(start, pointer), color: appearance.colorPreset, width: appearance.shapeWidth }),
  keeps: (mark) => mark.kind === "rectangle" && mark.rect.width >= 1 && mark.rect.height >= 1,
});

const MIN_LINE = 3;

const segmentTool = (kind: "line" | "arrow"): Tool => drawingTool(kind, {
  draw: (start, _points, pointer, { appearance }) => ({ kind, id: -1, start, end: pointer, color: appearance.colorPreset, width: appearance.shapeWidth }),
  keeps: (mark) => (mark.kind === "line" || mark.kind === "arrow") && Math.hypot(mark.end.x - mark.start.x, mark.end.y - mark.start.y) >= MIN_LINE,
});

export const lineTool = (): Tool => segmentTool("line");
export const arrowTool = (): Tool => segmentTool("arrow");

// A click places the badge with its label beside it; a drag puts the label where it ends.
export const calloutTool = (): Tool => drawingTool("callout", {
  draw: (start, _points, pointer, env) => ({ id: -1, ...createCallout(start, pointer, env.canvas, env.appearance, env.calloutNumber, env.radial) }),
  keeps: () => true,
});
