import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { answeringAfter, launchBrowser, openWindow, usePageHarness, waitForPending, type FakeAnswer } from "../support/page";
import { textProblems } from "../support/text-fit";
import { de } from "../../src/translations/de";
import { fr } from "../../src/translations/fr";
import { ja } from "../../src/translations/ja";
import { ko } from "../../src/translations/ko";
import { ru } from "../../src/translations/ru";
import { zhHans } from "../../src/translations/zh-Hans";
import { zhHant } from "../../src/translations/zh-Hant";

const harness = usePageHarness();
const SESSION = "0f0e0d0c-0b0a-4908-8706-050403020100";

function status(phase: string, extra: Record<string, unknown> = {}) {
  return {
    sessionId: SESSION, phase, width: 600, height: 1800, revision: 3, frames: 20, detailPreview: null,
    viewportTop: 0, viewportHeight: 400, contentOrigin: 0, canSavePartial: false, message: null, ...extra,
  };
}

function core(answers: Record<string, FakeAnswer>): Record<string, FakeAnswer> {
  return answeringAfter(200, { get_language: { value: "" }, get_locale: { value: "" }, log_frontend_error: { value: null }, ...answers });
}

async function panel(answers: Record<string, FakeAnswer>, query = `?window=scroll-capture&sessionId=${SESSION}`) {
  const context = await harness.browser.newContext({ locale: "en-US" });
  const page = await openWindow(context, harness.server.origin, query, core(answers), "scroll-capture");
  await page.page.locator('[data-view="scroll-capture"]').waitFor({ state: "attached", timeout: 10_000 });
  return { ...page, close: () => context.close() };
}

const line = (p: Awaited<ReturnType<typeof panel>>) => p.page.locator('[role="status"]');
const done = (p: Awaited<ReturnType<typeof panel>>) => p.page.locator("footer button.primary");

describe("scrolling-capture panel", () => {
  test("polls one status at a time and shows three failures in a row only until a good answer", async () => {
    // Every status is held and answered in turn, so the failures in a row are counted exactly
    // however slow the machine is.
    const p = await panel({ scroll_capture_status: { held: true } });
    const failing = "Could not update scrolling capture. Try again.";
    const asked = async (count: number) => {
      await p.page.waitForFunction(() => (window as any).__fakeCore.pending("scroll_capture_status") === 1);
      assert.equal((await p.callsOf("scroll_capture_status")).length, count, "one status at a time");
    };
    try {
      for (const count of [1, 2]) {
        await asked(count);
        await p.release("scroll_capture_status", { error: "offline" });
      }
      await asked(3);
      assert.notEqual(await line(p).textContent(), failing);
      await p.release("scroll_capture_status", { error: "offline" });
      await line(p).filter({ hasText: failing }).waitFor({ timeout: 5000 });
      await asked(4);
      await p.release("scroll_capture_status", { value: status("capturing") });
      await line(p).filter({ hasText: "Scroll up or down" }).waitFor({ timeout: 5000 });
      assert.equal(await p.page.locator("header").textContent(), "Scrolling Screenshot600 × 1800");
    } finally {
      await p.close();
    }
  });

  test("a partial capture saves the connected area with allowPartial and cannot pin", async () => {
    const p = await panel({ scroll_capture_status: { value: status("reconnecting", { canSavePartial: true }) }, finish_scroll_capture: { held: true } });
    try {
      await done(p).filter({ hasText: "Save captured area" }).waitFor({ timeout: 5000 });
      assert.equal(await p.page.locator('button[aria-label="Pin Screenshot on Top"]').isDisabled(), true);
      await done(p).click();
      await done(p).filter({ hasText: "Saving…" }).waitFor({ timeout: 5000 });
      assert.deepEqual(await p.callsOf("finish_scroll_capture"), [{ sessionId: SESSION, allowPartial: true, pinOnTop: false }]);
    } finally {
      await p.close();
    }
  });

  test("a refused Done shows the core's reason and clears it once capturing resumes; Escape does nothing while saving", async () => {
    const p = await panel({
      scroll_capture_status: { value: status("capturing") },
      finish_scroll_capture: { error: "Could not finish: Return to captured content to continue." },
      cancel_scroll_capture: { value: null },
    });
    try {
      await done(p).filter({ hasText: "Done" }).waitFor({ timeout: 5000 });
      await p.answer("scroll_capture_status", { after: 200, answer: { value: status("reconnecting") } });
      await line(p).filter({ hasText: "Return to captured content to continue." }).waitFor({ timeout: 5000 });
      await p.answer("scroll_capture_status", { after: 200, answer: { value: status("failed") } });
      await done(p).and(p.page.locator(":enabled")).waitFor({ timeout: 5000 });
      await done(p).click();
      await line(p).filter({ hasText: "Return to captured content to continue." }).waitFor({ timeout: 5000 });
      await p.answer("scroll_capture_status", { after: 200, answer: { value: status("capturing") } });
      await line(p).filter({ hasText: "Scroll up or down" }).waitFor({ timeout: 5000 });

      await p.answer("scroll_capture_status", { after: 200, answer: { value: status("saving") } });
      await line(p).filter({ hasText: "Saving…" }).waitFor({ timeout: 5000 });
      await p.page.keyboard.press("Escape");
      await p.page.waitForTimeout(300);
      assert.equal((await p.callsOf("cancel_scroll_capture")).length, 0);
    } finally {
      await p.close();
    }
  });

  test("dragging the header moves the panel from its outer position, then from where the core put it", async () => {
    const p = await panel({
      scroll_capture_status: { value: status("capturing") },
      "plugin:window|outer_position": { value: { x: 100, y: 50 } },
      "plugin:window|scale_factor": { value: 2 },
      move_scroll_capture_panel: { held: true },
    });
    const moves = async (count: number) => {
      await waitForPending(p, "move_scroll_capture_panel");
      const calls = (await p.callsOf("move_scroll_capture_panel")) as Array<{ x: number; y: number }>;
      assert.equal(calls.length, count, "one move at a time");
      return calls.map(({ x, y }) => [x, y]);
    };
    try {
      const header = p.page.locator("header");
      await header.filter({ hasText: "600 × 1800" }).waitFor({ timeout: 5000 });
      const box = (await header.boundingBox())!;
      const at = { x: box.x + 40, y: box.y + box.height / 2 };
      await p.page.mouse.move(at.x, at.y);
      await p.page.mouse.down();
      await p.page.mouse.move(at.x + 2, at.y + 1);  // under 3 px: not a drag yet
      await p.page.mouse.move(at.x + 10, at.y + 5);
      // The outer position (logical) in physical pixels, moved by the pointer at scale 2.
      assert.deepEqual(await moves(1), [[220, 110]]);
      // Points arriving during a move: only the newest is sent next.
      await p.page.mouse.move(at.x + 20, at.y + 10);
      await p.page.mouse.move(at.x + 30, at.y + 15);
      await p.release("move_scroll_capture_panel", { value: { x: 220, y: 110 } });
      assert.deepEqual((await moves(2)).at(-1), [260, 130]);
      await p.page.mouse.up();
      // A hover over the header after the release, while a move still runs, drags nothing.
      await p.page.mouse.move(at.x + 60, at.y + 15);
      await p.release("move_scroll_capture_panel", { value: { x: 250, y: 130 } });
      // Pointer up applies the last point; the core keeps the panel clear at 250.
      assert.deepEqual((await moves(3)).at(-1), [260, 130]);
      await p.release("move_scroll_capture_panel", { value: { x: 250, y: 130 } });

      // The next drag starts from the core's answer, without asking for the window's place again.
      await p.page.mouse.move(at.x, at.y);
      await p.page.mouse.down();
      await p.page.mouse.move(at.x + 5, at.y);
      assert.deepEqual((await moves(4)).at(-1), [260, 130]);
      assert.equal((await p.callsOf("plugin:window|outer_position")).length, 1);
      // A refused move ends the drag: later points send nothing.
      await p.release("move_scroll_capture_panel", { error: "The scrolling capture panel cannot be moved to that position." });
      await p.page.mouse.move(at.x + 40, at.y);
      await p.page.mouse.up();
      await p.page.waitForTimeout(300);
      assert.equal((await p.callsOf("move_scroll_capture_panel")).length, 4);
    } finally {
      await p.close();
    }
  });

  test("a new preview is decoded off screen and waits while the pointer is over the picture", async () => {
    const context = await harness.browser.newContext({ locale: "en-US", viewport: { width: 320, height: 400 } });
    try {
      const page = await openWindow(context, harness.server.origin, `?window=scroll-capture&sessionId=${SESSION}`,
        core({ scroll_capture_status: { value: status("capturing") } }), "scroll-capture");
      await page.page.locator('[data-view="scroll-capture"]').waitFor({ state: "attached", timeout: 10_000 });
      const picture = (colour: string) => page.page.evaluate((fill) => {
        const c = document.createElement("canvas");
        c.width = 600;
        c.height = 1200;
        const g = c.getContext("2d")!;
        g.fillStyle = fill;
        g.fillRect(0, 0, 600, 1200);
        return c.toDataURL("image/png");
      }, colour);
      const [red, blue] = [await picture("#f00"), await picture("#00f")];
      const preview = (image: string, top: number) => ({ image, revision: top, left: 0, top, width: 600, height: 1200, displayScale: 1 });
      const shown = () => page.page.evaluate(() => {
        const img = document.querySelector<HTMLImageElement>('img[data-active="true"]');
        const area = document.querySelector<HTMLElement>(".vexo-scroll-panel__preview")!;
        return { src: img?.getAttribute("src") ?? null, phase: img?.dataset.phase ?? null, scroll: area.scrollTop, slots: document.querySelectorAll("img[data-slot]").length };
      });
      const area = page.page.locator(".vexo-scroll-panel__preview");
      assert.equal(await area.textContent(), "Preparing preview…");

      // Moving down: the viewport's end stays at the bottom of the area.
      await page.answer("scroll_capture_status", { after: 200, answer: { value: status("capturing", { detailPreview: preview(red, 0), viewportTop: 0 }) } });
      await page.page.waitForFunction((src) => document.querySelector('img[data-active="true"]')?.getAttribute("src") === src, red, { timeout: 5000 });
      assert.equal((await shown()).phase, "ready");
      await page.answer("scroll_capture_status", { after: 200, answer: { value: status("capturing", { detailPreview: preview(red, 0), viewportTop: 300 }) } });
      const box = await area.boundingBox();
      assert.ok(box);
      const a = Math.min(box!.width / 600, 1);
      await page.page.waitForFunction(([end, h]) => Math.abs(document.querySelector<HTMLElement>(".vexo-scroll-panel__preview")!.scrollTop - (end - h)) < 1.5,
        [(300 + 400) * a, box!.height] as const, { timeout: 5000 });

      // The pointer over the picture: the blue preview is decoded in the hidden slot but not shown.
      await area.hover();
      const held = (await shown()).scroll;
      await page.answer("scroll_capture_status", { after: 200, answer: { value: status("capturing", { detailPreview: preview(blue, 600), viewportTop: 0, contentOrigin: 0 }) } });
      await page.page.waitForFunction((src) => document.querySelector(`img[data-slot][data-phase="ready"][data-active="false"]`)?.getAttribute("src") === src, blue, { timeout: 5000 });
      await page.page.waitForTimeout(600);
      const still = await shown();
      assert.equal(still.src, red);
      assert.equal(still.scroll, held);
      assert.equal(still.slots, 2);

      // Pointer gone: the ready slot comes forward, and the old one is cleared.
      await page.page.mouse.move(5, 5);
      await page.page.waitForFunction((src) => document.querySelector('img[data-active="true"]')?.getAttribute("src") === src, blue, { timeout: 5000 });
      await page.page.waitForFunction(() => document.querySelectorAll("img[data-slot]").length === 1, undefined, { timeout: 5000 });
    } finally {
      await context.close();
    }
  });

  test("a picture just taller than the area settles: the area's width does not follow a scrollbar", async () => {
    // Fitted to the full width the picture is taller than the area; fitted to the width left
    // beside a classic scrollbar it is not. Were the width to follow the scrollbar, the panel would
    // lay out again every frame for as long as it stands.
    const browser = await launchBrowser({ scrollbars: true });
    const context = await browser.newContext({ locale: "en-US", viewport: { width: 320, height: 400 } });
    try {
      const page = await openWindow(context, harness.server.origin, `?window=scroll-capture&sessionId=${SESSION}`,
        core({ scroll_capture_status: { value: status("capturing") } }), "scroll-capture");
      await page.page.locator('[data-view="scroll-capture"]').waitFor({ state: "attached", timeout: 10_000 });
      const { image, height } = await page.page.evaluate(() => {
        const area = document.querySelector<HTMLElement>(".vexo-scroll-panel__preview")!;
        const [w, h] = [area.offsetWidth, area.clientHeight];
        const height = Math.round(600 * (h / w + h / (w - 15)) / 2);
        const c = document.createElement("canvas");
        c.width = 600;
        c.height = height;
        c.getContext("2d")!.fillRect(0, 0, 600, height);
        return { image: c.toDataURL("image/png"), height };
      });
      const preview = { image, revision: 1, left: 0, top: 0, width: 600, height, displayScale: 1 };
      await page.answer("scroll_capture_status", { value: status("capturing", { detailPreview: preview, viewportHeight: height }) });
      await page.page.waitForFunction(() => document.querySelector('img[data-active="true"]')?.getAttribute("data-phase") === "ready", undefined, { timeout: 5000 });
      const seen = await page.page.evaluate(() => new Promise<{ widths: number[]; areas: number[]; full: number }>((done) => {
        const area = document.querySelector<HTMLElement>(".vexo-scroll-panel__preview")!;
        const widths = new Set<number>(), areas = new Set<number>();
        const start = performance.now();
        const look = () => {
          widths.add(document.querySelector<HTMLImageElement>('img[data-active="true"]')!.getBoundingClientRect().width);
          areas.add(area.clientWidth);
          if (performance.now() - start < 1000) requestAnimationFrame(look);
          else done({ widths: [...widths], areas: [...areas], full: area.offsetWidth });
        };
        setTimeout(() => requestAnimationFrame(look), 300);
      }));
      assert.deepEqual(seen, { widths: [seen.full], areas: [seen.full], full: seen.full });
    } finally {
      await browser.close();
    }
  });

  test("the panel names the preview it holds, so the core sends the picture only when it is newer", async () => {
    const image = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mP8/x8AAwMCAO+ip1sAAAAASUVORK5CYII=";
    const held = { image, revision: 3, left: 0, top: 0, width: 1, height: 1, displayScale: 1 };
    const p = await panel({ scroll_capture_status: { value: status("capturing", { detailPreview: held, previewGeneration: 4 }) } });
    try {
      await p.page.waitForFunction(() => (window as any).__fakeCore.calls.filter((c: { command: string }) => c.command === "scroll_capture_status").length >= 3, undefined, { timeout: 10_000 });
      const sent = (await p.callsOf("scroll_capture_status")) as Array<{ sessionId: string; previewGeneration?: number }>;
      assert.equal(sent[0].previewGeneration, undefined, "the first poll holds no preview");
      assert.ok(sent.slice(1).every((args) => args.previewGeneration === 4), JSON.stringify(sent));
      // A status without a preview keeps the one held, and the panel keeps naming it.
      await p.answer("scroll_capture_status", { value: status("capturing", { previewGeneration: 4 }) });
      const before = sent.length;
      await p.page.waitForFunction((n) => (window as any).__fakeCore.calls.filter((c: { command: string }) => c.command === "scroll_capture_status").length >= n + 2, before, { timeout: 10_000 });
      const later = ((await p.callsOf("scroll_capture_status")) as Array<{ previewGeneration?: number }>).slice(before);
      assert.ok(later.every((args) => args.previewGeneration === 4), JSON.stringify(later));
      assert.equal(await p.page.locator('img[data-slot]').first().getAttribute("src"), image);
    } finally {
      await p.close();
    }
  });

  test("the compact panel in the partial state fits its 220 x 76 window", async () => {
    const context = await harness.browser.newContext({ locale: "en-US", viewport: { width: 220, height: 76 } });
    try {
      const p = await openWindow(context, harness.server.origin, `?window=scroll-capture&sessionId=${SESSION}&compact=1`,
        core({ scroll_capture_status: { value: status("reconnecting", { canSavePartial: true }) } }), "scroll-capture");
      await p.page.locator("footer button.primary").filter({ hasText: "Save captured area" }).waitFor({ timeout: 5000 });
      const boxes = await p.page.evaluate(() => {
        const inside = (el: Element) => {
          const r = el.getBoundingClientRect();
          return r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth + 0.5 && r.bottom <= window.innerHeight + 0.5;
        };
        const footer = document.querySelector("footer")!;
        return { fits: [...footer.querySelectorAll("button")].every(inside) && inside(footer), wide: footer.scrollWidth <= footer.clientWidth };
      });
      assert.deepEqual(boxes, { fits: true, wide: true });
      assert.equal(await p.page.locator("footer button").first().getAttribute("aria-label"), "Cancel");
    } finally {
      await context.close();
    }
  });
  test("every stop reason is shown whole in both panel forms and all three sizes, in every language", async () => {
    // The core's reasons, each saying what happened and then what helps.
    const reasons = [
      "These rows repeat, so their place is unclear. Scroll back to captured content that differs.",
      "This blank stretch is too tall to follow. Scroll back to captured text or pictures, or select a taller region.",
      "Content in the region is changing in place. Wait until it settles, or select a region without it.",
      "The page jumped too far to follow. Scroll back to captured content, then scroll more slowly.",
      "Part of the page stopped scrolling with the rest, such as a header that sticks. Scroll back to captured content, or select a region without it.",
    ];
    const tables: Record<string, Record<string, string>> = { en: {}, de, fr, ja, ko, ru, "zh-Hans": zhHans, "zh-Hant": zhHant };
    const report: string[] = [];
    for (const [width, height, compact] of [[320, 400, 0], [280, 360, 0], [220, 76, 1]] as const) {
      await harness.withContext(async (context) => {
        for (const [language, table] of Object.entries(tables)) {
          const p = await openWindow(context, harness.server.origin, `?window=scroll-capture&sessionId=${SESSION}&compact=${compact}`,
            answeringAfter(100, { get_language: { value: language }, get_locale: { value: "" }, log_frontend_error: { value: null },
              scroll_capture_status: { value: status("reconnecting", { canSavePartial: true }) } }), "scroll-capture");
          await p.page.waitForFunction((lang) => document.documentElement.lang === lang || lang === "en", language);
          for (const reason of reasons) {
            const shown = table[reason] ?? reason;
            assert.ok(language === "en" || table[reason], `${language} translates "${reason}"`);
            await p.answer("scroll_capture_status", { value: status("reconnecting", { canSavePartial: true, message: reason }) });
            await p.page.locator('[role="status"]').filter({ hasText: shown }).waitFor({ timeout: 5000 });
            await p.page.evaluate(() => document.fonts.ready.then(() => true));
            const where = `${language} at ${width} x ${height}, "${shown.slice(0, 24)}…"`;
            const whole = await p.page.evaluate(() => {
              const line = document.querySelector<HTMLElement>('[role="status"]')!;
              const r = line.getBoundingClientRect();
              return line.scrollHeight <= line.clientHeight + 1 && r.top >= 0 && r.bottom <= innerHeight + 0.5;
            });
            if (!whole) report.push(`${where}: the reason is cut`);
            for (const problem of await textProblems(p.page)) report.push(`${where}: ${problem.kind} "${problem.text}"`);
          }
          await p.page.close();
        }
      }, { viewport: { width, height } });
    }
    assert.deepEqual(report, []);
  });
});
