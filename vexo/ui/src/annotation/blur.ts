// Gaussian blur of RGBA pixels approximated by three box blurs, on premultiplied colours.

// Widths of the three boxes whose succession approximates a Gaussian of deviation sigma.
export function boxWidths(sigma: number): number[] {
  let w = Math.floor(Math.sqrt(4 * sigma * sigma + 1));
  if (w % 2 === 0) w -= 1;
  const m = Math.round((12 * sigma * sigma - 3 * w * w - 12 * w - 9) / (-4 * w - 4));
  return [0, 1, 2].map((i) => (i < m ? w : w + 2));
}

// One box pass along rows (stride 1) or columns; edge pixels repeat.
function boxPass(src: Float32Array, dst: Float32Array, width: number, height: number, radius: number, horizontal: boolean): void {
  const length = horizontal ? width : height;
  const lines = horizontal ? height : width;
  const step = horizontal ? 4 : width * 4;
  const norm = 1 / (2 * radius + 1);
  for (let line = 0; line < lines; line++) {
    const base = horizontal ? line * width * 4 : line * 4;
    for (let c = 0; c < 4; c++) {
      const at = (i: number) => src[base + Math.min(length - 1, Math.max(0, i)) * step + c];
      let sum = 0;
      for (let i = -radius; i <= radius; i++) sum += at(i);
      for (let i = 0; i < length; i++) {
        dst[base + i * step + c] = sum * norm;
        sum += at(i + radius + 1) - at(i - radius);
      }
    }
  }
}

export function blurRGBA(data: Uint8ClampedArray, width: number, height: number, sigma: number): void {
  if (!(sigma > 0) || width < 1 || height < 1) return;
  const n = width * height * 4;
  const a = new Float32Array(n);
  const b = new Float32Array(n);
  for (let i = 0; i < n; i += 4) {
    const alpha = data[i + 3] / 255;
    a[i] = data[i] * alpha;
    a[i + 1] = data[i + 1] * alpha;
    a[i + 2] = data[i + 2] * alpha;
    a[i + 3] = data[i + 3];
  }
  for (const w of boxWidths(sigma)) {
    const radius = (w - 1) / 2;
    if (radius < 1) continue;
    boxPass(a, b, width, height, radius, true);
    boxPass(b, a, width, height, radius, false);
  }
  for (let i = 0; i < n; i += 4) {
    const alpha = a[i + 3];
    if (alpha <= 0) {
      data[i] = data[i + 1] = data[i + 2] = data[i + 3] = 0;
      continue;
    }
    const k = 255 / alpha;
    data[i] = a[i] * k;
    data[i + 1] = a[i + 1] * k;
    data[i + 2] = a[i + 2] * k;
    data[i + 3] = alpha;
  }
}
