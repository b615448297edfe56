// How a confirmed selection reaches the core. Without marks the page sends only the selection and
// the core cuts the frozen rows under it. With marks the page sends the RGBA rows it drew, not a
// PNG: the core encodes them off its main thread, many times faster than the web view's encoder on
// a large selection, and the pixels are the same.
import { ipc } from "../ipc";
import type { AnnotationDocument } from "../annotation/model";
import type { CanvasRowsExport } from "./canvas-slot";
import type { Rect } from "./geometry";

// `picture`: the canvas's rows of a marked selection, or the document of an unmarked one.
export function sendConfirmation(picture: CanvasRowsExport | AnnotationDocument, selection: Rect, pin: boolean) {
  if (!("rows" in picture)) return ipc.confirmFrozenCapture({ selection, document: picture }, pin);
  const { data } = picture.rows;
  const rows = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return ipc.confirmDrawnCapture(rows, { selection, document: picture.document }, pin);
}
