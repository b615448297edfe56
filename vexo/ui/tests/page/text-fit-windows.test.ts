import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { answeringAfter, openWindow, usePageHarness, type FakeAnswer } from "../support/page";
import { textProblems } from "../support/text-fit";

const harness = usePageHarness();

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
});
