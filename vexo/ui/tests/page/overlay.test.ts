import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { answeringAfter, usePageHarness, type FakeAnswer, type FakeCorePage } from "../support/page";
import { annotationProbe, coreVerdict } from "../support/annotation-probe";
import { DEFAULT_APPEARANCE } from "../../src/annotation/model";
import { core, drag, INFO, overlayOpener, selection, started, state, TOKEN } from "../support/overlay";

const harness = usePageHarness();
const withOverlay = overlayOpener(harness);

const calledOnce = (overlay: FakeCorePage, command: string) =>
  overlay.page.waitForFunction((name) => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.filter((c) => c.command === name).length === 1, command);

describe("overlay start", () => {
  test("a window made ahead of time waits for its capture, draws the frozen rows, then asks once to be shown", async () => {
    await withOverlay(core(), async (overlay) => {
      await calledOnce(overlay, "overlay_standby_ready");
      assert.equal(await overlay.pending("start_capture"), 0, "no capture before the core hands one over");
      await overlay.dispatch("overlay-capture", { token: TOKEN });
      await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("start_capture") === 1);
      assert.deepEqual(await overlay.callsOf("overlay_painted"), [], "not shown before the capture is known");
      await overlay.release("start_capture", { value: INFO });
      await overlay.page.locator(".vexo-overlay__frozen canvas").waitFor({ timeout: 10_000 });
      await overlay.page.waitForFunction(() => document.querySelector(".vexo-overlay")?.getAttribute("data-state") === "mode-select");
      await calledOnce(overlay, "overlay_painted");
      const pixel = (x: number, y: number) =>
        overlay.page.evaluate(([px, py]) => [...document.querySelector<HTMLCanvasElement>(".vexo-overlay__frozen canvas")!.getContext("2d")!.getImageData(px, py, 1, 1).data], [x, y]);
      assert.deepEqual(await pixel(201, 200), [0, 255, 0, 255]);
      assert.deepEqual(await pixel(1500, 10), [0, 0, 255, 255]);
      // A second hand-over (a page reloaded by the core would ask again) starts nothing new.
      await overlay.dispatch("overlay-capture", { token: "fedcba9876543210fedcba9876543210" });
      assert.equal((await overlay.callsOf("start_capture")).length, 1);
      assert.equal((await overlay.callsOf("overlay_painted")).length, 1);
    }, "?window=overlay&standby=1");
  });
});

describe("overlay selection", () => {
  test("a drag selects; the label shows physical pixels; handles resize within the screen", async () => {
    await withOverlay(core(), async (overlay) => {
      await started(overlay);
      assert.equal(await state(overlay), "mode-select");
      await drag(overlay, [100, 100], [300, 250]);
      assert.equal(await selection(overlay), "100,100,201,151", "both end pixels are inside");
      assert.equal(await state(overlay), "selecting");
      assert.equal(await overlay.page.locator(".vexo-overlay__size").textContent(), "402 × 302");
      // A press just outside the corner takes the handle rather than starting afresh.
      await drag(overlay, [306, 256], [2000, 2000]);
      assert.equal(await selection(overlay), "100,100,900,500");
      await drag(overlay, [100, 350], [990, 350]);
      assert.equal(await selection(overlay), "984,100,16,500", "the left edge stops 16 short of the right");
      // A drag inside moves without resizing, stopping at the edge.
      await drag(overlay, [992, 300], [0, 300]);
      assert.equal(await selection(overlay), "0,100,16,500");
    });
  });

  test("a drag's frame, handles, label and dimming follow every move, and stay right where it ends", async () => {
    await withOverlay(core(), async (overlay) => {
      await started(overlay);
      const page = overlay.page;
      // What the screen shows: the dimming's alpha at a point, the frame's box, the label.
      const shows = () => page.evaluate(() => {
        const dim = document.querySelector<HTMLCanvasElement>(".vexo-overlay__dim")!.getContext("2d")!;
        const alpha = (x: number, y: number) => dim.getImageData(x, y, 1, 1).data[3];
        const box = (selector: string) => {
          const r = document.querySelector(selector)!.getBoundingClientRect();
          return [r.left, r.top, r.width, r.height].map(Math.round).join(",");
        };
        return { inside: alpha(450, 350), outside: alpha(700, 500), frame: box(".vexo-overlay__frame"), corner: box('[data-handle="bottomRight"]'),
          label: document.querySelector(".vexo-overlay__size")!.textContent };
      });
      await page.mouse.move(100, 100);
      await page.mouse.down();
      await page.mouse.move(300, 250);
      await page.mouse.move(500, 400);
      assert.deepEqual(await shows(), { inside: 0, outside: 122, frame: "97,97,407,307", corner: "496,396,10,10", label: "802 × 602" });
      // Back to where the drag was before: the marks follow there too.
      await page.mouse.move(300, 250);
      await page.mouse.up();
      assert.equal(await state(overlay), "selecting");
      assert.deepEqual(await shows(), { inside: 122, outside: 122, frame: "97,97,207,157", corner: "296,246,10,10", label: "402 × 302" });
      assert.equal(await selection(overlay), "100,100,201,151");
      // Its corner handle, with the toolbar shown: the frame follows each move, the toolbar by the
      // next frame, to where a release there leaves it.
      const toolbar = () => page.evaluate(() => new Promise<string>((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
        const r = document.querySelector(".vexo-capture-toolbar__row")!.getBoundingClientRect();
        done([r.left, r.top].map(Math.round).join(","));
      }))));
      await page.mouse.move(301, 251);
      await page.mouse.down();
      await page.mouse.move(400, 300);
      await page.mouse.move(500, 400);
      assert.deepEqual(await shows(), { inside: 0, outside: 122, frame: "97,97,406,306", corner: "495,395,10,10", label: "800 × 600" });
      const moving = await toolbar();
      await page.mouse.up();
      assert.equal(await selection(overlay), "100,100,400,300");
      assert.equal(await toolbar(), moving);
    });
  });

  test("a click selects the first listed window clipped to the screen; a 2 px drag is a click", async () => {
    await withOverlay(core(), async (overlay) => {
      await started(overlay);
      await overlay.page.mouse.move(20, 350);
      await overlay.page.locator(".vexo-overlay__shown--window").waitFor();
      await drag(overlay, [20, 350], [22, 350]);
      assert.equal(await selection(overlay), "0,300,250,200");
      assert.equal(await overlay.page.locator(".vexo-overlay__size").textContent(), "500 × 400");
    });
  });

  test("a press made on the frozen screen before the page had the pointer goes on here", async () => {
    await withOverlay(core(), async (overlay) => {
      await started(overlay);
      const page = overlay.page;
      // What the overlay's window gets once the cover is gone: moves with the button down, its release.
      const pointer = (type: string, x: number, y: number, buttons: number) =>
        page.evaluate(([t, px, py, b]) => {
          document.querySelector(".vexo-overlay")!.dispatchEvent(new PointerEvent(t as string, { clientX: px as number, clientY: py as number, buttons: b as number, button: 0, bubbles: true }));
        }, [type, x, y, buttons]);
      const chosen = async (want: string) => {
        await page.waitForFunction((w) => document.querySelector("[data-selection]")?.getAttribute("data-selection") === w, want);
        assert.equal(await state(overlay), "selecting");
      };
      const drop = () => page.mouse.click(900, 580, { button: "right" }).then(() => page.locator("[data-selection]").waitFor({ state: "detached" }));

      // Held: the moves follow it and the release ends it.
      await overlay.dispatch("overlay-cover-press", { x: 100, y: 100, held: true });
      await pointer("pointermove", 200, 180, 1);
      await pointer("pointermove", 300, 250, 1);
      assert.equal(await selection(overlay), "100,100,201,151");
      await pointer("pointerup", 300, 250, 0);
      await chosen("100,100,201,151");
      await drop();
      // Held, and the engine's move without buttons where the pointer stands (the overlay taking the
      // pointer) is no release: the drag goes on.
      await overlay.dispatch("overlay-cover-press", { x: 100, y: 100, held: true });
      await pointer("pointermove", 100, 100, 0);
      await pointer("pointermove", 300, 250, 1);
      await pointer("pointerup", 300, 250, 0);
      await chosen("100,100,201,151");
      await drop();
      // Held, but its release went elsewhere: the first move without the button ends it there.
      await overlay.dispatch("overlay-cover-press", { x: 100, y: 100, held: true });
      await page.mouse.move(400, 300);
      await chosen("100,100,301,201");
      await drop();
      // Let go on the cover already: a drag there chooses its rectangle, a click the window under it.
      await overlay.dispatch("overlay-cover-press", { x: 100, y: 100, held: false, releasedX: 300, releasedY: 250 });
      await chosen("100,100,201,151");
      await drop();
      await overlay.dispatch("overlay-cover-press", { x: 20, y: 350, held: false, releasedX: 21, releasedY: 350 });
      await chosen("0,300,250,200");
      // A malformed word starts nothing.
      await drop();
      await overlay.dispatch("overlay-cover-press", { x: 100, y: 100, held: false });
      await page.mouse.move(300, 250);
      assert.equal(await page.locator("[data-selection]").count(), 0);
    });
  });

  test("at scale 2 a drag holds the device pixels under its ends, from the cover's press or the page's own", async () => {
    await withOverlay(core(), async (overlay) => {
      await started(overlay);
      const page = overlay.page;
      const pointer = (type: string, x: number, y: number, buttons: number) =>
        page.evaluate(([t, px, py, b]) => {
          document.querySelector(".vexo-overlay")!.dispatchEvent(new PointerEvent(t as string, { clientX: px as number, clientY: py as number, buttons: b as number, button: 0, bubbles: true }));
        }, [type, x, y, buttons]);
      const queue = (entries: number[][]) => page.evaluate((e) => { (window as unknown as Record<string, unknown>).__vexoDevicePointers = e; }, entries);
      const chosen = (want: string) => page.waitForFunction((w) => document.querySelector("[data-selection]")?.getAttribute("data-selection") === w, want, { timeout: 5000 });
      const drop = () => page.mouse.click(900, 580, { button: "right" }).then(() => page.locator("[data-selection]").waitFor({ state: "detached" }));
      // [what, the core's queue, how the drag is made, the selection]
      const cases: [string, number[][], () => Promise<void>, string][] = [
        // Made and let go on the cover, before the page had any device position: its device pixels.
        ["pressed and let go on the cover", [], () => overlay.dispatch("overlay-cover-press", { x: 100.5, y: 100.5, held: false, releasedX: 300, releasedY: 250.5, deviceX: 201, deviceY: 201, releasedDeviceX: 600, releasedDeviceY: 501 }), "100.5,100.5,200,150.5"],
        // Pressed on the cover, let go on the page: the release's position queued ahead of it.
        ["pressed on the cover, let go here", [[2, 601, 503]], async () => {
          await overlay.dispatch("overlay-cover-press", { x: 100.5, y: 100.5, held: true, deviceX: 201, deviceY: 201 });
          // The moves and the release the window gets once the cover is gone.
          await pointer("pointermove", 250, 200, 1);
          await pointer("pointerup", 300, 251, 0);
        }, "100.5,100.5,200.5,151.5"],
        // All on the page: each press, move and release paired with its own position, though the
        // queue holds moves the page never got.
        ["made on the page", [[1, 401, 201], [0, 451, 251], [0, 520, 300], [2, 801, 503]], async () => {
          await page.mouse.move(200, 100);
          await page.mouse.down();
          await page.mouse.move(260, 150);
          await page.mouse.move(400, 251);
          await page.mouse.up();
        }, "200.5,100.5,200.5,151.5"],
      ];
      for (const [what, entries, made, want] of cases) {
        await queue(entries);
        await made();
        await chosen(want).catch(async () => assert.fail(`${what}: want ${want}, got ${await selection(overlay)}`));
        await drop();
      }
    });
  });

  test("right-click drops the selection, a second one cancels; Esc cancels", async () => {
    await withOverlay(core(), async (overlay) => {
      await started(overlay);
      await drag(overlay, [100, 100], [300, 250]);
      await overlay.page.mouse.click(500, 500, { button: "right" });
      assert.equal(await overlay.page.locator("[data-selection]").count(), 0);
      assert.equal((await overlay.callsOf("cancel_capture")).length, 0);
      await overlay.page.mouse.click(500, 500, { button: "right" });
      await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "cancel_capture"));
      await overlay.page.keyboard.press("Escape");
      await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.filter((c) => c.command === "cancel_capture").length === 2);
    });
  });
});

describe("overlay confirmation", () => {
  test("Enter sends the selection with an empty document sized to its source pixels, once, then closes", async () => {
    await withOverlay(core({ prepare_capture_annotation: { held: true }, confirm_frozen_capture: { held: true } }), async (overlay) => {
      await started(overlay);
      await drag(overlay, [100.25, 100], [300.5, 250]);
      await overlay.page.keyboard.press("Enter");
      await overlay.page.keyboard.press("Enter");
      const pending = (command: string) => overlay.page.waitForFunction((c) => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending(c) === 1, command);
      await pending("prepare_capture_annotation");
      await new Promise((done) => setTimeout(done, 200));
      await overlay.release("prepare_capture_annotation", { value: "9d6f4a40-0000-4000-8000-00000000c0de" });
      // Busy, once the confirmation is on its way, until the core answers.
      await pending("confirm_frozen_capture");
      await overlay.page.locator('.vexo-overlay[aria-busy="true"]').waitFor({ state: "attached" });
      await overlay.release("confirm_frozen_capture", { value: null });
      await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "plugin:window|close"));
      const prepared = (await overlay.callsOf("prepare_capture_annotation")) as Array<{ request: { selection: unknown; documentJson: string } }>;
      assert.equal(prepared.length, 1, "two Enters send one confirmation");
      const sel = prepared[0].request.selection as { x: number; y: number; width: number; height: number };
      const document = JSON.parse(prepared[0].request.documentJson);
      assert.deepEqual(document, {
        schemaVersion: 1,
        canvas: { width: sel.width, height: sel.height },
        sourcePixels: { width: Math.round(sel.width * 2), height: Math.round(sel.height * 2) },
        marks: [],
      });
      assert.equal((await overlay.callsOf("confirm_frozen_capture")).length, 1, "the core cuts an unmarked selection");
      assert.equal((await overlay.callsOf("confirm_capture")).length, 0);
    });
  });

  test("a refused confirmation shows the banner with the core's reason and keeps the overlay; Enter on a 2 x 2 selection does nothing", async () => {
    const full = "Could not write the capture: No space left on device (os error 28)";
    const cases: Array<[string, string]> = [
      ["The capture image is invalid.", "Couldn't save the screenshot. Try again. The capture image is invalid."],
      [full, "Couldn't save the screenshot. The disk is full. Free some space, then try again."],
      ["io error: Read-only file system", "Couldn't save the screenshot. The folder is read-only. Choose a folder you can write to."],
    ];
    for (const [error, banner] of cases) {
      await withOverlay(core({ confirm_frozen_capture: { error } }), async (overlay) => {
        await started(overlay);
        await drag(overlay, [100, 100], [300, 250]);
        await overlay.page.keyboard.press("Enter");
        await overlay.page.locator(".vexo-annotation-error").waitFor();
        assert.equal(await overlay.page.locator(".vexo-annotation-error span").textContent(), banner);
        assert.equal((await overlay.callsOf("plugin:window|close")).length, 0);
        const logs = (await overlay.callsOf("log_frontend_error")) as Array<{ message: string }>;
        assert.ok(logs.some((l) => l.message === `confirm_capture rejected: ${error}`));
      });
    }
  });

  test("a malformed token cancels without starting the capture", async () => {
    for (const token of [TOKEN.toUpperCase(), TOKEN.slice(1)]) {
      await withOverlay(core(), async (overlay) => {
        await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "cancel_capture"));
        const commands = (await overlay.calls()).map((c) => c.command);
        assert.ok(!commands.includes("start_capture"), token);
        assert.deepEqual(await overlay.callsOf("log_frontend_error"), [{ message: "overlay capture token is missing or invalid" }]);
      }, `?window=overlay&captureToken=${token}`);
    }
  });
});

describe("colour loupe", () => {
  test("shows the pixel under the pointer and copies its colour with Ctrl+C", async () => {
    await withOverlay(core(), async (overlay) => {
      await started(overlay);
      await overlay.page.mouse.move(100.6, 100.2);
      await overlay.page.locator(".vexo-loupe").waitFor();
      const rows = await overlay.page.locator(".vexo-loupe__row span:last-child").allTextContents();
      assert.deepEqual(rows, ["201, 200", "#00FF00"]);
      await overlay.page.mouse.move(700, 300);
      await overlay.page.waitForFunction(() => document.querySelector(".vexo-loupe__row:nth-child(3) span:last-child")?.textContent === "#0000FF");
      await overlay.page.keyboard.press("Control+c");
      await overlay.page.waitForFunction(() => document.querySelector(".vexo-loupe__status")?.textContent === "Color copied");
      assert.deepEqual(await overlay.callsOf("copy_capture_color"), [{ hex: "#0000FF" }]);
      // The loupe goes while a drag is under way.
      await overlay.page.mouse.down();
      await overlay.page.mouse.move(800, 400);
      assert.equal(await overlay.page.locator(".vexo-loupe").count(), 0);
      await overlay.page.mouse.up();
    });
  });
});

describe("overlay annotation", () => {
  test("R, a drag and Enter send the rectangle in the document with the drawn rows; the toolbar's Undo and Escape act on the marks first", async () => {
    await withOverlay(core(), async (overlay) => {
      await started(overlay);
      await drag(overlay, [100, 100], [400, 300]);
      assert.equal(await state(overlay), "selecting");
      await overlay.page.keyboard.press("r");
      assert.equal(await state(overlay), "annotating");
      assert.equal(await overlay.page.getByRole("button", { name: "Rectangle (R)" }).getAttribute("aria-pressed"), "true");
      await drag(overlay, [150, 150], [250, 220]);
      const undo = overlay.page.getByRole("button", { name: "Undo" });
      assert.equal(await undo.isDisabled(), false);
      await undo.hover();
      assert.equal(await overlay.page.locator(".vexo-annotation-toolbar-tooltip").textContent(), "Undo · Ctrl+Z");
      assert.equal(await overlay.page.locator(".vexo-annotation-toolbar-button--primary .vexo-annotation-toolbar-key").textContent(), "↵");
      // A text being typed: Escape drops it and keeps the capture.
      await overlay.page.keyboard.press("t");
      await overlay.page.mouse.click(300, 260);
      await overlay.page.locator("textarea").waitFor();
      await overlay.page.keyboard.type("draft");
      await overlay.page.keyboard.press("Escape");
      await overlay.page.locator("textarea").waitFor({ state: "detached" });
      assert.equal((await overlay.callsOf("cancel_capture")).length, 0);
      await overlay.page.keyboard.press("Enter");
      await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "plugin:window|close"));
      const prepared = (await overlay.callsOf("prepare_capture_annotation")) as Array<{ request: { documentJson: string } }>;
      const document = JSON.parse(prepared[0].request.documentJson);
      assert.deepEqual(document.sourcePixels, { width: 602, height: 402 });
      assert.deepEqual(document.marks.map((m: { kind: string; rect: unknown; color: string }) => [m.kind, m.rect, m.color]), [
        ["rectangle", { x: 50, y: 50, width: 100, height: 70 }, "cherry"],
      ]);
      assert.equal((await overlay.callsOf("confirm_drawn_capture")).length, 1, "the page sends the rows it drew");
      assert.equal((await overlay.callsOf("confirm_capture")).length + (await overlay.callsOf("confirm_frozen_capture")).length, 0);
      if (annotationProbe) assert.equal(coreVerdict(prepared[0].request.documentJson), null, "the core reads the document");
    });
  });
});

describe("overlay appearance", () => {
  test("a slider drag with moves far apart saves the tool default once, at its end", async () => {
    const answers = core({ get_annotation_appearance: { value: { ...DEFAULT_APPEARANCE } }, set_annotation_appearance: { value: { ...DEFAULT_APPEARANCE, penWidth: 10 } } });
    await withOverlay(answers, async (overlay) => {
      await started(overlay);
      await drag(overlay, [100, 100], [400, 300]);
      await overlay.page.keyboard.press("p");
      const range = overlay.page.getByRole("slider", { name: "Brush" });
      const box = (await range.boundingBox())!;
      const xFor = (value: number) => box.x + 6 + ((value - 1) / 23) * (box.width - 12);
      const y = box.y + box.height / 2;
      // The moves reach the page 230 ms apart, as on a loaded machine: more than the save delay.
      const clock = overlay.page.clock;
      await clock.install();
      await clock.pauseAt(Date.now() + 1000);
      await overlay.page.mouse.move(xFor(3), y);
      await overlay.page.mouse.down();
      for (const v of [4, 5, 6, 7, 8, 9, 10]) {
        await clock.runFor(230);
        await overlay.page.mouse.move(xFor(v), y, { steps: 2 });
      }
      assert.deepEqual(await overlay.callsOf("set_annotation_appearance"), [], "nothing is saved during the drag");
      await overlay.page.mouse.up();
      await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "set_annotation_appearance"));
      await clock.runFor(5000);
      assert.deepEqual(await overlay.callsOf("set_annotation_appearance"), [{ appearance: { penWidth: 10 } }]);
      await clock.resume();
    });
  });
});

describe("overlay size controls", () => {
  test("Resize selection opens the dimension inputs; typed and stepped sizes keep the centre within the screen", async () => {
    await withOverlay(core(), async (overlay) => {
      await started(overlay);
      await drag(overlay, [100, 100], [300, 250]);
      const toggle = overlay.page.getByRole("button", { name: "Resize selection" });
      await toggle.click();
      assert.equal(await toggle.getAttribute("aria-pressed"), "true");
      assert.equal(await overlay.page.locator(".vexo-overlay__size").count(), 0, "the inputs replace the label");
      const width = overlay.page.getByRole("textbox", { name: "Width (px)" });
      const height = overlay.page.getByRole("textbox", { name: "Height (px)" });
      assert.equal(await width.inputValue(), "402");
      assert.equal(await height.inputValue(), "302");
      // 600 physical pixels at scale 2 is 300 units around the old centre (200.5).
      await width.fill("600");
      await width.press("Enter");
      assert.equal(await selection(overlay), "50.5,100,300,151");
      assert.equal(await state(overlay), "selecting", "Enter stays in the field's hands");
      assert.equal((await overlay.callsOf("prepare_capture_annotation")).length, 0);
      // Nothing happens for 0 or text; Escape restores the shown size.
      for (const typed of ["0", "12a", " "]) {
        await width.fill(typed);
        await width.press("Enter");
        assert.equal(await selection(overlay), "50.5,100,300,151", typed);
      }
      await height.fill("999");
      await height.press("Escape");
      assert.equal(await height.inputValue(), "302");
      assert.equal(await selection(overlay), "50.5,100,300,151");
      assert.equal((await overlay.callsOf("cancel_capture")).length, 0, "Escape in a field does not cancel");
      // Larger than the screen gives the whole screen height; stepping to 1 gives ceil(3 × scale).
      await height.fill("5000");
      await height.press("Tab");
      assert.equal(await selection(overlay), "50.5,0,300,600");
      await width.fill("2");
      await width.press("ArrowDown");
      assert.equal(await selection(overlay), "199,0,3,600", "1 px asks for the least, 6 physical pixels");
      assert.equal(await width.inputValue(), "6");
      await width.press("Shift+ArrowUp");
      await width.press("Enter");
      assert.equal(await selection(overlay), "196.5,0,8,600", "6 + 10 physical pixels");
      await toggle.click();
      assert.equal(await overlay.page.locator(".vexo-overlay__size").textContent(), "16 × 1200");
    });
  });
});

describe("overlay scrolling capture", () => {
  test("the button waits for the capabilities, refuses while marks exist and shows the core's refusal", async () => {
    const answers = core({
      platform_capabilities: { held: true },
      start_scroll_capture: { after: 200, answer: { error: "scroll capture failed: Finish the current scrolling capture first." } },
    });
    await withOverlay(answers, async (overlay) => {
      await started(overlay);
      await drag(overlay, [100, 100], [300, 250]);
      const button = overlay.page.locator(".vexo-capture-toolbar button[aria-label^='Scrolling Screenshot']");
      assert.equal(await button.isDisabled(), true);
      assert.equal(await button.getAttribute("aria-label"), "Scrolling Screenshot · Scrolling capture is unavailable on this desktop.");
      await new Promise((done) => setTimeout(done, 200));
      await overlay.release("platform_capabilities", { value: { scrollingCapture: true, recording: true } });
      await overlay.page.waitForFunction(() => !document.querySelector<HTMLButtonElement>(".vexo-capture-toolbar button[aria-label^='Scrolling Screenshot']")?.disabled);
      assert.equal(await button.getAttribute("aria-label"), "Scrolling Screenshot");
      await button.click();
      await overlay.page.locator(".vexo-annotation-error").waitFor();
      assert.equal(await overlay.page.locator(".vexo-annotation-error span").textContent(), "Finish the current scrolling capture first.");
      assert.deepEqual(await overlay.callsOf("start_scroll_capture"), [{ captureId: INFO.captureId, selection: { x: 100, y: 100, width: 201, height: 151 } }]);
      const logged = (await overlay.callsOf("log_frontend_error")) as Array<{ message: string }>;
      assert.ok(logged.some((entry) => entry.message.startsWith("start_scroll_capture rejected: ")));
      // A mark on the selection: the button explains and does nothing.
      await overlay.page.keyboard.press("r");
      await drag(overlay, [150, 150], [250, 220]);
      assert.equal(await button.getAttribute("aria-label"), "Scrolling Screenshot · Remove annotations before starting scrolling capture.");
      assert.equal(await button.isDisabled(), true);
      assert.equal((await overlay.callsOf("start_scroll_capture")).length, 1);
    });
  });

  test("an unknown refusal reads as the general sentence", async () => {
    const answers = core({ platform_capabilities: { value: { scrollingCapture: true } }, start_scroll_capture: { error: "boom" } });
    await withOverlay(answers, async (overlay) => {
      await started(overlay);
      await drag(overlay, [100, 100], [300, 250]);
      const button = overlay.page.locator(".vexo-capture-toolbar button[aria-label='Scrolling Screenshot']");
      await button.click();
      assert.equal(await overlay.page.locator(".vexo-annotation-error span").textContent(), "Could not start scrolling capture. Try again.");
      assert.equal(await button.isDisabled(), false, "the overlay stays usable");
    });
  });
});

describe("overlay recording options", () => {
  const stored = { outputFormat: "mp4", usesCountdown: false, capturesSystemAudio: true, capturesMicrophone: false, microphoneDeviceId: "pulse:gone", showsCursor: true, highlightsClicks: false };
  const recordCore = (extra: Record<string, FakeAnswer> = {}) =>
    core({
      ...answeringAfter(200, {
        get_recording_options: { value: stored },
        platform_capabilities: { value: { systemAudio: true, microphone: true, clickHighlights: false, manualUpdates: true } },
        mic_supported: { value: true },
        set_recording_options: { value: null },
        list_microphone_devices: { value: [{ id: "pulse:usb", name: "USB Microphone" }] },
        start_recording_flow: { error: "recording: The selected microphone is unavailable. Choose another microphone and try again." },
      }),
      ...extra,
    });
  const switchOf = (overlay: FakeCorePage, label: string) => overlay.page.getByRole("switch", { name: label });
  const recordInfo = { ...INFO, initialMode: "record" };
  async function startedInRecord(overlay: FakeCorePage) {
    await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("start_capture") === 1);
    await overlay.release("start_capture", { value: recordInfo });
    await overlay.page.locator(".vexo-overlay__frozen").waitFor({ timeout: 10_000 });
  }

  test("a selection opens the options below it; the stored options arrive late; GIF greys the sound out", async () => {
    await withOverlay(recordCore(), async (overlay) => {
      await startedInRecord(overlay);
      await drag(overlay, [300, 100], [500, 200]);
      assert.equal(await state(overlay), "record-options");
      const panel = overlay.page.locator(".vexo-record-options");
      await panel.waitFor();
      const box = (await panel.boundingBox())!;
      assert.deepEqual([box.x, box.y, box.width], [232.5, 213, 336], "centred 12 px below the selection");
      const audio = switchOf(overlay, "System audio");
      await overlay.page.waitForFunction(() => document.querySelector('[data-key="capturesSystemAudio"] [role=switch]')?.getAttribute("aria-checked") === "true");
      assert.equal(await switchOf(overlay, "Click highlight").isDisabled(), true, "click highlights are unavailable here");
      assert.equal(await switchOf(overlay, "Click highlight").getAttribute("title"), "Unavailable on this platform");
      assert.equal(await overlay.page.locator(".vexo-record-options__note").count(), 1, "the tray note");
      await overlay.page.getByRole("button", { name: "GIF", exact: true }).click();
      assert.equal(await audio.getAttribute("aria-checked"), "false");
      assert.equal(await audio.isDisabled(), true);
      assert.equal(await overlay.page.locator(".vexo-record-options__start").textContent(), "Start GIF Recording");
      await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "set_recording_options"));
      const [sent] = (await overlay.callsOf("set_recording_options")) as Array<{ options: Record<string, unknown> }>;
      assert.deepEqual(sent.options, { ...stored, outputFormat: "gif", usesCountdown: true }, "the stored sound choices are kept");
      await overlay.page.getByRole("button", { name: "MP4", exact: true }).click();
      assert.equal(await audio.getAttribute("aria-checked"), "true", "MP4 shows the sound as it was");
      await switchOf(overlay, "Pointer").click();
      const last = ((await overlay.callsOf("set_recording_options")) as Array<{ options: Record<string, unknown> }>).pop()!;
      assert.deepEqual([last.options.showsCursor, last.options.highlightsClicks], [false, false]);
      assert.equal(await switchOf(overlay, "Click highlight").isDisabled(), true);
    });
  });

  test("the microphone menu loads its devices each time it opens; Start and Enter hand over the region", async () => {
    // The first list is held until its loading line has been seen: a loaded machine can miss 200 ms.
    await withOverlay(recordCore({ list_microphone_devices: { held: true } }), async (overlay) => {
      await startedInRecord(overlay);
      await drag(overlay, [300, 100], [500, 200]);
      const trigger = overlay.page.locator(".vexo-record-options__microphone");
      await trigger.waitFor();
      await trigger.click();
      const menu = overlay.page.locator(".vexo-choice-menu");
      await menu.waitFor();
      assert.equal(await menu.locator(".vexo-choice-menu__status").textContent(), "Loading microphones…");
      const devices = { value: [{ id: "pulse:usb", name: "USB Microphone" }] };
      await overlay.answer("list_microphone_devices", { after: 200, answer: devices });
      await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("list_microphone_devices") === 1);
      await overlay.release("list_microphone_devices", devices);
      await overlay.page.waitForFunction(() => document.querySelector(".vexo-choice-menu__status")?.textContent === "Selected microphone is unavailable");
      assert.deepEqual(await menu.locator(".vexo-choice-option__title").allTextContents(), ["System default microphone", "USB Microphone"]);
      // Escape closes the menu and leaves the capture alone.
      await overlay.page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });
      assert.equal((await overlay.callsOf("cancel_capture")).length, 0);
      await trigger.click();
      await overlay.page.locator(".vexo-choice-option", { hasText: "USB Microphone" }).click();
      assert.equal((await overlay.callsOf("list_microphone_devices")).length, 2, "each opening lists the devices again");
      await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string; args: { options?: { microphoneDeviceId?: string } } }> } }).__fakeCore.calls.some((c) => c.command === "set_recording_options" && c.args.options?.microphoneDeviceId === "pulse:usb"));
      await overlay.page.locator(".vexo-record-options__start").click();
      await overlay.page.locator(".vexo-annotation-error").waitFor();
      assert.equal(await overlay.page.locator(".vexo-annotation-error span").textContent(), "The selected microphone is unavailable. Choose another microphone and try again.");
      assert.equal(await state(overlay), "record-options", "a failed start leaves the options open");
      await overlay.answer("start_recording_flow", { after: 200, answer: { value: null } });
      await overlay.page.locator(".vexo-overlay").click({ position: { x: 900, y: 550 }, button: "middle" });
      await overlay.page.keyboard.press("Enter");
      await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.filter((c) => c.command === "start_recording_flow").length === 2);
      const [, second] = (await overlay.callsOf("start_recording_flow")) as Array<{ request: { region: unknown; options: Record<string, unknown> } }>;
      assert.deepEqual(second.request.region, { x: 300, y: 100, width: 201, height: 101 });
      assert.deepEqual([second.request.options.capturesMicrophone, second.request.options.microphoneDeviceId], [true, "pulse:usb"]);
      await overlay.page.waitForFunction(() => !document.querySelector(".vexo-annotation-error"));
    });
  });
});
