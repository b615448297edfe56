import { describe, test } from "node:test";
import assert from "node:assert/strict";
import type { BrowserContext } from "playwright-core";
import { useAnnotationHarness } from "../support/annotation";
import { join } from "node:path";
import { annotationProbe, coreSource, coreVerdict } from "../support/annotation-probe";
import { openPage, type FakeCorePage } from "../support/page";
import { markExtent } from "../../src/annotation/document";
import { type AnnotationDocument, type AnnotationMark, DEFAULT_APPEARANCE } from "../../src/annotation/model";
import { growRect, contains, type Rect } from "../../src/annotation/geometry";
import { markedPatches } from "../../src/annotation/marked-patches";

// Display 400 x 200; the frozen picture at scale 1 and at scale 2.
const harness = useAnnotationHarness([[400, 200], [800, 400]]);
const CANVAS_LEFT = 20, CANVAS_TOP = 20;

interface Exported {
  width: number;
  height: number;
  document: AnnotationDocument;
  exported: string;
  source: string;
}

// Where the fixture page of the running test cuts its selection, for the core's source.
let current = { server: 0, display: { width: 400, height: 200 }, selection: { x: 50, y: 40, width: 300, height: 140 } };

async function withFixture(body: (page: FakeCorePage) => Promise<void>, query = "", server = 0) {
  const params = new URLSearchParams(query);
  const numbers = (name: string, fallback: string) => (params.get(name) ?? fallback).split(",").map(Number);
  const [dw, dh] = numbers("display", "400,200");
  const [sx, sy, sw, sh] = numbers("selection", "50,40,300,140");
  current = { server, display: { width: dw, height: dh }, selection: { x: sx, y: sy, width: sw, height: sh } };
  const context: BrowserContext = await harness.browser.newContext({ viewport: { width: 900, height: 700 } });
  try {
    const page = await openPage(context, `${harness.servers[server].origin}/index.html${query}`, {
      get_language: { value: "" },
      get_locale: { value: "" },
      log_frontend_error: { value: null },
      // The core answers late, as it may.
      get_annotation_appearance: { after: 200, answer: { value: DEFAULT_APPEARANCE } },
      set_annotation_appearance: { after: 200, answer: { merge: "appearance", value: { ...DEFAULT_APPEARANCE } } },
    });
    const errors: string[] = [];
    page.page.on("pageerror", (error) => errors.push(error.message));
    await page.page.locator(`#root[data-ready="true"]`).waitFor({ state: "attached", timeout: 10_000 });
    await page.page.locator("[data-fixture]").focus();
    await body(page);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
}

const at = (x: number, y: number) => ({ x: CANVAS_LEFT + x, y: CANVAS_TOP + y });

async function drag(page: FakeCorePage, from: [number, number], to: [number, number], steps = 8) {
  const a = at(...from), b = at(...to);
  await page.page.mouse.move(a.x, a.y);
  await page.page.mouse.down();
  await page.page.mouse.move(b.x, b.y, { steps });
  await page.page.mouse.up();
}

async function click(page: FakeCorePage, x: number, y: number) {
  const p = at(x, y);
  await page.page.mouse.click(p.x, p.y);
}

const marks = (page: FakeCorePage) => page.page.evaluate(() => (window as unknown as { __annot: { marks: AnnotationMark[] } }).__annot.marks);

async function exportPixels(page: FakeCorePage): Promise<{ result: Exported; exported: Buffer; source: Buffer }> {
  const result = await page.page.evaluate(() => (window as unknown as { __annot: { exportPixels(): Promise<Exported> } }).__annot.exportPixels());
  assert.ok(result, "export gave a result");
  const exported = Buffer.from(result.exported, "base64");
  // The core's own cut of the frozen picture when its test tool is at hand, else the page's.
  const source = annotationProbe
    ? coreSource(join(harness.dirs[current.server], "fixture.png"), current.display, current.selection, { width: result.width, height: result.height })
    : Buffer.from(result.source, "base64");
  assert.equal(source.length, exported.length);
  const e = { result, exported, source };
  assert.deepEqual(outsidePatches(e), [], "every pixel the marks changed lies in the parts the overlay sends the core");
  return e;
}

// Pixels that differ from the source outside the marks' reach, whose tiles are the parts the
// overlay reads back for the core (here tiles of one pixel, never the whole picture).
function outsidePatches(e: { result: Exported; exported: Buffer; source: Buffer }): Array<[number, number]> {
  const { width, height, document } = e.result;
  const patches = markedPatches(document.marks, document.canvas, { width, height }, 1, 2);
  const missed: Array<[number, number]> = [];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      if (e.exported.compare(e.source, i, i + 4, i, i + 4) === 0) continue;
      if (!patches.some((p) => x >= p.x && x < p.x + p.width && y >= p.y && y < p.y + p.height)) missed.push([x, y]);
    }
  }
  return missed.slice(0, 5);
}

// Pixels whose square lies wholly outside every mark's extent (grown by a pixel for smoothing)
// must equal the source; returns how many differ and how many were compared.
function outsideDifferences(e: { result: Exported; exported: Buffer; source: Buffer }, extraAreas: Rect[] = []): { differing: number; compared: number } {
  const { width, height, document } = e.result;
  const kx = width / document.canvas.width, ky = height / document.canvas.height;
  const areas = [...document.marks.map((m) => markExtent(m)), ...extraAreas].map((r) => growRect({ x: r.x * kx, y: r.y * ky, width: r.width * kx, height: r.height * ky }, 1.5));
  let differing = 0, compared = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (areas.some((r) => contains(r, { x: x + 0.5, y: y + 0.5 }))) continue;
      compared++;
      const i = (y * width + x) * 4;
      if (e.exported.compare(e.source, i, i + 4, i, i + 4) !== 0) differing++;
    }
  }
  return { differing, compared };
}

// Pixels of the export that differ from the source within [x0, x1) x [y0, y1) (export pixels).
function differingIn(e: { result: Exported; exported: Buffer; source: Buffer }, x0: number, y0: number, x1: number, y1: number): number {
  let differing = 0;
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const i = (y * e.result.width + x) * 4;
      if (e.exported.compare(e.source, i, i + 4, i, i + 4) !== 0) differing++;
    }
  }
  return differing;
}

function pixel(e: { result: Exported; exported: Buffer }, x: number, y: number): string {
  const kx = e.result.width / e.result.document.canvas.width, ky = e.result.height / e.result.document.canvas.height;
  const i = (Math.floor(y * ky) * e.result.width + Math.floor(x * kx)) * 4;
  return "#" + [0, 1, 2].map((c) => e.exported[i + c].toString(16).padStart(2, "0")).join("").toUpperCase() + (e.exported[i + 3] === 255 ? "" : `/${e.exported[i + 3]}`);
}

function assertCoreReads(document: AnnotationDocument) {
  if (!annotationProbe) return;
  assert.equal(coreVerdict(JSON.stringify(document)), null, "the core reads the exported document");
}

describe("annotation canvas", () => {
  test("without marks the export is the selection's source pixels, at the frozen picture's resolution", async () => {
    const cases = [
      { query: "?selection=50,40,300,140", server: 0, size: [300, 140] },
      { query: "?selection=33,17,100,50", server: 1, size: [200, 100] },
    ];
    for (const c of cases) {
      await withFixture(async (page) => {
        const e = await exportPixels(page);
        assert.deepEqual([e.result.width, e.result.height], c.size);
        assert.deepEqual(e.result.document.sourcePixels, { width: c.size[0], height: c.size[1] });
        assert.ok(e.exported.equals(e.source), "every pixel equals the source");
        assertCoreReads(e.result.document);
      }, c.query, c.server);
    }
  });

  test("rectangle, pen dot, line and arrow: preset colours inside, source pixels outside every mark", async () => {
    for (const server of [0, 1]) {
      await withFixture(async (page) => {
        await page.page.keyboard.press("r");
        await drag(page, [30, 30], [130, 90]);
        // A click with the rectangle tool makes nothing.
        await click(page, 200, 30);
        await page.page.keyboard.press("p");
        await click(page, 200, 100);
        await page.page.keyboard.press("l");
        await drag(page, [20, 120], [120, 120]);
        await drag(page, [150, 125], [151, 125], 1);
        await page.page.keyboard.press("a");
        await drag(page, [170, 20], [270, 60]);
        const list = await marks(page);
        assert.deepEqual(list.map((m) => m.kind), ["rectangle", "pen", "line", "arrow"]);
        assert.deepEqual((list[0] as Extract<AnnotationMark, { kind: "rectangle" }>).rect, { x: 30, y: 30, width: 100, height: 60 });
        assert.equal((list[1] as Extract<AnnotationMark, { kind: "pen" }>).points.length, 1);
        const e = await exportPixels(page);
        assert.equal(pixel(e, 80, 30), "#FA476E", "rectangle stroke");
        assert.equal(pixel(e, 200, 100), "#FA476E", "pen dot");
        assert.equal(pixel(e, 70, 120), "#FA476E", "line");
        const outside = outsideDifferences(e);
        assert.ok(outside.compared > 20_000 * (server + 1));
        assert.equal(outside.differing, 0);
        assertCoreReads(e.result.document);
      }, "", server);
    }
  });

  test("a pixel mosaic draws uniform blocks; a blur changes only its clip area", async () => {
    await withFixture(async (page) => {
      await page.page.keyboard.press("m");
      await page.page.getByRole("button", { name: "Rectangle" }).click();
      await page.page.locator("[data-fixture]").focus();
      // Block size 12, aligned to the canvas grid.
      await drag(page, [24, 24], [96, 72]);
      let e = await exportPixels(page);
      assert.equal(e.result.document.marks[0].kind, "mosaic");
      for (let by = 24; by < 72; by += 12) {
        for (let bx = 24; bx < 96; bx += 12) {
          const colours = new Set<string>();
          for (let y = by; y < by + 12; y++) for (let x = bx; x < bx + 12; x++) colours.add(pixel(e, x, y));
          assert.equal(colours.size, 1, `block at ${bx},${by}`);
        }
      }
      assert.notEqual(pixel(e, 30, 30), pixel(e, 42, 30));
      assert.equal(outsideDifferences(e).differing, 0);
      assertCoreReads(e.result.document);

      await page.page.keyboard.press("Control+z");
      assert.equal((await marks(page)).length, 0);
      await page.page.getByRole("button", { name: "Blur" }).click();
      await page.page.locator("[data-fixture]").focus();
      await drag(page, [150, 30], [250, 100]);
      e = await exportPixels(page);
      const outside = outsideDifferences(e);
      assert.equal(outside.differing, 0);
      const changed = differingIn(e, 155, 35, 245, 95);
      assert.ok(changed > 4000, `the blur changed ${changed} pixels: ${JSON.stringify(e.result.document.marks)}`);
      assertCoreReads(e.result.document);
    });
  });

  test("text: Enter commits, Shift+Enter breaks the line, Esc cancels, a blank double-click finishes without an empty text", async () => {
    await withFixture(async (page) => {
      await page.page.keyboard.press("t");
      await click(page, 40, 40);
      const field = page.page.locator("textarea.vexo-text-editor");
      await field.waitFor();
      await page.page.keyboard.type("Hello");
      await page.page.keyboard.press("Shift+Enter");
      await page.page.keyboard.type("world");
      await page.page.keyboard.press("Enter");
      await field.waitFor({ state: "detached" });
      let list = await marks(page);
      assert.equal(list.length, 1);
      assert.equal((list[0] as Extract<AnnotationMark, { kind: "text" }>).text, "Hello\nworld");

      // The new text is selected: the first press elsewhere only deselects it.
      await click(page, 180, 90);
      assert.equal(await page.page.locator("textarea").count(), 0);
      // Past the double-click interval, or the two presses would finish the capture.
      await page.page.waitForTimeout(700);
      await click(page, 180, 90);
      await field.waitFor();
      await page.page.keyboard.type("gone");
      await page.page.keyboard.press("Escape");
      await field.waitFor({ state: "detached" });
      assert.equal((await marks(page)).length, 1);

      const p = at(240, 120);
      await page.page.mouse.dblclick(p.x, p.y);
      await page.page.waitForFunction(() => (window as unknown as { __annot: { finished: number } }).__annot.finished === 1);
      assert.equal(await page.page.locator("textarea").count(), 0);
      list = await marks(page);
      assert.equal(list.length, 1);
      assertCoreReads({ schemaVersion: 1, canvas: { width: 300, height: 140 }, sourcePixels: { width: 300, height: 140 }, marks: list });
    });
  });

  test("move, resize and undo each take one step", async () => {
    await withFixture(async (page) => {
      await page.page.keyboard.press("r");
      await drag(page, [30, 30], [130, 90]);
      await page.page.keyboard.press("v");
      await drag(page, [80, 60], [100, 70]);
      const rect = async () => ((await marks(page))[0] as Extract<AnnotationMark, { kind: "rectangle" }>).rect;
      assert.deepEqual(await rect(), { x: 50, y: 40, width: 100, height: 60 });
      await drag(page, [150, 100], [170, 120]);
      assert.deepEqual(await rect(), { x: 50, y: 40, width: 120, height: 80 });
      // Past the canvas edge the handle stops at it.
      await drag(page, [170, 120], [400, 300]);
      assert.deepEqual(await rect(), { x: 50, y: 40, width: 250, height: 100 });
      await page.page.keyboard.press("Control+z");
      assert.deepEqual(await rect(), { x: 50, y: 40, width: 120, height: 80 });
      await page.page.keyboard.press("Control+z");
      assert.deepEqual(await rect(), { x: 50, y: 40, width: 100, height: 60 });
      await page.page.keyboard.press("Control+z");
      assert.deepEqual(await rect(), { x: 30, y: 30, width: 100, height: 60 });
      await page.page.keyboard.press("Control+Shift+z");
      assert.deepEqual(await rect(), { x: 50, y: 40, width: 100, height: 60 });
    });
  });

  test("dragging the pen-width slider sends one appearance patch after the drag settles and is one undo step", async () => {
    await withFixture(async (page) => {
      await page.page.keyboard.press("p");
      await drag(page, [30, 30], [130, 90]);
      await page.page.keyboard.press("v");
      await click(page, 80, 60);
      const range = page.page.getByRole("slider", { name: "Brush" });
      const box = (await range.boundingBox())!;
      const xFor = (value: number) => box.x + 6 + ((value - 1) / 23) * (box.width - 12);
      const y = box.y + box.height / 2;
      // The page's clock moves only as the test says: on a loaded machine two movements can lie
      // more than 180 ms apart, which rightly sends the width reached so far.
      const clock = page.page.clock;
      await clock.install();
      await clock.pauseAt(Date.now() + 1000);
      await page.page.mouse.move(xFor(3), y);
      await page.page.mouse.down();
      for (const v of [4, 5, 6, 7, 8, 9, 10]) {
        if (v > 4) await clock.runFor(100);
        await page.page.mouse.move(xFor(v), y, { steps: 2 });
      }
      await page.page.mouse.up();
      assert.equal(await range.inputValue(), "10");
      const width = async () => ((await marks(page))[0] as Extract<AnnotationMark, { kind: "pen" }>).width;
      assert.equal(await width(), 10);
      await clock.runFor(120);
      assert.deepEqual(await page.callsOf("set_annotation_appearance"), []);
      await clock.runFor(200);
      assert.deepEqual(await page.callsOf("set_annotation_appearance"), [{ appearance: { penWidth: 10 } }]);
      await clock.resume();
      await page.page.locator("[data-fixture]").focus();
      await page.page.keyboard.press("Control+z");
      assert.equal(await width(), 3);
      await page.page.keyboard.press("Control+z");
      assert.equal((await marks(page)).length, 0);
    });
  });

  test("callouts: the description editor keeps Enter for new lines; an empty description exports the badge alone", async () => {
    await withFixture(async (page) => {
      await page.page.keyboard.press("n");
      await click(page, 40, 40);
      const field = page.page.locator("textarea.vexo-callout-editor");
      await field.waitFor();
      await page.page.keyboard.type("Step one");
      await page.page.keyboard.press("Enter");
      await page.page.keyboard.type("two");
      await page.page.keyboard.press("Control+Enter");
      await field.waitFor({ state: "detached" });
      // The first press elsewhere deselects the new callout; the next, past the double-click
      // interval, makes the second one.
      await click(page, 200, 100);
      await page.page.waitForTimeout(700);
      await click(page, 200, 100);
      await field.waitFor();
      await page.page.keyboard.press("Escape");
      await field.waitFor({ state: "detached" });
      const list = (await marks(page)) as Array<Extract<AnnotationMark, { kind: "callout" }>>;
      assert.deepEqual(list.map((m) => [m.kind, m.text]), [["callout", "Step one\ntwo"], ["callout", ""]]);
      // Clicked callouts put their labels to the right of the badge.
      assert.ok(list[0].labelRect.x >= list[0].center.x + list[0].size / 2);
      // The canvas' right edge sends the second label left.
      assert.ok(list[1].labelRect.x + list[1].labelRect.width <= list[1].center.x - list[1].size / 2);
      const e = await exportPixels(page);
      const badgeOnly = { ...list[1], labelRect: { ...list[1].labelRect, width: 0, height: 0 } };
      const extents = e.result.document.marks.filter((m) => m.id !== list[1].id).map((m) => markExtent(m));
      const outside = outsideDifferences({ ...e, result: { ...e.result, document: { ...e.result.document, marks: [badgeOnly] } } }, extents);
      assert.equal(outside.differing, 0, "nothing is drawn where the empty label would be");
      assertCoreReads(e.result.document);
    }, "?selection=50,40,260,140");
  });

  test("label bubbles: Enter commits, the dot button flips the direction in one step", async () => {
    await withFixture(async (page) => {
      await page.page.keyboard.press("b");
      await click(page, 120, 50);
      const field = page.page.locator("textarea.vexo-label-text-editor");
      await field.waitFor();
      await page.page.keyboard.type("Tag");
      await page.page.keyboard.press("Enter");
      await field.waitFor({ state: "detached" });
      const label = async () => (await marks(page))[0] as Extract<AnnotationMark, { kind: "text" }>;
      const before = await label();
      assert.deepEqual([before.text, before.labelDirection], ["Tag", "left"]);
      await page.page.getByRole("button", { name: "Point label right" }).click();
      assert.equal((await label()).labelDirection, "right");
      await page.page.locator("[data-fixture]").focus();
      await page.page.keyboard.press("Control+z");
      assert.deepEqual(await label(), before);
      assertCoreReads({ schemaVersion: 1, canvas: { width: 300, height: 140 }, sourcePixels: { width: 300, height: 140 }, marks: [before] });
    });
  });

  test("a callout's description field drags its label by the padding band; the text is kept and the move is one step", async () => {
    await withFixture(async (page) => {
      await page.page.keyboard.press("n");
      await click(page, 60, 50);
      const field = page.page.locator("textarea.vexo-callout-editor");
      await field.waitFor();
      await page.page.keyboard.type("Band");
      const before = ((await marks(page)) as Array<Extract<AnnotationMark, { kind: "callout" }>>)[0];
      const box = (await field.boundingBox())!;
      const cursorAt = async (x: number, y: number) => {
        await page.page.mouse.move(x, y);
        return field.evaluate((element) => (element as HTMLElement).style.cursor);
      };
      assert.equal(await cursorAt(box.x + box.width / 2, box.y + box.height / 2), "text");
      assert.equal(await cursorAt(box.x + 2, box.y + box.height / 2), "move");
      // A press on the band that moves less than 3 px leaves the editor as it was.
      await page.page.mouse.down();
      await page.page.mouse.move(box.x + 3, box.y + box.height / 2);
      await page.page.mouse.up();
      assert.equal(await field.count(), 1);
      await page.page.mouse.move(box.x + 2, box.y + box.height / 2);
      await page.page.mouse.down();
      await page.page.mouse.move(box.x + 42, box.y + box.height / 2 + 30, { steps: 6 });
      await page.page.mouse.up();
      await field.waitFor({ state: "detached" });
      const after = ((await marks(page)) as Array<Extract<AnnotationMark, { kind: "callout" }>>)[0];
      assert.equal(after.text, "Band");
      assert.deepEqual(after.center, before.center, "the badge stays");
      assert.equal(Math.round(after.labelRect.x - before.labelRect.x), 40);
      assert.equal(Math.round(after.labelRect.y - before.labelRect.y), 30);
      await page.page.locator("[data-fixture]").focus();
      await page.page.keyboard.press("Control+z");
      const undone = ((await marks(page)) as Array<Extract<AnnotationMark, { kind: "callout" }>>)[0];
      assert.deepEqual([undone.text, undone.labelRect.x, undone.labelRect.y], ["Band", before.labelRect.x, before.labelRect.y]);
    });
  });

  test("a double-click finds the callout pressed by its first click after the canvas moved under the pointer", async () => {
    await withFixture(async (page) => {
      await page.page.keyboard.press("n");
      await click(page, 100, 60);
      const field = page.page.locator("textarea.vexo-callout-editor");
      await field.waitFor();
      await page.page.keyboard.type("Moved");
      await page.page.keyboard.press("Control+Enter");
      await field.waitFor({ state: "detached" });
      await page.page.keyboard.press("v");
      const shift = (left: number) => page.page.evaluate((x) => {
        (document.querySelector(".vexo-annotation-canvas")!.parentElement as HTMLElement).style.left = `${x}px`;
      }, left);
      const badge = at(100, 60);
      await page.page.mouse.move(badge.x, badge.y);
      await page.page.mouse.down();
      await page.page.mouse.up();
      await shift(CANVAS_LEFT - 60);
      // The second click lands on empty canvas; the callout is still found at the old place.
      await page.page.mouse.down({ clickCount: 2 });
      await page.page.mouse.up({ clickCount: 2 });
      await field.waitFor();
      assert.equal(await field.inputValue(), "Moved");
    });
  });

  test("a host that draws the marks gets them live, draft included, and the canvas draws only the chrome", async () => {
    await withFixture(async (page) => {
      type Live = { marks: AnnotationMark[]; draft: AnnotationMark | null; editedId: number | null } | null;
      const live = () => page.page.evaluate(() => (window as unknown as { __annot: { live: unknown } }).__annot.live) as Promise<Live>;
      const frames = () => page.page.evaluate(() => (window as unknown as { __annot: { frames: number } }).__annot.frames);
      const alphaAt = (x: number, y: number) => page.page.evaluate(([px, py]) => {
        const canvas = document.querySelector<HTMLCanvasElement>("canvas[data-annotation-canvas]")!;
        const scale = canvas.width / canvas.getBoundingClientRect().width;
        return canvas.getContext("2d")!.getImageData(Math.floor(px * scale), Math.floor(py * scale), 1, 1).data[3];
      }, [x, y]);
      assert.equal(await alphaAt(150, 70), 0, "no picture under the marks");
      await page.page.keyboard.press("r");
      const a = at(40, 30), b = at(160, 100);
      await page.page.mouse.move(a.x, a.y);
      await page.page.mouse.down();
      await page.page.mouse.move(b.x, b.y, { steps: 5 });
      const during = await live();
      assert.deepEqual([during?.draft?.kind, during?.marks.length], ["rectangle", 0]);
      const before = await frames();
      await page.page.mouse.up();
      const after = await live();
      assert.deepEqual(after?.marks.map((m) => m.kind), ["rectangle"]);
      assert.equal(after?.draft, null);
      assert.ok((await frames()) > before, "each drawn frame is reported");
      // The selected rectangle's chrome is drawn (a handle at its corner), its stroke is not.
      assert.ok((await alphaAt(160, 100)) > 200, "handle");
      assert.equal(await alphaAt(70, 30), 0, "stroke left to the host");
      await page.page.keyboard.press("t");
      await click(page, 200, 110);
      await page.page.locator("textarea").waitFor();
      await page.page.keyboard.type("x");
      const editing = await live();
      assert.equal(editing?.marks.length, 1, "a new text is not a mark until committed");
      assert.equal(typeof editing?.editedId, "number");
    }, "?live=1");
  });

  test("a visible viewport: only that part is backed by pixels, and the pointer still maps onto the whole view", async () => {
    await withFixture(async (page) => {
      const canvas = page.page.locator("canvas[data-annotation-canvas]");
      const shape = await canvas.evaluate((element) => {
        const c = element as HTMLCanvasElement;
        const r = c.getBoundingClientRect();
        return { width: c.width, height: c.height, box: [r.left, r.top, r.width, r.height], ratio: devicePixelRatio };
      });
      // 100.3 .. 250.8 rounds outwards to 100 .. 251 at one device pixel per view pixel.
      assert.deepEqual(shape, { width: 151, height: 100, box: [20 + 100, 20 + 20, 151, 100], ratio: 1 });
      await page.page.keyboard.press("r");
      await drag(page, [120, 40], [200, 90]);
      const list = (await marks(page)) as Array<Extract<AnnotationMark, { kind: "rectangle" }>>;
      assert.deepEqual(list.map((m) => m.rect), [{ x: 120, y: 40, width: 80, height: 50 }]);
      // The stroke's corner at view (120, 40) is pixel (20, 20) of the element.
      const alpha = await canvas.evaluate((element) => (element as HTMLCanvasElement).getContext("2d")!.getImageData(20, 20, 1, 1).data[3]);
      assert.ok(alpha > 200);
    }, "?viewport=100.3,20,150.5,100");
  });

  test("the watermark tool opens the document's watermark instead of making a second one", async () => {
    await withFixture(async (page) => {
      await page.page.keyboard.press("w");
      const field = page.page.locator("textarea").first();
      await field.waitFor();
      await page.page.keyboard.type("DRAFT");
      await page.page.keyboard.press("Enter");
      await field.waitFor({ state: "detached" });
      let list = await marks(page);
      assert.deepEqual(list.map((m) => [m.kind, (m as { text?: string }).text, (m as { mode?: string }).mode]), [["watermark", "DRAFT", "tiled"]]);
      await page.page.keyboard.press("v");
      await page.page.keyboard.press("w");
      await field.waitFor();
      assert.equal(await field.inputValue(), "DRAFT");
      await page.page.keyboard.press("Escape");
      list = await marks(page);
      assert.equal(list.length, 1);
      const e = await exportPixels(page);
      // Tiled: copies reach every quarter of the region, not only the central one.
      const { width, height } = e.result;
      for (const [qx, qy] of [[0, 0], [1, 0], [0, 1], [1, 1]]) {
        const differing = differingIn(e, qx * (width / 2), qy * (height / 2), (qx + 1) * (width / 2), (qy + 1) * (height / 2));
        assert.ok(differing > 50, `quarter ${qx},${qy}: ${differing}`);
      }
      assertCoreReads(e.result.document);
    });
  });
});
