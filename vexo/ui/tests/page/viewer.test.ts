import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { VIDEO_ID, useViewerHarness } from "../support/viewer";

const viewer = useViewerHarness();

describe("viewer window", () => {
  test("a video plays from the media server with its controls", async () => {
    await viewer.withContext(async (context) => {
      const page = await viewer.open(context, VIDEO_ID, viewer.core({}));
      await page.page.locator("[data-view=viewer][data-state=loading]").waitFor();
      await page.page.locator("[data-view=viewer][data-state=ready]").waitFor();
      await page.page.screenshot({ path: "/tmp/v/player.png" });
      await page.page.waitForFunction(() => (document.querySelector("video") as HTMLVideoElement | null)?.duration === 10, undefined, { timeout: 10_000 });
      const time = await page.page.locator(".viewer-playback__time").textContent();
      assert.match(time ?? "", /\/ 0:10\.0$/);
      await page.page.locator(".video-editor__trim").click();
      await page.page.locator(".timeline").waitFor();
      await page.page.waitForTimeout(1500);
      await page.page.screenshot({ path: "/tmp/v/editor.png" });
    });
  });
});
