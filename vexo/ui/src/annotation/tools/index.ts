// The ten annotation tools, one object each (see ./tool).
import type { AnnotationTool } from "../model";
import { pressTool, type Tool } from "./tool";
import { arrowTool, calloutTool, lineTool, mosaicTool, penTool, rectangleTool } from "./shapes";

export type { Tool, ToolEnv, ToolPointer } from "./tool";

const FACTORIES: Record<AnnotationTool, () => Tool> = {
  select: () => pressTool("select", null),
  pen: penTool,
  rectangle: rectangleTool,
  line: lineTool,
  arrow: arrowTool,
  text: () => pressTool("text", "text"),
  label: () => pressTool("label", "text"),
  callout: calloutTool,
  mosaic: mosaicTool,
  watermark: () => pressTool("watermark", "watermark"),
};

export function createTool(kind: AnnotationTool): Tool {
  return FACTORIES[kind]();
}
