// The annotation engine's fixture page: bundled with esbuild from tests/fixtures, served with the
// program's security policy beside a generated frozen picture.
import { build } from "esbuild";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";
import type { Browser } from "playwright-core";
import { encodePng, fixturePicture } from "./png";
import { launchBrowser, servePage, type PageServer } from "./page";

// The tests run bundled from a cache folder, always with vexo/ui as the working folder.
const uiDir = process.cwd();

export async function buildFixture(pictureWidth: number, pictureHeight: number, initialDocument?: unknown): Promise<string> {
  const dir = mkdtempSync(join(tmpdir(), "vexo-annotation-"));
  await build({
    entryPoints: [join(uiDir, "tests/fixtures/annotation-page.tsx")],
    outfile: join(dir, "annotation.js"),
    bundle: true,
    format: "esm",
    platform: "browser",
    target: "es2022",
    jsx: "automatic",
    jsxImportSource: "preact",
    logLevel: "warning",
    absWorkingDir: uiDir,
  });
  writeFileSync(join(dir, "index.html"), '<!doctype html><html><head><link rel="stylesheet" href="/annotation.css"></head><body style="margin:0;font-family:sans-serif"><div id="root"></div><script type="module" src="/annotation.js"></script></body></html>');
  writeFileSync(join(dir, "fixture.png"), encodePng(pictureWidth, pictureHeight, fixturePicture(pictureWidth, pictureHeight)));
  if (initialDocument) writeFileSync(join(dir, "document.json"), JSON.stringify(initialDocument));
  return dir;
}

// One fixture server per picture size and one browser for a test file.
export function useAnnotationHarness(sizes: Array<[number, number]>): { servers: PageServer[]; dirs: string[]; browser: Browser } {
  const dirs: string[] = [];
  const harness = { servers: [] as PageServer[], dirs, browser: undefined as unknown as Browser };
  before(async () => {
    for (const [w, h] of sizes) {
      const dir = await buildFixture(w, h);
      dirs.push(dir);
      harness.servers.push(await servePage(dir));
    }
    harness.browser = await launchBrowser();
  });
  after(async () => {
    await harness.browser?.close();
    for (const server of harness.servers) await server.close();
    for (const dir of dirs) rmSync(dir, { recursive: true, force: true });
  });
  return harness;
}
