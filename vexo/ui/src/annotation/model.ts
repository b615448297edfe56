// The annotation document as the page builds it: mark kinds, colour presets, the engine's fixed
// limits, the tools and the appearance defaults they draw with.
import type { Point, Rect, Size } from "./geometry";

export const COLOR_PRESETS = [
  { name: "violet", value: "#7D69F5", label: "Violet" },
  { name: "cherry", value: "#FA476E", label: "Cherry" },
  { name: "orange", value: "#FF7D2E", label: "Orange" },
  { name: "yellow", value: "#FFD129", label: "Yellow" },
  { name: "mint", value: "#29C78F", label: "Mint" },
  { name: "blue", value: "#2994FF", label: "Blue" },
  { name: "white", value: "#FFFFFF", label: "White" },
  { name: "black", value: "#141414", label: "Black" },
] as const;
export type ColorName = (typeof COLOR_PRESETS)[number]["name"];
export const COLOR_NAMES: readonly ColorName[] = COLOR_PRESETS.map((preset) => preset.name);

export function colorValue(name: ColorName): string {
  return COLOR_PRESETS.find((preset) => preset.name === name)?.value ?? "#FA476E";
}

// Colours that need dark ink on top of them (callout numbers, palette checks).
export const LIGHT_COLORS: ReadonlySet<ColorName> = new Set<ColorName>(["yellow", "mint", "orange", "white"]);

export const LIMITS = Object.freeze({
  maxDocumentBytes: 4_194_304,
  maxDimension: 65_536,
  maxMarks: 2048,
  maxTotalPoints: 100_000,
  maxTotalText: 65_536,
  maxWatermarkText: 512,
  maxStyleSize: 4096,
  maxCoordinateMagnitude: 262_144,
  watermarkCopiesPerMark: 4096,
  watermarkCopiesTotal: 8192,
});

export const FONT_STACK = '-apple-system, BlinkMacSystemFont, "Segoe UI", "PingFang SC", "Microsoft YaHei", sans-serif';
export const LINE_HEIGHT = 1.25;
export const annotationFont = (size: number) => `600 ${size}px ${FONT_STACK}`;

export type MosaicIntensity = "soft" | "standard" | "strong";
export type MosaicStyle = "pixel" | "blur";
export type MosaicShape = "brush" | "rectangle" | "ellipse";
export type LabelDirection = "left" | "right";
export type TextBackground = "transparent" | "dark";
export type CalloutStyle = "filled" | "outline";
export type WatermarkMode = "single" | "tiled";

export const PIXEL_BLOCK: Record<MosaicIntensity, number> = { soft: 7, standard: 12, strong: 20 };
export const BLUR_FACTOR: Record<MosaicIntensity, number> = { soft: 0.18, standard: 0.25, strong: 0.34 };
export const blurRadius = (diameter: number, intensity: MosaicIntensity) => Math.max(2, Math.round(diameter * BLUR_FACTOR[intensity]));

export interface PenMark { kind: "pen"; id: number; points: Point[]; color: ColorName; width: number }
export interface RectangleMark { kind: "rectangle"; id: number; rect: Rect; color: ColorName; width: number }
export interface LineMark { kind: "line" | "arrow"; id: number; start: Point; end: Point; color: ColorName; width: number }
export interface TextMark {
  kind: "text"; id: number; text: string; rect: Rect; color: ColorName; background: TextBackground; fontSize: number;
  labelDirection?: LabelDirection;
}
export interface CalloutMark {
  kind: "callout"; id: number; center: Point; number: number; text: string; labelRect: Rect; color: ColorName;
  size: number; fontSize: number; style: CalloutStyle;
}
export interface MosaicMark {
  kind: "mosaic"; id: number; points: Point[]; brushDiameter: number; intensity: MosaicIntensity; style: MosaicStyle;
  shape?: MosaicShape;
}
export interface WatermarkMark {
  kind: "watermark"; id: number; text: string; rect: Rect; color: ColorName; fontSize: number; opacity: number;
  rotation: number; mode: WatermarkMode; spacing: number;
}
export type AnnotationMark = PenMark | RectangleMark | LineMark | TextMark | CalloutMark | MosaicMark | WatermarkMark;
export type MarkKind = AnnotationMark["kind"];
export const MARK_KINDS: readonly MarkKind[] = ["pen", "rectangle", "line", "arrow", "text", "callout", "mosaic", "watermark"];

export interface AnnotationDocument {
  schemaVersion: 1;
  canvas: Size;
  sourcePixels: Size;
  marks: AnnotationMark[];
}

export const TOOLS = ["select", "pen", "rectangle", "line", "arrow", "text", "label", "callout", "mosaic", "watermark"] as const;
export type AnnotationTool = (typeof TOOLS)[number];

export interface AnnotationAppearance {
  colorPreset: ColorName;
  textBackgroundStyle: TextBackground;
  labelDirection: LabelDirection;
  mosaicIntensity: MosaicIntensity;
  mosaicStyle: MosaicStyle;
  mosaicShape: MosaicShape;
  penWidth: number;
  shapeWidth: number;
  textFontSize: number;
  mosaicBrushDiameter: number;
  calloutSize: number;
  calloutStyle: CalloutStyle;
  watermarkColor: ColorName;
  watermarkFontSize: number;
  watermarkOpacity: number;
  watermarkRotation: number;
  watermarkMode: WatermarkMode;
  watermarkSpacing: number;
}

export const DEFAULT_APPEARANCE: Readonly<AnnotationAppearance> = Object.freeze({
  colorPreset: "cherry",
  textBackgroundStyle: "transparent",
  labelDirection: "left",
  mosaicIntensity: "standard",
  mosaicStyle: "pixel",
  mosaicShape: "brush",
  penWidth: 3,
  shapeWidth: 3,
  textFontSize: 18,
  mosaicBrushDiameter: 20,
  calloutSize: 36,
  calloutStyle: "filled",
  watermarkColor: "black",
  watermarkFontSize: 28,
  watermarkOpacity: 20,
  watermarkRotation: -30,
  watermarkMode: "tiled",
  watermarkSpacing: 80,
});

export const cloneMark = <T extends AnnotationMark>(mark: T): T => JSON.parse(JSON.stringify(mark)) as T;
export const isBlank = (text: string) => text.trim() === "";
export const isLabel = (mark: AnnotationMark): mark is TextMark => mark.kind === "text" && mark.labelDirection !== undefined;
