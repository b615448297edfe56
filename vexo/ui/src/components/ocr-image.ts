// How a prepared OCR image is described before it is sent: its pixel size and its size in KB.
import { formatText } from "../i18n";

export function imageSizeLine(request: { imageWidth: number; imageHeight: number; byteLength: number }): string {
  return `${formatText("%d × %d px", request.imageWidth, request.imageHeight)} · ${formatText("%d KB", Math.max(1, Math.ceil(request.byteLength / 1024)))}`;
}
