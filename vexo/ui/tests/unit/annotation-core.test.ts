// The page's document checks and the core's agree on the edges of the limits: one table, both sides.
import { test } from "node:test";
import assert from "node:assert/strict";
import { validateDocument } from "../../src/annotation/document";
import { annotationProbe, coreVerdict } from "../support/annotation-probe";

const pen = (id: number) => ({ kind: "pen", id, points: [{ x: 1, y: 1 }], color: "cherry", width: 3 });
const callout = (number: number) => ({
  kind: "callout", id: 1, center: { x: 20, y: 20 }, number, text: "", labelRect: { x: 50, y: 10, width: 40, height: 20 },
  color: "mint", size: 24, fontSize: 12, style: "outline",
});
// A 16 x 16 tile with spacing 16 repeats every 32 units: (width / 32 + 1) x (height / 32 + 1) copies.
const tiled = (id: number) => ({
  kind: "watermark", id, text: "x", rect: { x: 0, y: 0, width: 16, height: 16 }, color: "black", fontSize: 12, opacity: 0.2,
  rotation: 0, mode: "tiled", spacing: 16,
});
const single = (id: number) => ({ ...tiled(id), mode: "single", rect: { x: 4, y: 4, width: 8, height: 8 } });
const doc = (marks: unknown[], width = 400, height = 200) => ({
  schemaVersion: 1, canvas: { width, height }, sourcePixels: { width, height }, marks,
});

const EDGES: Array<[string, unknown, boolean]> = [
  ["2048 marks", doc(Array.from({ length: 2048 }, (_, i) => pen(i))), true],
  ["2049 marks", doc(Array.from({ length: 2049 }, (_, i) => pen(i))), false],
  ["callout 999", doc([callout(999)]), true],
  ["callout 1000", doc([callout(1000)]), false],
  ["duplicate ids", doc([pen(7), pen(7)]), false],
  ["ids 0 and -0", doc([pen(0), pen(-0)]), false],
  ["id 1.5", doc([pen(1.5)]), true],
  ["id -1", doc([pen(-1)]), false],
  ["4096 copies of one watermark", doc([tiled(1)], 15 * 32, 255 * 32), true],
  ["4097 copies of one watermark", doc([tiled(1)], 16 * 32, 240 * 32), false],
  ["8192 copies in all", doc([tiled(1), tiled(2)], 15 * 32, 255 * 32), true],
  ["8193 copies in all", doc([tiled(1), tiled(2), single(3)], 15 * 32, 255 * 32), false],
  ["watermark text of 512", doc([{ ...tiled(1), text: "w".repeat(512) }]), true],
  ["watermark text of 513", doc([{ ...tiled(1), text: "w".repeat(513) }]), false],
];

test("the page and the core agree on the limits' edges", { skip: annotationProbe ? false : "VEXO_ANNOTATION_PROBE is not set" }, () => {
  for (const [name, document, passes] of EDGES) {
    let page: string | null = null;
    try {
      validateDocument(document);
    } catch (error) {
      page = (error as Error).message;
    }
    const core = coreVerdict(JSON.stringify(document));
    assert.equal(page === null, passes, `page on ${name}: ${page}`);
    assert.equal(core === null, passes, `core on ${name}: ${core}`);
  }
});
