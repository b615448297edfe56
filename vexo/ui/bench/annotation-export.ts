// Export time of a 3840 x 2160 selection with 200 rectangles and two blur mosaics, next to
// ImageMagick drawing the same rectangles and blurs (a whole process per export), in one run.
//   node bench/run.mjs [--runs N]
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buildFixture } from "../tests/support/annotation";
import { encodePng, fixturePicture } from "../tests/support/png";
import { launchBrowser, openPage, servePage } from "../tests/support/page";

const W = 3840, H = 2160;
const runs = Number(process.argv[process.argv.indexOf("--runs") + 1]) || 5;

// A fixed pseudo-random layout, so every run draws the same marks.
let seed = 7;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const rectangles = Array.from({ length: 200 }, (_, i) => {
  const width = 40 + Math.round(random() * 400), height = 30 + Math.round(random() * 300);
  return { kind: "rectangle", id: i + 1, rect: { x: Math.round(random() * (W - width)), y: Math.round(random() * (H - height)), width, height }, color: "cherry", width: 3 };
});
const blurs = [
  { x: 200, y: 200, width: 900, height: 500 },
  { x: 2400, y: 1300, width: 1000, height: 600 },
].map((r, i) => ({
  kind: "mosaic", id: 1000 + i, points: [{ x: r.x, y: r.y }, { x: r.x + r.width, y: r.y + r.height }],
  brushDiameter: 120, intensity: "standard", style: "blur", shape: "rectangle",
}));
const document = { schemaVersion: 1, canvas: { width: W, height: H }, sourcePixels: { width: W, height: H }, marks: [...rectangles, ...blurs] };
// The blur radius the engine uses for these mosaics: round(120 × 0.25) = 30 pixels.
const SIGMA = 30;

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function ours(): Promise<{ ms: number; bytes: number }> {
  const dir = await buildFixture(W, H, document);
  const server = await servePage(dir);
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 3900, height: 2300 } });
    const page = await openPage(context, `${server.origin}/index.html?display=${W},${H}&selection=0,0,${W},${H}&document=1`, {
      get_annotation_appearance: { error: "not in the benchmark" },
      log_frontend_error: { value: null },
    });
    await page.page.locator('#root[data-ready="true"]').waitFor({ state: "attached", timeout: 60_000 });
    const result = await page.page.evaluate((n) => (window as unknown as { __annot: { timeExports(n: number): Promise<{ times: number[]; bytes: number; marks: number }> } }).__annot.timeExports(n), runs + 1);
    if (result.bytes === 0 || result.marks !== document.marks.length) throw new Error(`the export gave ${result.bytes} bytes with ${result.marks} marks`);
    return { ms: median(result.times.slice(1)), bytes: result.bytes };
  } finally {
    await browser.close();
    await server.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

function imageMagick(): { ms: number; bytes: number } {
  const dir = mkdtempSync(join(tmpdir(), "vexo-annotation-bench-"));
  try {
    const source = join(dir, "source.png"), out = join(dir, "out.png");
    writeFileSync(source, encodePng(W, H, fixturePicture(W, H)));
    const draw = rectangles.map(({ rect: r }) => `roundrectangle ${r.x},${r.y} ${r.x + r.width},${r.y + r.height} 2,2`).join(" ");
    const args = [source, "-fill", "none", "-stroke", "#FA476E", "-strokewidth", "3", "-draw", draw];
    for (const b of blurs) {
      const [a, z] = b.points;
      args.push("-region", `${z.x - a.x}x${z.y - a.y}+${a.x}+${a.y}`, "-blur", `0x${SIGMA}`, "+region");
    }
    args.push(out);
    const times: number[] = [];
    let bytes = 0;
    for (let i = 0; i < runs; i++) {
      const start = performance.now();
      const run = spawnSync("/usr/bin/convert", args, { encoding: "utf8" });
      times.push(performance.now() - start);
      if (run.status !== 0) throw new Error(`convert failed: ${run.stderr}`);
      bytes = statSync(out).size;
    }
    return { ms: median(times), bytes };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const page = await ours();
const magick = imageMagick();
console.log(`annotation export ${W}x${H}, 200 rectangles + 2 blur mosaics, median of ${runs}:`);
console.log(`  page engine (chromium): ${page.ms.toFixed(0)} ms, PNG ${(page.bytes / 1e6).toFixed(1)} MB`);
console.log(`  ImageMagick convert -draw / -region -blur: ${magick.ms.toFixed(0)} ms, PNG ${(magick.bytes / 1e6).toFixed(1)} MB`);
console.log(`  ratio page / ImageMagick: ${(page.ms / magick.ms).toFixed(2)}`);
