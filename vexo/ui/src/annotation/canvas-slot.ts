// The overlay's canvas slot: what draws over the selection and renders the confirmed PNG (the
// annotation canvas, vexo/ui/src/annotation/OverlayAnnotationCanvas).
import type { PictureSource } from "../picture/frozen-picture";
import type { ComponentType } from "preact";
import type { PixelSize, Rect } from "../picture/geometry";
import type { AnnotationCanvasApi } from "./AnnotationCanvas";
import type { AnnotationAppearance, AnnotationMark, AnnotationTool } from "./model";

export interface AnnotationDocumentDto {
  schemaVersion: 1;
  canvas: { width: number; height: number };
  sourcePixels: PixelSize;
  marks: unknown[];
}

export interface CanvasExport {
  png: Uint8Array;
  document: AnnotationDocumentDto;
  cropPixels: null;
}

// The same picture as the rows of the parts the marks reach (the core lays them over the frozen
// pixels and encodes the whole).
export interface CanvasRowsExport {
  rows: { width: number; height: number; patches: Uint8Array };
  document: AnnotationDocumentDto;
}

export interface OverlayCanvasHandle {
  exportResult(): Promise<CanvasExport | null>;
  exportRows(): Promise<CanvasRowsExport | null>;
}

export interface InteractionLock {
  readonly locked: boolean;
  acquire(): boolean;
  release(): void;
}

// What the overlay's annotation tools hand the canvas (absent for a slot without tools).
export interface CanvasSlotAnnotation {
  tool: AnnotationTool;
  toolChosenAt?: number;
  appearance: AnnotationAppearance;
  calloutNumber: number;
  apiRef: { current: AnnotationCanvasApi | null };
  onSelectionInfo(mark: AnnotationMark | null, editing: boolean): void;
  onDocumentChange(marks: readonly AnnotationMark[]): void;
  onHistoryChange(canUndo: boolean, canRedo: boolean, hasContent: boolean): void;
}

export interface CanvasSlotProps {
  image: PictureSource;
  displaySize: PixelSize;
  selection: Rect;
  // Pointer input only while annotating; none at all while busy.
  interactive: boolean;
  busy: boolean;
  interactionLock: InteractionLock;
  onFinishOnBlankDoubleClick(): void;
  onError(message: string): void;
  register(handle: OverlayCanvasHandle | null): void;
  annotation?: CanvasSlotAnnotation;
}

export type CanvasSlot = ComponentType<CanvasSlotProps>;
