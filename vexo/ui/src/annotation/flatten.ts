// Flattens an annotation document onto its picture at the source image's own resolution: the
// PNG the editors save, the document checked as the core will check it, and the crop in pixels.
import type { Rect, Size } from "./geometry";
import type { AnnotationDocument, AnnotationMark } from "./model";
import { AnnotationError, WATERMARK_TOO_DENSE, cropDocument, cropToPixels, isWholePicture, mapRegionToSource, validateDocument } from "./document";
import { expectedSourcePixels } from "../picture/geometry";
import { createScratch, drawFrame, releaseScratch } from "./render";
import { pictureSize, type PictureSource } from "../picture/frozen-picture";
import { markedPatches, readPatches } from "./marked-patches";

export interface ExportResult {
  png: Uint8Array;
  document: AnnotationDocument;
  cropPixels: { x: number; y: number; width: number; height: number } | null;
}

export interface FlattenInput {
  image: PictureSource;
  // The part of the picture annotated, in display units, and the display size of the whole picture.
  region: Rect;
  display: Size;
  canvasSize: Size;
  // The source pixels of the document loaded, which the picture must still have.
  loadedPixels: Size | undefined;
  marks: readonly AnnotationMark[];
  crop?: Rect | null;
}

export function decodeImage(image: PictureSource): Promise<boolean> {
  if (image instanceof HTMLCanvasElement) return Promise.resolve(image.width > 0);
  if (image.complete && image.naturalWidth > 0) return Promise.resolve(true);
  return image.decode().then(() => image.naturalWidth > 0, () => false);
}

function canvasToPng(canvas: HTMLCanvasElement): Promise<Uint8Array | null> {
  return new Promise((done) => {
    canvas.toBlob((blob) => {
      if (!blob) return done(null);
      blob.arrayBuffer().then((buffer) => done(new Uint8Array(buffer)), () => done(null));
    }, "image/png");
  });
}

// The flattened picture as the RGBA rows of the parts its marks reach (the rest is the source's
// own pixels), which the core lays over the source and encodes itself.
export interface RowsExport {
  rows: { width: number; height: number; patches: Uint8Array };
  document: AnnotationDocument;
  cropPixels: ExportResult["cropPixels"];
}

export async function flattenAnnotations(input: FlattenInput, onError: (message: string) => void): Promise<ExportResult | null> {
  const flat = await flatten(input, onError, canvasToPng);
  return flat && { png: flat.taken, document: flat.document, cropPixels: flat.cropPixels };
}

export async function flattenAnnotationRows(input: FlattenInput, onError: (message: string) => void): Promise<RowsExport | null> {
  const flat = await flatten(input, onError, (target, doc) => {
    const patches = readPatches(target, markedPatches(doc.marks, doc.canvas, doc.sourcePixels));
    return Promise.resolve({ width: target.width, height: target.height, patches });
  });
  return flat && { rows: flat.taken, document: flat.document, cropPixels: flat.cropPixels };
}

async function flatten<T>(
  { image, region, display, canvasSize, loadedPixels: loaded, marks, crop }: FlattenInput,
  onError: (message: string) => void,
  take: (target: HTMLCanvasElement, document: AnnotationDocument) => Promise<T | null>,
): Promise<{ taken: T; document: AnnotationDocument; cropPixels: ExportResult["cropPixels"] } | null> {
  const source = pictureSize(image);
  const expected = expectedSourcePixels(source, display, { x: 0, y: 0, ...canvasSize });
  if (loaded && (loaded.width !== expected.width || loaded.height !== expected.height)) return null;
  let doc: AnnotationDocument;
  try {
    doc = validateDocument({ schemaVersion: 1, canvas: canvasSize, sourcePixels: loaded ?? expected, marks });
  } catch (failure) {
    onError(failure instanceof Error && failure.message ? failure.message : WATERMARK_TOO_DENSE);
    return null;
  }
  let part;
  try {
    part = mapRegionToSource(source, display, region, doc.sourcePixels);
  } catch {
    return null;
  }
  let picture = createScratch(part.width, part.height);
  let target: HTMLCanvasElement | null = null;
  let cropPixels: ExportResult["cropPixels"] = null;
  try {
    picture.getContext("2d")!.drawImage(image, part.x, part.y, part.width, part.height, 0, 0, part.width, part.height);
    if (crop) {
      const pixels = cropToPixels(crop, doc);
      if (!isWholePicture(pixels, doc.sourcePixels)) {
        doc = cropDocument(doc, pixels);
        const cropped = createScratch(pixels.width, pixels.height);
        cropped.getContext("2d")!.drawImage(picture, pixels.x, pixels.y, pixels.width, pixels.height, 0, 0, pixels.width, pixels.height);
        releaseScratch(picture);
        picture = cropped;
        cropPixels = pixels;
      }
    }
    target = createScratch(doc.sourcePixels.width, doc.sourcePixels.height);
    const ctx = target.getContext("2d")!;
    const sx = doc.sourcePixels.width / doc.canvas.width, sy = doc.sourcePixels.height / doc.canvas.height;
    drawFrame(
      {
        ctx, sourceImage: picture, sourceWidth: picture.width, sourceHeight: picture.height, sourceOffset: { x: 0, y: 0 },
        regionSize: doc.canvas, scaleX: sx, scaleY: sy, viewScaleX: 1, viewScaleY: 1, exporting: true,
      },
      doc.marks,
    );
    const taken = await take(target, doc);
    if (!taken) return null;
    return { taken, document: doc, cropPixels };
  } catch (failure) {
    onError(failure instanceof AnnotationError ? failure.message : "Could not draw the annotations.");
    return null;
  } finally {
    releaseScratch(picture, target);
  }
}
