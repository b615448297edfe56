import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { wrapText, layoutRuns } from "../../src/annotation/text-layout";
import { AnnotationHistory } from "../../src/annotation/history";
import { handleAt, resizeRect, type Handle } from "../../src/annotation/geometry";
import { hitTest, markBounds, tolerance } from "../../src/annotation/marks";
import {
  checkWatermarkLimits, cropDocument, cropToPixels, mapRegionToSource, validateDocument, watermarkGrid, WATERMARK_TOO_DENSE,
} from "../../src/annotation/document";
import { createCallout, fitCallout, fitLabel, nextCalloutNumber } from "../../src/annotation/callouts";
import { resizeMark, applyAppearance, newMarkId } from "../../src/annotation/edit";
import { AppearanceStore } from "../../src/annotation/appearance";
import { boxWidths } from "../../src/annotation/blur";
import { type AnnotationMark, type TextMark, DEFAULT_APPEARANCE } from "../../src/annotation/model";
import { labelBubble } from "../../src/annotation/marks";

// Every character 10 units wide, so lines are easy to count.
const measure = (text: string) => Array.from(text).length * 10;
const measurer = () => measure;

const pen = (id: number, x = 10, y = 10): AnnotationMark => ({ kind: "pen", id, points: [{ x, y }], color: "cherry", width: 3 });
const doc = (marks: unknown[], canvas = { width: 400, height: 200 }) => ({ schemaVersion: 1, canvas, sourcePixels: { width: 400, height: 200 }, marks });

describe("text layout", () => {
  test("wrapping", () => {
    const cases: Array<[string, number, string[]]> = [
      ["あいうえおかきくけこさし", 50, ["あいうえお", "かきくけこ", "さし"]],
      ["see https://example.com/a/very/long/path", 100, ["see", "https://ex", "ample.com/", "a/very/lon", "g/path"]],
      ["one two three", 70, ["one two", "three"]],
      ["  indented start", 100, ["  indented", "start"]],
      ["first\r\nsecond\n\nfourth", 200, ["first", "second", "", "fourth"]],
      ["漢字and英語", 40, ["漢字", "and英", "語"]],
      ["x", 0, ["x"]],
    ];
    for (const [text, width, lines] of cases) assert.deepEqual(wrapText(text, width, measure), lines, JSON.stringify(text));
  });

  test("tab runs start at multiples of eight spaces", () => {
    assert.deepEqual(layoutRuns("ab\tc\t\td", measure), {
      runs: [{ text: "ab", offset: 0 }, { text: "c", offset: 80 }, { text: "", offset: 160 }, { text: "d", offset: 240 }],
      width: 250,
    });
    // A tab counts in the width that decides wrapping.
    assert.deepEqual(wrapText("a\tb c", 90, measure), ["a\tb", "c"]);
  });
});

describe("history", () => {
  test("every operation is one step; live overwrites become one step when committed", () => {
    const h = new AnnotationHistory();
    const ids = () => h.elements.map((m) => `${m.id}:${m.kind === "pen" ? m.width : ""}`).join(",");
    h.append(pen(1));
    h.append(pen(2));
    assert.equal(h.replace(5, pen(9)), undefined);
    assert.equal(h.replace(0, { ...pen(1), width: 7 } as AnnotationMark)?.id, 1);
    assert.equal(ids(), "1:7,2:3");
    assert.equal(h.remove(1)?.id, 2);
    h.overwrite([{ ...pen(1), width: 8 } as AnnotationMark]);
    h.overwrite([{ ...pen(1), width: 9 } as AnnotationMark]);
    h.commitOverwrite(0, { ...pen(1), width: 7 } as AnnotationMark);
    assert.equal(ids(), "1:9");
    const expectUndo = ["1:7", "1:7,2:3", "1:3,2:3", "1:3", ""];
    for (const want of expectUndo) {
      h.undo();
      assert.equal(ids(), want);
    }
    assert.equal(h.undo(), undefined);
    assert.equal(h.canUndo, false);
    h.redo();
    h.redo();
    assert.equal(ids(), "1:3,2:3");
    const restore = h.checkpoint();
    h.append(pen(3));
    assert.equal(h.canRedo, false, "a new step clears the redo stack");
    restore();
    assert.equal(ids(), "1:3,2:3");
    assert.equal(h.canRedo, true);
    h.load([pen(4)]);
    assert.deepEqual([h.canUndo, h.canRedo, ids()], [false, false, "4:3"]);
  });
});

describe("geometry", () => {
  const bounds = { x: 0, y: 0, width: 100, height: 100 };
  test("resize rule", () => {
    const r = { x: 20, y: 20, width: 40, height: 40 };
    const cases: Array<[Handle, [number, number], number, unknown]> = [
      ["left", [90, 30], 16, { x: 44, y: 20, width: 16, height: 40 }],
      ["bottomRight", [200, 200], 16, { x: 20, y: 20, width: 80, height: 80 }],
      ["top", [50, -10], 8, { x: 20, y: 0, width: 40, height: 60 }],
      ["topLeft", [70, 70], 8, { x: 52, y: 52, width: 8, height: 8 }],
    ];
    for (const [handle, [x, y], min, want] of cases) assert.deepEqual(resizeRect(r, handle, { x, y }, bounds, min), want, handle);
  });

  test("handles: the first in order wins, none on a rectangle under 3 x 3", () => {
    assert.equal(handleAt({ x: 1, y: 1 }, { x: 0, y: 0, width: 2, height: 2 }, 5), null);
    assert.equal(handleAt({ x: 2, y: 2 }, { x: 0, y: 0, width: 4, height: 4 }, 3), "topLeft");
    assert.equal(handleAt({ x: 10, y: 5 }, { x: 0, y: 0, width: 10, height: 10 }, 0), "right");
  });

  test("bounds and hits per kind", () => {
    const t = tolerance({ width: 400, height: 200 }, { width: 400, height: 200 });
    const marks: Array<[AnnotationMark, unknown, Array<[number, number, boolean]>]> = [
      [{ kind: "pen", id: 1, points: [{ x: 10, y: 10 }, { x: 50, y: 10 }], color: "cherry", width: 4 }, { x: 8, y: 8, width: 44, height: 4 }, [[30, 16, true], [30, 18, false]]],
      [{ kind: "rectangle", id: 2, rect: { x: 10, y: 10, width: 20, height: 20 }, color: "cherry", width: 3 }, { x: 10, y: 10, width: 20, height: 20 }, [[20, 20, true], [35, 20, true], [37, 20, false]]],
      [{ kind: "arrow", id: 3, start: { x: 0, y: 0 }, end: { x: 100, y: 0 }, color: "cherry", width: 1 }, { x: -1, y: -1, width: 102, height: 2 }, [[50, 7, true], [50, 8, false]]],
      [{ kind: "watermark", id: 4, text: "w", rect: { x: 0, y: 0, width: 20, height: 10 }, color: "black", fontSize: 8, opacity: 1, rotation: 90, mode: "single", spacing: 16 },
        { x: 5, y: -5, width: 10, height: 20 }, [[10, 13, true], [21, 5, true], [25, 5, false]]],
      [{ kind: "callout", id: 5, center: { x: 20, y: 20 }, number: 1, text: "", labelRect: { x: 60, y: 10, width: 50, height: 20 }, color: "cherry", size: 20, fontSize: 12, style: "filled" },
        { x: 10, y: 10, width: 20, height: 20 }, [[34, 20, true], [70, 20, false]]],
      [{ kind: "mosaic", id: 6, points: [{ x: 0, y: 0 }, { x: 40, y: 20 }], brushDiameter: 20, intensity: "soft", style: "pixel", shape: "ellipse" },
        { x: 0, y: 0, width: 40, height: 20 }, [[20, 10, true], [1, 1, false]]],
    ];
    for (const [mark, bounds, points] of marks) {
      const b = markBounds(mark);
      assert.deepEqual(Object.fromEntries(Object.entries(b).map(([k, v]) => [k, Math.round(v * 1e6) / 1e6])), bounds, mark.kind);
      for (const [x, y, hit] of points) assert.equal(hitTest(mark, { x, y }, t), hit, `${mark.kind} at ${x},${y}`);
    }
  });

  test("new ids step past the clock and the ids in use", () => {
    const first = newMarkId([], 1000);
    assert.ok(first >= 1000);
    assert.equal(newMarkId([{ ...pen(first + 1) } as AnnotationMark, pen(first + 2)], 5), first + 3);
  });
});

describe("resizing marks", () => {
  const canvas = { width: 200, height: 100 };
  const text: TextMark = { kind: "text", id: 1, text: "ab", rect: { x: 100, y: 40, width: 40, height: 20 }, color: "cherry", background: "transparent", fontSize: 16 };
  test("a text grows uniformly and stops where its scaled box meets the canvas edge", () => {
    const out = resizeMark(text, { handle: "bottomRight", start: { x: 140, y: 60 }, pointer: { x: 400, y: 400 }, canvas, measure: measurer, radial: 1 }) as TextMark;
    // Room: 100 units to the right (factor 2.5), 60 below (factor 3): the smaller wins.
    assert.equal(out.fontSize, 40);
    assert.equal(out.rect.width, 100);
    assert.equal(out.rect.x + out.rect.width, 200);
  });

  test("a pen stroke is mapped into the new bounds with its width scaled", () => {
    const stroke: AnnotationMark = { kind: "pen", id: 2, points: [{ x: 10, y: 10 }, { x: 30, y: 30 }], color: "cherry", width: 2 };
    const out = resizeMark(stroke, { handle: "bottomRight", start: { x: 31, y: 31 }, pointer: { x: 53, y: 53 }, canvas, measure: measurer, radial: 1 });
    assert.ok(out && out.kind === "pen");
    assert.equal(out.width, 4);
    assert.deepEqual(out.points, [{ x: 11, y: 11 }, { x: 51, y: 51 }]);
  });
});

describe("document checks", () => {
  const base = () => doc([pen(1)]);
  const cases: Array<[string, (d: ReturnType<typeof base>) => unknown, string]> = [
    ["not an object", () => [], "document must be an object"],
    ["extra key", (d) => ({ ...d, extra: 1 }), 'document has unexpected field "extra"'],
    ["version", (d) => ({ ...d, schemaVersion: 2 }), "schemaVersion must equal 1"],
    ["missing canvas", ({ canvas: _c, ...d }) => d, "canvas is required"],
    ["canvas zero", (d) => ({ ...d, canvas: { width: 0, height: 1 } }), "canvas.width must be between 0 and 65536"],
    ["fractional pixels", (d) => ({ ...d, sourcePixels: { width: 1.5, height: 1 } }), "sourcePixels.width must be an integer"],
    ["marks not an array", (d) => ({ ...d, marks: {} }), "marks must be an array"],
    ["unknown kind", (d) => ({ ...d, marks: [{ kind: "blob", id: 1 }] }), "marks[0].kind has an unknown value"],
    ["kind not a string", (d) => ({ ...d, marks: [{ kind: 3, id: 1 }] }), "marks[0].kind must be a string"],
    ["unexpected mark field", (d) => ({ ...d, marks: [{ ...pen(1), shape: "brush" }] }), 'marks[0] has unexpected field "shape"'],
    ["missing width", (d) => ({ ...d, marks: [{ kind: "pen", id: 1, points: [{ x: 0, y: 0 }], color: "cherry" }] }), "marks[0].width is required"],
    ["negative id", (d) => ({ ...d, marks: [pen(-1)] }), "marks[0].id must be between 0 and 9007199254740991"],
    ["duplicate id", (d) => ({ ...d, marks: [pen(4), pen(4)] }), "marks[1].id contains duplicate id 4"],
    ["empty points", (d) => ({ ...d, marks: [{ ...pen(1), points: [] }] }), "marks[0].points must be a non-empty array"],
    ["far point", (d) => ({ ...d, marks: [{ ...pen(1), points: [{ x: 262145, y: 0 }] }] }), "marks[0].points[0].x must be between -262144 and 262144"],
    ["NaN", (d) => ({ ...d, marks: [{ ...pen(1), width: Number.NaN }] }), "marks[0].width must be a finite number"],
    ["colour", (d) => ({ ...d, marks: [{ ...pen(1), color: "red" }] }), "marks[0].color has an unknown value"],
    ["rect width", (d) => ({ ...d, marks: [pen(0), pen(1), { kind: "rectangle", id: 2, rect: { x: 0, y: 0, width: -1, height: 1 }, color: "mint", width: 2 }] }), "marks[2].rect.width must be between 0 and 262144"],
    ["style size", (d) => ({ ...d, marks: [{ ...pen(1), width: 4097 }] }), "marks[0].width must be between 0 and 4096"],
    ["callout number", (d) => ({ ...d, marks: [{ kind: "callout", id: 1, center: { x: 1, y: 1 }, number: 2.5, text: "", labelRect: { x: 0, y: 0, width: 1, height: 1 }, color: "mint", size: 9, fontSize: 9, style: "filled" }] }), "marks[0].number must be an integer"],
    ["mosaic corners", (d) => ({ ...d, marks: [{ kind: "mosaic", id: 1, points: [{ x: 0, y: 0 }], brushDiameter: 9, intensity: "soft", style: "blur", shape: "ellipse" }] }), "marks[0].points must contain two corners for a mosaic shape"],
    ["label direction", (d) => ({ ...d, marks: [{ kind: "text", id: 1, text: "a", rect: { x: 0, y: 0, width: 1, height: 1 }, color: "mint", background: "dark", fontSize: 9, labelDirection: "up" }] }), "marks[0].labelDirection has an unknown value"],
    ["watermark rect", (d) => ({ ...d, marks: [watermark({ rect: { x: 0, y: 0, width: 0, height: 5 } })] }), "marks[0].rect must have positive dimensions"],
    ["watermark spacing", (d) => ({ ...d, marks: [watermark({ spacing: 15 })] }), "marks[0].spacing must be between 16 and 4096"],
    ["watermark text", (d) => ({ ...d, marks: [watermark({ text: "w".repeat(513) })] }), "marks[0].text exceeds the watermark text limit"],
    ["text total", (d) => ({ ...d, marks: [textMark(1, "a".repeat(40000)), textMark(2, "b".repeat(30000))] }), "marks[1].text exceeds the total text limit of 65536"],
    ["callout text total", (d) => ({ ...d, marks: [textMark(1, "a".repeat(65536)), { kind: "callout", id: 2, center: { x: 1, y: 1 }, number: 1, text: "x", labelRect: { x: 0, y: 0, width: 1, height: 1 }, color: "mint", size: 9, fontSize: 9, style: "filled" }] }), "marks[1].text exceeds the total text limit"],
    ["points total", (d) => ({ ...d, marks: [{ ...pen(1), points: Array.from({ length: 100001 }, () => ({ x: 0, y: 0 })) }] }), "marks[0].points exceeds the total points limit of 100000"],
    ["too dense", (d) => ({ ...d, canvas: { width: 4000, height: 4000 }, marks: [watermark({ fontSize: 1, rect: { x: 0, y: 0, width: 2, height: 2 } })] }), `document ${WATERMARK_TOO_DENSE}`],
  ];
  for (const [name, mutate, problem] of cases) {
    test(`refuses: ${name}`, () => {
      const want = `Invalid annotation document: ${problem}${problem.endsWith(".") ? "" : "."}`;
      assert.throws(() => validateDocument(mutate(base())), (error: Error) => error.message === want || assert.fail(`${error.message} != ${want}`));
    });
  }

  test("a normalised copy keeps keys in their written order and passes ids like 1.5", () => {
    const input = doc([{ width: 2, color: "blue", points: [{ y: 2, x: 1 }], id: 1.5, kind: "pen" }]);
    assert.equal(JSON.stringify(validateDocument(input).marks[0]), '{"kind":"pen","id":1.5,"points":[{"x":1,"y":2}],"color":"blue","width":2}');
  });
});

function watermark(over: Record<string, unknown> = {}) {
  return { kind: "watermark", id: 1, text: "w", rect: { x: 0, y: 0, width: 16, height: 16 }, color: "black", fontSize: 12, opacity: 0.2, rotation: 0, mode: "tiled", spacing: 16, ...over };
}
function textMark(id: number, text: string) {
  return { kind: "text", id, text, rect: { x: 0, y: 0, width: 10, height: 10 }, color: "mint", background: "transparent", fontSize: 9 };
}

describe("watermark grid", () => {
  test("copies that reach the area", () => {
    const cases: Array<[Record<string, unknown>, { width: number; height: number }, number]> = [
      [{}, { width: 2016, height: 2016 }, 4096],
      [{}, { width: 32, height: 32 }, 4],
      [{ rect: { x: 100, y: 100, width: 16, height: 16 } }, { width: 32, height: 32 }, 1],
      [{ rotation: 90, rect: { x: 0, y: 0, width: 32, height: 16 } }, { width: 100, height: 100 }, 3 * 3],
    ];
    for (const [over, area, count] of cases) {
      assert.equal(watermarkGrid(watermark(over) as never, { x: 0, y: 0, ...area }).count, count, JSON.stringify(over));
    }
    assert.throws(() => watermarkGrid(watermark() as never, { x: 0, y: 0, width: 0, height: 5 }), /Invalid watermark geometry/);
    assert.throws(() => watermarkGrid(watermark() as never, { x: 0, y: 0, width: 512, height: 7680 }), /too dense/);
    assert.throws(() => checkWatermarkLimits([watermark({ text: "x".repeat(513) }) as never], { x: 0, y: 0, width: 9, height: 9 }), /512 characters/);
  });
});

describe("mappings", () => {
  test("region to source pixels", () => {
    const S = { width: 800, height: 400 }, D = { width: 400, height: 200 };
    assert.deepEqual(mapRegionToSource(S, D, { x: 33, y: 17, width: 100, height: 50 }, { width: 200, height: 100 }), { x: 66, y: 34, width: 200, height: 100 });
    assert.deepEqual(mapRegionToSource(S, D, { x: 300.004, y: 150, width: 100, height: 50 }, { width: 200, height: 100 }), { x: 600, y: 300, width: 200, height: 100 });
    assert.throws(() => mapRegionToSource(S, D, { x: 301, y: 0, width: 100, height: 50 }, { width: 200, height: 100 }), /selection must stay within the display/);
    assert.throws(() => mapRegionToSource(S, D, { x: 0, y: 0, width: 100, height: 50 }, { width: 100, height: 50 }), /outputSize must match the selected source pixels/);
  });

  test("crop to pixels and the cropped document", () => {
    const d = validateDocument({
      schemaVersion: 1, canvas: { width: 200, height: 100 }, sourcePixels: { width: 400, height: 200 },
      marks: [pen(1, 10, 10), pen(2, 150, 80), watermark({ id: 3 }), watermark({ id: 4, mode: "single", rect: { x: 180, y: 0, width: 10, height: 10 } })],
    });
    const pixels = cropToPixels({ x: 100, y: 50, width: -90, height: -45 }, d);
    assert.deepEqual(pixels, { x: 20, y: 10, width: 180, height: 90 });
    assert.deepEqual(cropToPixels({ x: 199.9, y: 0, width: 5, height: 5 }, d), { x: 399, y: 0, width: 1, height: 10 });
    const cropped = cropDocument(d, pixels);
    assert.deepEqual(cropped.canvas, { width: 90, height: 45 });
    assert.deepEqual(cropped.sourcePixels, { width: 180, height: 90 });
    assert.deepEqual(cropped.marks.map((m) => m.id), [1, 3]);
    assert.deepEqual((cropped.marks[0] as { points: unknown }).points, [{ x: 0, y: 5 }]);
    assert.throws(() => cropToPixels({ x: Number.NaN, y: 0, width: 1, height: 1 }, d), /crop selection must be a finite rectangle/);
  });
});

describe("callouts and labels", () => {
  const canvas = { width: 400, height: 200 };
  test("a clicked callout puts its label right unless it would leave the canvas", () => {
    const right = createCallout({ x: 50, y: 50 }, { x: 50, y: 50 }, canvas, DEFAULT_APPEARANCE, 1, 1);
    assert.equal(right.labelRect.x, 50 + 18 + 32);
    const left = createCallout({ x: 380, y: 50 }, { x: 380, y: 50 }, canvas, DEFAULT_APPEARANCE, 2, 1);
    assert.equal(left.labelRect.x + left.labelRect.width, 380 - 18 - 32);
    const dragged = createCallout({ x: 350, y: 100 }, { x: 300, y: 120 }, canvas, DEFAULT_APPEARANCE, 3, 1);
    assert.equal(dragged.labelRect.x + dragged.labelRect.width, 300, "dragged left: the label ends at the pointer");
    const low = createCallout({ x: 200, y: 100 }, { x: 220, y: 190 }, canvas, DEFAULT_APPEARANCE, 3, 1);
    assert.equal(low.labelRect.x, 220);
    assert.equal(low.labelRect.y + low.labelRect.height, 200, "clamped inside");
    assert.equal(nextCalloutNumber([right, left] as never), 3);
    assert.equal(nextCalloutNumber([{ kind: "callout", number: 999 }]), 999);
    assert.equal(nextCalloutNumber([]), 1);
  });

  test("fitting shrinks a tall description and keeps label and badge apart", () => {
    const c = { id: 1, ...createCallout({ x: 30, y: 30 }, { x: 30, y: 30 }, { width: 300, height: 60 }, DEFAULT_APPEARANCE, 1, 1) };
    const fitted = fitCallout({ ...c, text: "line\n".repeat(6) + "end", fontSize: 30 }, { width: 300, height: 60 }, measurer, 1);
    assert.ok(fitted.fontSize < 30);
    assert.ok(fitted.labelRect.height <= 60);
    assert.ok(fitted.labelRect.x >= 30 + 18 + 32 - 1e-9);
  });

  test("a label near the edge shrinks its font until it fits; one whose dot is outside is left alone", () => {
    const label: TextMark = { kind: "text", id: 1, text: "hello", rect: { x: 0, y: 0, width: 50, height: 20 }, color: "mint", background: "transparent", fontSize: 16, labelDirection: "left" };
    const dot = labelBubble(label).dot;
    const near = { ...label, rect: { ...label.rect, x: label.rect.x + (370 - dot.x), y: 90 } };
    const fitted = fitLabel(near, canvas, measurer);
    const after = labelBubble(fitted);
    assert.ok(fitted.fontSize < 16);
    assert.ok(after.bounds.x + after.bounds.width <= 400 + 1e-6);
    assert.ok(Math.abs(after.dot.x - 370) < 1e-6, "the dot stays");
    const outside = { ...label, rect: { ...label.rect, x: 500 } };
    assert.equal(fitLabel(outside, canvas, measurer), outside);
    const flipped = applyAppearance(near, { labelDirection: "right" }, canvas, measurer, 1) as TextMark;
    assert.equal(flipped.labelDirection, "right");
    assert.ok(Math.abs(labelBubble(flipped).dot.x - 370) < 1e-6);
  });
});

describe("appearance store", () => {
  test("pending keys stay over broadcasts; an answer older than a broadcast loses", () => {
    const s = new AppearanceStore();
    s.update({ textFontSize: 30, colorPreset: "cherry" });
    assert.deepEqual(s.pending, { textFontSize: 30 });
    s.receive({ ...DEFAULT_APPEARANCE, colorPreset: "blue" });
    assert.deepEqual([s.current.colorPreset, s.current.textFontSize], ["blue", 30]);
    assert.deepEqual(s.beginSave(), { textFontSize: 30 });
    assert.equal(s.beginSave(), null, "one save at a time");
    s.update({ penWidth: 5 });
    s.receive({ ...DEFAULT_APPEARANCE, colorPreset: "mint" });
    s.finishSave({ ...DEFAULT_APPEARANCE, textFontSize: 30, colorPreset: "blue" });
    assert.deepEqual([s.current.colorPreset, s.current.textFontSize, s.current.penWidth], ["mint", 18, 5]);
    assert.deepEqual(s.beginSave(), { penWidth: 5 });
    s.update({ penWidth: 6 });
    s.failSave();
    assert.deepEqual(s.pending, { penWidth: 6 }, "newer pending values win over the failed ones");
  });
});

test("three box widths approximate a Gaussian", () => {
  assert.deepEqual(boxWidths(4), [7, 7, 9]);
  assert.deepEqual(boxWidths(1), [1, 1, 3]);
});
