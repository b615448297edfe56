// How a confirmed selection reaches the core. Without marks the page sends only the selection and
// the core cuts the frozen rows under it. With marks the page sends the RGBA rows of the parts its
// marks reach (marked-patches), not a PNG: the core lays them over the frozen rows and encodes the
// whole off its main thread, many times faster than the web view on a large selection, and the
// pixels are the same.
import { ipc } from "../ipc";
import type { AnnotationDocument } from "../annotation/model";
import type { CanvasRowsExport } from "../annotation/canvas-slot";
import type { Rect } from "../picture/geometry";

// `picture`: the canvas's rows of a marked selection, or the document of an unmarked one; `sent`
// runs once the confirmation is on its way to the core.
export function sendConfirmation(picture: CanvasRowsExport | AnnotationDocument, selection: Rect, pin: boolean, sent: () => void) {
  if (!("rows" in picture)) return ipc.confirmFrozenCapture({ selection, document: picture }, pin, sent);
  return ipc.confirmDrawnCapture(picture.rows.patches, { selection, document: picture.document }, pin, sent);
}
