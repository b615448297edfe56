import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext } from "playwright-core";
import { textProblems } from "../support/text-fit";
import { answeringAfter, openWindow, usePageHarness, waitForCalls, waitForFocus, waitForPending, type FakeAnswer, type FakeCorePage } from "../support/page";

const harness = usePageHarness();
const ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
const REVISION = "a".repeat(64);
const STALE = "The screenshot changed after the editor opened.";
const LANGUAGES = ["en", "ja", "de", "ko", "fr", "ru", "zh-Hans", "zh-Hant"];
const SHOTS = process.env.VEXO_UI_SCREENSHOTS ?? join(process.cwd(), "node_modules/.cache/vexo-screenshots");

// The item's clean source behind the scheme: 400 x 300, grey with a white square at (100, 100).
function serveSource() {
  const realFetch = window.fetch.bind(window);
  window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    if (!url.startsWith("vexo://localhost/")) return realFetch(input, init);
    (window as unknown as { __sourceRequests: string[] }).__sourceRequests ??= [];
    (window as unknown as { __sourceRequests: string[] }).__sourceRequests.push(decodeURIComponent(url));
    const canvas = new OffscreenCanvas(400, 300);
    const context = canvas.getContext("2d")!;
    context.fillStyle = "#808080";
    context.fillRect(0, 0, 400, 300);
    context.fillStyle = "#ffffff";
    context.fillRect(100, 100, 50, 50);
    return new Response(await canvas.convertToBlob({ type: "image/png" }), { status: 200, headers: { "Content-Type": "image/png" } });
  };
}

const project = (extra: Record<string, unknown> = {}) => ({ revisionSha256: REVISION, state: "none", documentJson: null, readOnly: false, ...extra });

function core(extra: Record<string, FakeAnswer> = {}): Record<string, FakeAnswer> {
  return answeringAfter(200, {
    get_language: { value: "" },
    get_locale: { value: "" },
    log_frontend_error: { value: null },
    get_annotation_appearance: { value: {} },
    set_annotation_appearance: { value: null },
    take_editor_qr_request: { value: false },
    get_asset_annotation_project: { value: project() },
    prepare_asset_annotation: { value: "9d6f4a40-0000-4000-8000-00000000c0de" },
    update_asset: { value: { revisionSha256: "b".repeat(64), actionSucceeded: true } },
    save_file_dialog: { value: "5b1d0c2e-0000-4000-8000-000000000001" },
    scan_qr: { held: true },
    cancel_qr: { value: null },
    "plugin:window|destroy": { value: null },
    ...extra,
  });
}

async function withEditor(answers: Record<string, FakeAnswer>, body: (editor: FakeCorePage) => Promise<void>, query = "", viewport = { width: 880, height: 620 }) {
  const context: BrowserContext = await harness.browser.newContext({ locale: "en-US", viewport });
  await context.addInitScript(serveSource);
  try {
    const editor = await openWindow(context, harness.server.origin, `?window=editor&id=${ID}${query}`, answers, `editor-${ID}`);
    await editor.page.locator(".editor-window__picture").waitFor({ timeout: 10_000 });
    // The view settles once the container's size is known.
    await settled(editor);
    await body(editor);
  } finally {
    await context.close();
  }
}

// Waits until the picture, the canvas over it and the scroll position have stayed put for five
// frames: a loaded machine can take longer than any fixed wait to lay the view out.
const settled = (editor: FakeCorePage) =>
  editor.page.evaluate(async () => {
    const shape = () => {
      const canvas = document.querySelector<HTMLCanvasElement>("canvas[data-annotation-canvas]");
      const area = document.querySelector(".editor-window__viewport");
      return JSON.stringify([document.querySelector(".editor-window__picture")?.getBoundingClientRect(), canvas?.width, canvas?.height, area?.scrollLeft, area?.scrollTop]);
    };
    let last = shape();
    for (let frame = 0, still = 0; frame < 600 && still < 5; frame++) {
      await new Promise(requestAnimationFrame);
      const now = shape();
      still = now === last ? still + 1 : 0;
      last = now;
    }
  });

// The picture's box on the page, and a point of the source image mapped into it.
async function pictureBox(editor: FakeCorePage) {
  const box = (await editor.page.locator(".editor-window__picture").boundingBox())!;
  return { box, at: (x: number, y: number): [number, number] => [box.x + (x * box.width) / 400, box.y + (y * box.height) / 300] };
}

async function drag(editor: FakeCorePage, from: [number, number], to: [number, number]) {
  const mouse = editor.page.mouse;
  await mouse.move(...from);
  await mouse.down();
  await mouse.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
  await mouse.move(...to);
  await mouse.up();
}

const banner = (editor: FakeCorePage) => editor.page.locator(".editor-window__error span").textContent({ timeout: 10_000 });

describe("screenshot editor window", () => {
  test("a rectangle drawn and Enter: prepare, then update_asset with the PNG and its headers, then the window closes", async () => {
    await withEditor(core(), async (editor) => {
      assert.deepEqual(await editor.callsOf("get_asset_annotation_project"), [{ id: ID }]);
      assert.ok((await editor.page.evaluate(() => (window as unknown as { __sourceRequests: string[] }).__sourceRequests))[0]
        .endsWith(`annotation-source/${ID}?revision=${REVISION}`));
      const { at } = await pictureBox(editor);
      await editor.page.keyboard.press("r");
      await drag(editor, at(40, 30), at(140, 90));
      // Enter on a focused toolbar button presses that button, it does not save.
      await editor.page.getByRole("button", { name: "Select (V)" }).focus();
      await editor.page.keyboard.press("Enter");
      await editor.page.waitForTimeout(300);
      assert.equal((await editor.callsOf("prepare_asset_annotation")).length, 0);
      await editor.page.locator(".editor-window__picture canvas[data-annotation-canvas]").focus();
      await editor.page.keyboard.press("Enter");
      await waitForCalls(editor, "plugin:window|destroy", 1);
      const [prepared] = (await editor.callsOf("prepare_asset_annotation")) as Array<{ id: string; documentJson: string; cropPixels: unknown; revisionSha256: string }>;
      assert.equal(prepared.id, ID);
      assert.equal(prepared.revisionSha256, REVISION);
      assert.equal(prepared.cropPixels, null);
      const document = JSON.parse(prepared.documentJson);
      assert.deepEqual(document.sourcePixels, { width: 400, height: 300 });
      assert.equal(document.marks.length, 1);
      assert.equal(document.marks[0].kind, "rectangle");
      assert.ok(Math.abs(document.marks[0].rect.x - 40) < 2 && Math.abs(document.marks[0].rect.width - 100) < 2, JSON.stringify(document.marks[0].rect));
      const update = (await editor.calls()).find((c) => c.command === "update_asset")!;
      assert.deepEqual(
        { id: update.headers!["x-vexo-asset-id"], token: update.headers!["x-vexo-annotation-token"], action: update.headers!["x-vexo-editor-action"], save: update.headers!["x-vexo-save-token"] },
        { id: ID, token: "9d6f4a40-0000-4000-8000-00000000c0de", action: "save", save: undefined },
      );
      assert.equal(update.args, null, "the PNG travels as the raw body");
    });
  });

  test("Save As: a cancelled dialog does nothing; a failed write shows the banner and the window stays", async () => {
    const answers = core({ save_file_dialog: { value: null } });
    await withEditor(answers, async (editor) => {
      await editor.page.getByRole("button", { name: "Save As…" }).click();
      await waitForCalls(editor, "save_file_dialog", 1);
      await editor.page.waitForTimeout(400);
      assert.deepEqual(await editor.callsOf("save_file_dialog"), [{ defaultName: `vexo-${ID}.png` }]);
      assert.equal((await editor.callsOf("prepare_asset_annotation")).length, 0);
      assert.equal(await editor.page.locator(".editor-window__error").count(), 0);

      await editor.answer("save_file_dialog", { after: 200, answer: { value: "5b1d0c2e-0000-4000-8000-000000000001" } });
      await editor.answer("update_asset", { after: 200, answer: { value: { revisionSha256: REVISION, actionSucceeded: false } } });
      await editor.page.getByRole("button", { name: "Save As…" }).click();
      assert.equal(await banner(editor), "Couldn't save the edited image. Try again.");
      const update = (await editor.calls()).find((c) => c.command === "update_asset")!;
      assert.equal(update.headers!["x-vexo-editor-action"], "save-as");
      assert.equal(update.headers!["x-vexo-save-token"], "5b1d0c2e-0000-4000-8000-000000000001");
      assert.equal((await editor.callsOf("plugin:window|destroy")).length, 0, "Save As keeps the window");
    });
  });

  test("a stale revision: the banner, and every later save stops before preparing", async () => {
    await withEditor(core({ update_asset: { error: STALE } }), async (editor) => {
      await editor.page.keyboard.press("Enter");
      assert.equal(await banner(editor), "The screenshot changed. Close and reopen the editor.");
      await editor.page.getByRole("button", { name: "Close" }).first().click();
      await editor.page.keyboard.press("Enter");
      assert.equal(await banner(editor), "The screenshot changed. Close and reopen the editor.");
      await editor.page.waitForTimeout(300);
      assert.equal((await editor.callsOf("prepare_asset_annotation")).length, 1);
    });
  });

  test("crop: a whole-picture crop sends none; a drawn crop sends source pixels; a tiny one keeps the last; Escape cancels it", async () => {
    await withEditor(core(), async (editor) => {
      await editor.page.keyboard.press("c");
      // "Cancel crop" joins the toolbar and the picture settles below it.
      await editor.page.getByRole("button", { name: "Cancel crop" }).waitFor();
      await settled(editor);
      const { at } = await pictureBox(editor);
      const crop = () => editor.page.locator(".editor-window__crop").getAttribute("data-crop");
      assert.equal(await crop(), "0,0,400,300", "entering the tool selects the whole picture");
      await drag(editor, at(399, 299), at(150, 120));
      assert.equal(await crop(), "0,0,150,120", "the corner handle resizes");
      await drag(editor, at(75, 60), at(125, 100));
      assert.equal(await crop(), "50,40,150,120", "a press inside moves");
      await drag(editor, at(300, 250), at(303, 252));
      assert.equal(await crop(), "50,40,150,120", "a crop under 8 source pixels is not taken");
      assert.equal(await editor.page.locator(".editor-window__crop-size").textContent(), "150 × 120");
      await editor.page.keyboard.press("Control+z");
      assert.equal(await crop(), "0,0,150,120", "crop undo");
      await editor.page.keyboard.press("Control+Shift+z");
      assert.equal(await crop(), "50,40,150,120", "crop redo");
      await editor.page.keyboard.press("Enter");
      await waitForCalls(editor, "plugin:window|destroy", 1);
      const [prepared] = (await editor.callsOf("prepare_asset_annotation")) as Array<{ documentJson: string; cropPixels: unknown }>;
      assert.deepEqual(prepared.cropPixels, { x: 50, y: 40, width: 150, height: 120 });
      assert.deepEqual(JSON.parse(prepared.documentJson).sourcePixels, { width: 150, height: 120 });
    });
    await withEditor(core(), async (editor) => {
      await editor.page.keyboard.press("c");
      await editor.page.keyboard.press("Escape");
      assert.equal(await editor.page.locator(".editor-window__crop").count(), 0, "Escape with the crop tool cancels the crop");
      assert.equal((await editor.callsOf("plugin:window|destroy")).length, 0, "and does not close");
      await editor.page.keyboard.press("c");
      await editor.page.keyboard.press("Enter");
      await waitForCalls(editor, "prepare_asset_annotation", 1);
      const [prepared] = (await editor.callsOf("prepare_asset_annotation")) as Array<{ cropPixels: unknown }>;
      assert.equal(prepared.cropPixels, null, "a crop covering the picture is no crop");
    });
  });

  test("in every language: the crop tool leaves the picture in place, and the close dialog keeps Save beside Keep editing", async () => {
    mkdirSync(SHOTS, { recursive: true });
    for (const language of LANGUAGES) {
      await withEditor(core({ get_language: { value: language } }), async (editor) => {
        await editor.page.keyboard.press("n");
        await editor.page.locator(".vexo-tool-options__fields").waitFor();
        const fields = await editor.page.evaluate(() => {
          const rows = [...document.querySelectorAll(".vexo-tool-options__fields > *")];
          const starts = rows.map((row) => Math.round(row.children[1].getBoundingClientRect().left));
          const labelGaps = rows.map((row) => row.children[1].getBoundingClientRect().left - row.children[0].getBoundingClientRect().right);
          return { starts: [...new Set(starts)], tightest: Math.min(...labelGaps) };
        });
        assert.equal(fields.starts.length, 1, `${language}: the callout options' controls start at one x (${fields.starts})`);
        assert.ok(fields.tightest >= 6, `${language}: a label keeps its distance from its control`);
        await editor.page.keyboard.press("v");
        const before = (await pictureBox(editor)).box;
        await editor.page.keyboard.press("c");
        await editor.page.locator(".editor-window__crop").waitFor();
        await settled(editor);
        assert.deepEqual((await pictureBox(editor)).box, before, `${language}: the picture stays where it was`);
        const toolbarRows = await editor.page.evaluate(() => {
          // Buttons of one row may differ a little in height; a second row lies a whole button lower.
          const tops = [...document.querySelectorAll(".editor-window__toolbar button")].map((b) => b.getBoundingClientRect().top).sort((a, b) => a - b);
          return tops.filter((top, i) => i === 0 || top - tops[i - 1] > 12).length;
        });
        assert.equal(toolbarRows, 1, `${language}: the toolbar stays one row`);
        await editor.page.keyboard.press("Escape");
        const { at } = await pictureBox(editor);
        await editor.page.keyboard.press("r");
        await drag(editor, at(40, 30), at(140, 90));
        await editor.page.keyboard.press("Escape");
        await editor.page.locator(".editor-window__dialog").waitFor();
        const layout = await editor.page.evaluate(() => {
          const buttons = [...document.querySelectorAll<HTMLButtonElement>(".editor-window__dialog button")];
          const top = (b: HTMLButtonElement) => Math.round(b.getBoundingClientRect().top);
          const keep = buttons.find((b) => b.parentElement?.classList.contains("editor-window__dialog-choice"))!;
          const save = buttons.find((b) => b.classList.contains("is-primary"))!;
          return { together: top(keep) === top(save), clipped: buttons.filter((b) => b.scrollWidth > b.clientWidth).map((b) => b.textContent) };
        });
        await editor.page.screenshot({ path: join(SHOTS, `editor-close-dialog-${language}.png`) });
        assert.ok(layout.together, `${language}: Save & close shares its row with Keep editing`);
        assert.deepEqual(layout.clipped, [], `${language}: no button text is cut`);
      });
    }
  });

  test("in every language at the default and the minimum size, no text of the editor is cut or wrapped", async () => {
    mkdirSync(SHOTS, { recursive: true });
    for (const viewport of [{ width: 880, height: 620 }, { width: 520, height: 420 }]) {
      for (const language of LANGUAGES) {
        await withEditor(core({ get_language: { value: language } }), async (editor) => {
          const at = `${language} ${viewport.width}x${viewport.height}`;
          await editor.page.keyboard.press("n");
          await editor.page.locator(".vexo-tool-options__fields").waitFor();
          await settled(editor);
          await editor.page.screenshot({ path: join(SHOTS, `editor-${language}-${viewport.width}x${viewport.height}.png`) });
          assert.deepEqual(await textProblems(editor.page), [], `${at}: the toolbar, the options and the zoom bar`);
        }, "", viewport);
      }
    }
  });

  test("closing with changes asks first; the title bar's close request and Ctrl+W go the same way", async () => {
    await withEditor(core(), async (editor) => {
      const { at } = await pictureBox(editor);
      await editor.page.keyboard.press("r");
      await drag(editor, at(40, 30), at(140, 90));
      await editor.page.keyboard.press("Escape");
      const dialog = editor.page.getByRole("dialog", { name: "Save changes before closing?" });
      await dialog.waitFor();
      await waitForFocus(dialog.getByRole("button", { name: "Keep editing" }));
      assert.equal(await editor.page.evaluate(() => document.activeElement?.textContent), "Keep editing");
      await dialog.getByRole("button", { name: "Keep editing" }).click();
      assert.equal(await dialog.count(), 0);
      await editor.dispatch("editor-close-requested", null);
      await dialog.waitFor();
      await editor.page.keyboard.press("Escape");
      assert.equal(await dialog.count(), 0, "Escape closes the dialog");
      await editor.page.keyboard.press("Control+w");
      await dialog.waitFor();
      await dialog.getByRole("button", { name: "Discard unsaved changes & close" }).click();
      await waitForCalls(editor, "plugin:window|destroy", 1);
      assert.equal((await editor.callsOf("prepare_asset_annotation")).length, 0);
    });
    await withEditor(core(), async (editor) => {
      await editor.page.keyboard.press("Escape");
      await waitForCalls(editor, "plugin:window|destroy", 1);
      assert.equal(await editor.page.getByRole("dialog").count(), 0, "no changes: no dialog");
    });
  });

  test("QR: &qr=1 scans the saved image; a scan of another size is stale and cancelled; the event asks again", async () => {
    await withEditor(core(), async (editor) => {
      await waitForPending(editor, "scan_qr");
      const [scan] = (await editor.callsOf("scan_qr")) as Array<{ requestId: string; selection: unknown; assetId: string; expectedRevisionSha256: string }>;
      assert.deepEqual({ ...scan, requestId: typeof scan.requestId }, { requestId: "string", selection: null, assetId: ID, expectedRevisionSha256: REVISION });
      assert.equal(await editor.page.locator(".editor-window__picture canvas").count(), 0, "the canvas is hidden while scanning");
      await editor.release("scan_qr", { value: { requestId: scan.requestId, imageUrl: "", width: 200, height: 150, codes: [] } });
      assert.equal(await banner(editor), "The screenshot changed. Close and reopen the editor.");
      await waitForCalls(editor, "cancel_qr", 1);
      assert.deepEqual(await editor.callsOf("cancel_qr"), [{ requestId: scan.requestId }]);

      await editor.answer("take_editor_qr_request", { after: 200, answer: { value: true } });
      await editor.dispatch("editor-recognize-qr", null);
      await waitForCalls(editor, "scan_qr", 2);
      await editor.page.keyboard.press("Escape");
      await waitForCalls(editor, "cancel_qr", 2);
      assert.equal((await editor.callsOf("plugin:window|destroy")).length, 0, "Escape during a scan only cancels it");
    }, "&qr=1");
  });

  test("Recognize Saved Image Locally: the item's text dialog recognises it, holds the window's keys and QR, and gives the focus back", async () => {
    const item = { id: ID, kind: "image", createdAt: 1_760_000_000_000, filename: "shot.png", title: null, pixelWidth: 400, pixelHeight: 300, isFavorite: false, tags: [], ocrText: null };
    const answers = core({ get_asset: { value: item }, recognize_asset_local: { held: true } });
    await withEditor(answers, async (editor) => {
      const action = editor.page.getByRole("button", { name: "Recognize Saved Image Locally" });
      const qr = editor.page.getByRole("button", { name: "Recognize QR Codes" });
      await action.click();
      const dialog = editor.page.getByRole("dialog");
      await dialog.waitFor();
      assert.deepEqual(await editor.callsOf("get_asset"), [{ id: ID }]);
      assert.equal(await dialog.getByRole("status").innerText(), "Recognizing Text…\nYou can close this window. Successful results are saved to Text History.");
      assert.ok(await qr.isDisabled(), "no QR scan while the text dialog is open");
      // Keys typed in the dialog stay there: no tool change, no save, no close.
      await editor.page.keyboard.press("r");
      await editor.page.keyboard.press("Enter");
      assert.equal(await editor.page.getByRole("button", { name: "Rectangle (R)" }).getAttribute("aria-pressed"), "false");

      await editor.page.waitForFunction(() => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("recognize_asset_local") === 1);
      await editor.release("recognize_asset_local", { value: { text: "Invoice 2041", saved: true, asset: item } });
      await dialog.getByText("Invoice 2041").waitFor();
      assert.equal(await dialog.getByRole("heading").textContent(), "Recognized Text");
      assert.equal(await dialog.locator(".text-dialog__saved").textContent(), "Saved to Text History");
      assert.deepEqual(await editor.callsOf("recognize_asset_local"), [{ id: ID }]);

      await editor.page.keyboard.press("Escape");
      assert.equal(await dialog.count(), 0);
      assert.equal(await editor.page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Recognize Saved Image Locally");
      assert.ok(await qr.isEnabled());
      assert.equal((await editor.callsOf("plugin:window|destroy")).length + (await editor.callsOf("prepare_asset_annotation")).length, 0);
    });
    await withEditor(core({ get_asset: { error: "The capture could not be found." } }), async (editor) => {
      await editor.page.getByRole("button", { name: "Recognize Saved Image Locally" }).click();
      assert.equal(await banner(editor), "Can't read this file.");
      assert.equal(await editor.page.getByRole("dialog").count(), 0);
      assert.equal((await editor.callsOf("recognize_asset_local")).length, 0);
    });
  });

  test("an invalid project opens the plain image with the banner; a read-only item has no save at all", async () => {
    await withEditor(core({ get_asset_annotation_project: { value: project({ state: "invalid" }) } }), async (editor) => {
      assert.equal(await banner(editor), "Editable data couldn't be loaded. The current image is still available.");
      await editor.page.keyboard.press("Enter");
      await waitForCalls(editor, "prepare_asset_annotation", 1);
    });
    await withEditor(core({ get_asset_annotation_project: { value: project({ readOnly: true }) } }), async (editor) => {
      assert.equal(await editor.page.getByRole("button", { name: "Save", exact: true }).count(), 0);
      assert.equal(await editor.page.getByRole("button", { name: "Save As…" }).count(), 0);
      await editor.page.keyboard.press("Enter");
      await editor.page.keyboard.press("r");
      await editor.page.waitForTimeout(300);
      assert.equal((await editor.callsOf("prepare_asset_annotation")).length, 0);
      await editor.page.keyboard.press("Escape");
      await waitForCalls(editor, "plugin:window|destroy", 1);
    }, "&readonly=1");
  });

  test("zoomed in, the canvas backs only the picture's part in view (plus its margin), and drawing still lands on the source", async () => {
    await withEditor(core(), async (editor) => {
      for (let i = 0; i < 6; i++) await editor.page.getByRole("button", { name: "Zoom in" }).click();
      await settled(editor);
      const shape = await editor.page.evaluate(() => {
        const canvas = document.querySelector("canvas[data-annotation-canvas]") as HTMLCanvasElement;
        const picture = document.querySelector(".editor-window__picture")!.getBoundingClientRect();
        const area = document.querySelector(".editor-window__picture")!.parentElement!.parentElement!.getBoundingClientRect();
        return { canvas: [canvas.width, canvas.height], picture: [picture.width, picture.height], area: [area.width, area.height] };
      });
      assert.ok(shape.picture[0] > shape.area[0] + 2 * 96 && shape.picture[1] > shape.area[1] + 2 * 96, JSON.stringify(shape));
      assert.ok(shape.canvas[0] <= shape.area[0] + 2 * 96 + 2 && shape.canvas[1] <= shape.area[1] + 2 * 96 + 2, JSON.stringify(shape));
      // A rectangle drawn in the middle of the window is saved where it was drawn on the source.
      const area = (await editor.page.locator(".editor-window__picture").evaluate((e) => e.parentElement!.parentElement!.getBoundingClientRect().toJSON())) as DOMRect;
      await editor.page.keyboard.press("r");
      const cx = area.x + area.width / 2, cy = area.y + area.height / 2;
      await drag(editor, [cx - 40, cy - 30], [cx + 40, cy + 30]);
      const { box } = await pictureBox(editor);
      const scale = 400 / box.width;
      const expected = { x: (cx - 40 - box.x) * scale, y: (cy - 30 - box.y) * scale, width: 80 * scale, height: 60 * scale };
      await editor.page.locator(".editor-window__picture canvas[data-annotation-canvas]").focus();
      await editor.page.keyboard.press("Enter");
      await waitForCalls(editor, "prepare_asset_annotation", 1);
      const [prepared] = (await editor.callsOf("prepare_asset_annotation")) as Array<{ documentJson: string }>;
      const marks = JSON.parse(prepared.documentJson).marks;
      assert.equal(marks.length, 1);
      const rect = marks[0].rect;
      for (const key of ["x", "y", "width", "height"] as const)
        assert.ok(Math.abs(rect[key] - expected[key]) < 1, `${key}: ${JSON.stringify(rect)} against ${JSON.stringify(expected)}`);
    });
  });
});
