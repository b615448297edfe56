// The frozen screen as the core hands it to the overlay: RGBA rows after an 8-byte head (width and
// height, big-endian 32-bit), put straight into a canvas. Nothing is encoded or decoded on the way;
// the loupe reads the same rows. The core hands them over in memory shared with the page's web
// process, ahead of the capture token, and serves them behind the token for a page that missed it.
import { resourceUrl } from "../ipc";

export interface RawPixels {
  width: number;
  height: number;
  data: Uint8ClampedArray<ArrayBuffer>;
}

// The picture of a frozen-capture answer, or null when the answer is not one.
export function parseFrozenPixels(buffer: ArrayBuffer): RawPixels | null {
  if (buffer.byteLength < 8) return null;
  const head = new DataView(buffer, 0, 8);
  const width = head.getUint32(0);
  const height = head.getUint32(4);
  if (width === 0 || height === 0 || buffer.byteLength !== 8 + width * height * 4) return null;
  return { width, height, data: new Uint8ClampedArray(buffer, 8) };
}

// The 15 x 15 pixels centred on (x, y) as RGBA rows; pixels outside the picture are transparent.
export function sampleSquare(pixels: RawPixels, x: number, y: number): Uint8ClampedArray<ArrayBuffer> {
  const out = new Uint8ClampedArray(15 * 15 * 4);
  for (let row = 0; row < 15; row++) {
    const sy = y - 7 + row;
    if (sy < 0 || sy >= pixels.height) continue;
    const first = Math.max(0, x - 7), last = Math.min(pixels.width - 1, x + 7);
    if (first > last) continue;
    const from = (sy * pixels.width + first) * 4;
    out.set(pixels.data.subarray(from, (sy * pixels.width + last + 1) * 4), (row * 15 + (first - (x - 7))) * 4);
  }
  return out;
}

export interface FrozenPicture {
  canvas: HTMLCanvasElement;
  pixels: RawPixels;
}

type SharedBufferTaker = (name: string) => ArrayBuffer | null;

// The rows the core shared with this page under the capture's token, taken once; null without.
export function takeSharedPicture(token: string): ArrayBuffer | null {
  const take = (window as unknown as { __vexoSharedBuffer?: SharedBufferTaker }).__vexoSharedBuffer;
  if (typeof take !== "function") return null;
  const buffer = take(`frozen-${token}`);
  return buffer instanceof ArrayBuffer ? buffer : null;
}

async function fetchFrozenPixels(token: string): Promise<ArrayBuffer> {
  let response: Response;
  try {
    response = await fetch(resourceUrl("capture", ["frozen", `${token}.rgba`]));
  } catch (error) {
    throw `overlay could not load the frozen capture: ${error}`;
  }
  if (!response.ok) throw "overlay could not load the frozen capture: frozen capture unavailable";
  return response.arrayBuffer();
}

export async function loadFrozenPicture(token: string): Promise<FrozenPicture> {
  const pixels = parseFrozenPixels(takeSharedPicture(token) ?? (await fetchFrozenPixels(token)));
  if (!pixels) throw "overlay could not decode the frozen capture";
  const canvas = document.createElement("canvas");
  canvas.width = pixels.width;
  canvas.height = pixels.height;
  const context = canvas.getContext("2d", { colorSpace: "srgb" });
  if (!context) throw "overlay could not decode the frozen capture";
  context.putImageData(new ImageData(pixels.data, pixels.width, pixels.height), 0, 0);
  return { canvas, pixels };
}

// Image sources the annotation canvas draws from: a decoded image or a frozen picture's canvas.
export type PictureSource = HTMLImageElement | HTMLCanvasElement;

export function pictureSize(source: PictureSource): { width: number; height: number } {
  return source instanceof HTMLCanvasElement
    ? { width: source.width, height: source.height }
    : { width: source.naturalWidth, height: source.naturalHeight };
}
