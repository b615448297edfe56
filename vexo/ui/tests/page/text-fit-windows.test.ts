import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { answeringAfter, openWindow, usePageHarness, type FakeAnswer } from "../support/page";
import { textProblems } from "../support/text-fit";
import { core, libraryOpener } from "../support/library";

const harness = usePageHarness();
const withLibrary = libraryOpener(harness);

const LANGUAGES = ["en", "ja", "de", "ko", "fr", "ru", "zh-Hans", "zh-Hant"];
// ctest keeps them in the build tree; a run by hand keeps them in the package's cache.
const SHOTS = process.env.VEXO_UI_SCREENSHOTS ?? join(process.cwd(), "node_modules/.cache/vexo-screenshots");

// The small windows at the sizes the core gives them: the card's fixed size, the confirm dialog and the
// countdown over a small and a large monitor (the countdown also over a small recording region).
const MONITORS = [
  { width: 800, height: 600 },
  { width: 1440, height: 900 },
];
const WINDOWS: Array<{ name: string; query: string; label: string; ready: string; viewport: { width: number; height: number }; answers?: Record<string, FakeAnswer> }> = [
  {
    name: "completion",
    query: "?window=toast&mode=completion&id=c-1&phase=ready&assetId=item-1&kind=image&title=Screenshot%20Saved&detail=PNG&gifEligible=true&copied=true",
    label: "toast",
    ready: ".toast-buttons button",
    viewport: { width: 360, height: 124 },
  },
  ...MONITORS.map((viewport) => ({
    name: "confirm",
    query: "?window=confirm&kind=emptyTrash&title=Empty%20Trash%3F&message=This%20cannot%20be%20undone.&confirmLabel=Empty%20Trash&localize=1",
    label: "confirm",
    ready: ".confirm-destructive",
    viewport,
  })),
  ...[{ width: 320, height: 240 }, ...MONITORS].map((viewport) => ({
    name: "countdown",
    query: "?window=countdown&session=s-1",
    label: "countdown",
    ready: ".countdown-number",
    viewport,
    answers: { recording_countdown_ready: { held: true } },
  })),
];

describe("text fit of the small windows", () => {
  test("the completion card, the confirm dialog and the countdown fit their texts in every language", async () => {
    mkdirSync(SHOTS, { recursive: true });
    const report: string[] = [];
    for (const window of WINDOWS) {
      await harness.withContext(async (context) => {
        // One page at a time: a headless browser's screenshots of transparent pages open side by side
        // show each other's tiles.
        for (const language of LANGUAGES) {
          const answers = answeringAfter(100, {
            get_language: { value: language },
            get_locale: { value: "" },
            log_frontend_error: { value: null },
            "plugin:window|close": { value: null },
            ...window.answers,
          });
          const page = await openWindow(context, harness.server.origin, window.query, answers, window.label);
          await page.page.locator(window.ready).first().waitFor({ timeout: 10_000 });
          await page.page.waitForFunction((lang) => document.documentElement.lang === lang || lang === "en", language);
          await page.page.evaluate(() => document.fonts.ready.then(() => true));
          // Screenshots of the window as it rests, after its entrance.
          await page.page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity));
          for (const problem of await textProblems(page.page)) report.push(`${language}, ${window.name}: ${problem.kind} "${problem.text}"`);
          await page.page.screenshot({ omitBackground: true, path: join(SHOTS, `${window.name}-${language}-${window.viewport.width}x${window.viewport.height}.png`) });
          await page.page.close();
        }
      }, { viewport: window.viewport });
    }
    assert.deepEqual(report, []);
  });

  test("every settings tab fits its texts in every language at the library's minimum and default size", async () => {
    mkdirSync(SHOTS, { recursive: true });
    const answers = answeringAfter(100, core({
      "plugin:app|version": { value: "1.6.44" },
      platform_capabilities: { value: { manualUpdates: true, recording: true } },
      get_about_pages: { value: { releasePage: true, projectPage: true } },
      get_startup_settings: { value: { supported: true, enabled: false, requiresApproval: false } },
    }));
    const report: string[] = [];
    for (const viewport of [{ width: 820, height: 540 }, { width: 960, height: 640 }]) {
      await Promise.all(
        LANGUAGES.map((language) =>
          withLibrary({ ...answers, get_language: { value: language } }, async (page) => {
            const at = `${language} ${viewport.width}x${viewport.height}`;
            await page.page.locator(".library-nav__entry").last().click();
            await page.page.locator('[data-view="settings"]').waitFor();
            const tabs = page.page.getByRole("tab");
            for (let i = 0; i < (await tabs.count()); i++) {
              await tabs.nth(i).click();
              await page.page.waitForFunction((n) => document.querySelectorAll("[role=tab]")[n]?.getAttribute("aria-selected") === "true", i);
              await page.page.evaluate(() => document.fonts.ready.then(() => true));
              for (const problem of await textProblems(page.page)) report.push(`${at}, settings tab ${i}: ${problem.kind} "${problem.text}"`);
              await page.page.screenshot({ path: join(SHOTS, `settings-${i}-${language}-${viewport.width}x${viewport.height}.png`) });
            }
          }, { viewport }),
        ),
      );
    }
    assert.deepEqual(report, []);
  });
});
