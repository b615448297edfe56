// The viewer window against a fake core answering after 200 ms, with a real video served by the
// stand-in media server.
import type { BrowserContext } from "playwright-core";
import { answeringAfter, openWindow, usePageHarness, type FakeAnswer, type FakeCorePage } from "./page";
import { useMediaServer } from "./media";

export const VIDEO_ID = "6f1c2a7e-1111-4222-8333-944455556666";
export const PICTURE_ID = "7a2b3c4d-2222-4333-8444-a55566667777";

export const videoItem = (overrides: Record<string, unknown> = {}) => ({
  id: VIDEO_ID,
  kind: "video",
  createdAt: 1_760_000_000_000,
  filename: "clip.webm",
  title: null,
  duration: 10,
  pixelWidth: 320,
  pixelHeight: 180,
  fileSize: 498_358,
  isFavorite: false,
  tags: [],
  ocrText: null,
  trashedAt: null,
  ...overrides,
});

export const pictureItem = (overrides: Record<string, unknown> = {}) => ({
  ...videoItem(),
  id: PICTURE_ID,
  kind: "image",
  filename: "shot.png",
  duration: null,
  ...overrides,
});

export const CAPABILITIES = {
  videoEditing: true,
  videoSpeedEditing: false,
  videoEffectsEditing: false,
  videoAnnotationsEditing: false,
  videoExportPresets: true,
};

export function useViewerHarness() {
  const harness = usePageHarness();
  const media = useMediaServer([VIDEO_ID], () => harness.server.origin);
  return {
    harness,
    media,
    withContext: <T>(body: (context: BrowserContext) => Promise<T>): Promise<T> => harness.withContext(body, { viewport: { width: 1060, height: 720 } }),
    // The core of a viewer: the item, its availability and project, and the window operations.
    core(answers: Record<string, FakeAnswer>, delay = 200): Record<string, FakeAnswer> {
      return answeringAfter(delay, {
        get_language: { value: "" },
        get_locale: { value: "" },
        get_media_playback_origin: { value: media.media.origin },
        log_frontend_error: { value: null },
        platform_capabilities: { value: CAPABILITIES },
        get_asset: { value: videoItem() },
        get_asset_availability: { value: { status: "ready" } },
        load_video_project: { value: { state: "none", revision: "0".repeat(64), project: null } },
        copy_asset: { value: null },
        copy_asset_file: { value: null },
        reveal_asset: { value: null },
        "plugin:window|destroy": { value: null },
        ...answers,
      });
    },
    open(context: BrowserContext, id: string, answers: Record<string, FakeAnswer>): Promise<FakeCorePage> {
      return openWindow(context, harness.server.origin, `?window=viewer&id=${id}`, answers, `viewer-${id}`);
    },
  };
}
