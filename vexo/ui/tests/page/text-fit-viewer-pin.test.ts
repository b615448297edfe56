import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { answeringAfter, openWindow, waitForPending, type FakeAnswer, type FakeCorePage } from "../support/page";
import { textProblems } from "../support/text-fit";
import { servePictures } from "../support/pin";
import { PICTURE_ID, VIDEO_ID, pictureItem, useViewerHarness } from "../support/viewer";

const viewer = useViewerHarness();
const harness = viewer.harness;

const LANGUAGES = ["en", "ja", "de", "ko", "fr", "ru", "zh-Hans", "zh-Hant"];
const SHOTS = process.env.VEXO_UI_SCREENSHOTS ?? join(process.cwd(), "node_modules/.cache/vexo-screenshots");
const PIN_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

const settled = async (page: Page, language: string) => {
  await page.waitForFunction((lang) => document.documentElement.lang === lang || lang === "en", language);
  await page.evaluate(() => document.fonts.ready.then(() => true));
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity));
};

// Probes the page as it rests and keeps its screenshot.
async function look(page: Page, report: string[], at: string, shot: string) {
  for (const problem of await textProblems(page)) report.push(`${at}: ${problem.kind} "${problem.text}"`);
  await page.screenshot({ omitBackground: true, path: join(SHOTS, `${shot}.png`) });
}

// The viewer's states, each reached from a fresh window: the picture with its actions, a missing
// file and its removal question, a picture that cannot be opened, and the video with its editor,
// its trim view and the question after a failed save on closing.
const VIEWER_SCENES: Array<{ name: string; id: string; answers: Record<string, FakeAnswer>; reach(page: FakeCorePage): Promise<void>; then?: Array<{ name: string; reach(page: FakeCorePage): Promise<void> }> }> = [
  {
    name: "picture",
    id: PICTURE_ID,
    answers: { get_asset: { value: pictureItem({ ocrText: null }) } },
    reach: (page) => page.page.waitForFunction(() => (document.querySelector(".viewer__picture") as HTMLImageElement | null)?.naturalWidth === 300).then(() => undefined),
  },
  {
    name: "missing",
    id: PICTURE_ID,
    answers: { get_asset: { error: "The capture could not be found." }, get_asset_availability: { value: { status: "missing" } } },
    reach: (page) => page.page.locator(".viewer__problem button").first().waitFor(),
    then: [{ name: "remove", reach: (page) => page.page.locator(".vexo-button--destructive").click().then(() => page.page.locator(".vexo-button--destructive-fill").waitFor()) }],
  },
  {
    name: "unopened",
    id: "unreadable-item",
    answers: { get_asset: { value: pictureItem({ id: "unreadable-item" }) }, get_asset_availability: { value: { status: "ready" } } },
    reach: (page) => page.page.locator("[data-state=playbackFailed] .viewer__problem button").first().waitFor(),
  },
  {
    name: "video",
    id: VIDEO_ID,
    answers: { save_video_project: { held: true } },
    reach: (page) => page.page.waitForFunction(() => (document.querySelector(".video-stage__video") as HTMLVideoElement | null)?.readyState === 4, undefined, { timeout: 10_000 }).then(() => undefined),
    then: [
      {
        name: "trim",
        reach: async (page) => {
          await page.page.locator(".video-editor__trim").click();
          await page.page.locator(".timeline").waitFor();
        },
      },
      {
        name: "unsaved",
        reach: async (page) => {
          await page.page.evaluate(() => (document.querySelector("video")!.currentTime = 3));
          await page.page.keyboard.press("s");
          await page.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
          await page.page.keyboard.press("Escape");
          await waitForPending(page, "save_video_project");
          await page.release("save_video_project", { error: "VIDEO_PROJECT_IO" });
          await page.page.getByRole("dialog").waitFor();
        },
      },
    ],
  },
];

// The pin window's states: its controls and View menu over the picture, a picture that cannot be
// read, and a refused change of pinning.
const PIN_SCENES: Array<{ name: string; id: string; answers: Record<string, FakeAnswer>; reach(page: FakeCorePage): Promise<void> }> = [
  {
    name: "menu",
    id: PIN_ID,
    answers: {},
    reach: async (page) => {
      await page.page.locator(".pin-window__value:enabled").click();
      await page.page.getByRole("menu").waitFor();
    },
  },
  {
    name: "unreadable",
    id: "unreadable-item",
    answers: {},
    reach: (page) => page.page.locator(".pin-window__failed").waitFor(),
  },
  {
    name: "refused",
    id: PIN_ID,
    answers: { "plugin:window|set_always_on_top": { error: "not on this desktop" } },
    reach: async (page) => {
      await page.page.locator(".pin-window__value:enabled").waitFor();
      await page.page.locator("[data-pinned]").click();
      await page.page.getByRole("alert").waitFor();
    },
  },
];

describe("text fit of the viewer and the pin window", () => {
  test("every state of the viewer fits its texts in every language at its smallest and its default size", async () => {
    mkdirSync(SHOTS, { recursive: true });
    const report: string[] = [];
    for (const viewport of [{ width: 360, height: 360 }, { width: 960, height: 640 }]) {
      await Promise.all(
        LANGUAGES.map((language) =>
          harness.withContext(async (context: BrowserContext) => {
            await context.addInitScript(servePictures);
            for (const scene of VIEWER_SCENES) {
              const page = await viewer.open(context, scene.id, viewer.core({ ...scene.answers, get_language: { value: language } }));
              for (const step of [scene, ...(scene.then ?? [])]) {
                await step.reach(page);
                await settled(page.page, language);
                const size = `${viewport.width}x${viewport.height}`;
                await look(page.page, report, `${language} ${size}, viewer ${step.name}`, `viewer-${step.name}-${language}-${size}`);
              }
              await page.page.close();
            }
          }, { viewport }),
        ),
      );
    }
    assert.deepEqual(report, []);
  });

  test("the pin window fits its texts in every language at its smallest size and at a picture's", async () => {
    mkdirSync(SHOTS, { recursive: true });
    const report: string[] = [];
    for (const viewport of [{ width: 80, height: 60 }, { width: 300, height: 200 }]) {
      // One page at a time: a headless browser's screenshots of transparent pages open side by side
      // show each other's tiles.
      await harness.withContext(async (context) => {
        await context.addInitScript(servePictures);
        for (const language of LANGUAGES) {
          for (const scene of PIN_SCENES) {
            const answers = answeringAfter(100, {
              get_language: { value: language },
              get_locale: { value: "" },
              log_frontend_error: { value: null },
              "plugin:window|set_always_on_top": { value: null },
              "plugin:window|close": { value: null },
              "plugin:window|start_dragging": { value: null },
              ...scene.answers,
            });
            const page = await openWindow(context, harness.server.origin, `?window=pin&id=${scene.id}`, answers, `pin-${scene.id}`);
            await page.page.locator('[data-view="pin"]').waitFor({ timeout: 10_000 });
            await scene.reach(page);
            await settled(page.page, language);
            const size = `${viewport.width}x${viewport.height}`;
            await look(page.page, report, `${language} ${size}, pin ${scene.name}`, `pin-${scene.name}-${language}-${size}`);
            await page.page.close();
          }
        }
      }, { viewport });
    }
    assert.deepEqual(report, []);
  });
});
