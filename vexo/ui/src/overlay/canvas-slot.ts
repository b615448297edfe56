// The overlay's canvas slot: what draws over the selection and renders the confirmed PNG. The
// annotation canvas fills it; until then the unmarked canvas exports the selection's own pixels
// at the frozen image's resolution, with an empty annotation document.
import type { ComponentType } from "preact";
import { useLayoutEffect } from "preact/hooks";
import { expectedSourcePixels, mapRegionToSource, type PixelSize, type Rect } from "./geometry";
import type { AnnotationCanvasApi } from "../annotation/AnnotationCanvas";
import type { AnnotationAppearance, AnnotationMark, AnnotationTool } from "../annotation/model";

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

export interface OverlayCanvasHandle {
  exportResult(): Promise<CanvasExport | null>;
}

export interface InteractionLock {
  readonly locked: boolean;
  acquire(): boolean;
  release(): void;
}

// What the overlay's annotation tools hand the canvas (absent for a slot without tools).
export interface CanvasSlotAnnotation {
  tool: AnnotationTool;
  appearance: AnnotationAppearance;
  calloutNumber: number;
  apiRef: { current: AnnotationCanvasApi | null };
  onSelectionInfo(mark: AnnotationMark | null, editing: boolean): void;
  onDocumentChange(marks: readonly AnnotationMark[]): void;
  onHistoryChange(canUndo: boolean, canRedo: boolean, hasContent: boolean): void;
}

export interface CanvasSlotProps {
  image: HTMLImageElement;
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

export async function exportSelection(image: HTMLImageElement, display: PixelSize, selection: Rect): Promise<CanvasExport | null> {
  try {
    await image.decode();
  } catch {
    return null;
  }
  const source = { width: image.naturalWidth, height: image.naturalHeight };
  const output = expectedSourcePixels(source, display, selection);
  let region: Rect;
  try {
    region = mapRegionToSource(source, display, selection, output);
  } catch {
    return null;
  }
  const canvas = document.createElement("canvas");
  canvas.width = output.width;
  canvas.height = output.height;
  const context = canvas.getContext("2d");
  if (!context) return null;
  context.drawImage(image, region.x, region.y, region.width, region.height, 0, 0, output.width, output.height);
  const blob = await new Promise<Blob | null>((done) => canvas.toBlob(done, "image/png"));
  canvas.width = canvas.height = 0;
  if (!blob) return null;
  const png = new Uint8Array(await blob.arrayBuffer());
  return {
    png,
    document: { schemaVersion: 1, canvas: { width: selection.width, height: selection.height }, sourcePixels: output, marks: [] },
    cropPixels: null,
  };
}

// Registers before the browser paints, so a key pressed right after the selection appears finds it.
export function UnmarkedCanvas({ image, displaySize, selection, register }: CanvasSlotProps) {
  useLayoutEffect(() => {
    register({ exportResult: () => exportSelection(image, displaySize, selection) });
    return () => register(null);
  }, [image, displaySize.width, displaySize.height, selection.x, selection.y, selection.width, selection.height]);
  return null;
}
