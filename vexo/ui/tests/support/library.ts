// What the library window's page tests share: the fixture items moved to today and yesterday,
// a fake core that answers like a ready library, and a window opened on it.
import assert from "node:assert/strict";
import type { Browser, BrowserContext } from "playwright-core";
import { openWindow, type FakeAnswer, type FakeCorePage, type PageServer } from "./page";
import { libraryItems } from "./fixtures";
import type { AssetDto } from "../../src/ipc";

// Items as the core sends them; moved to today (two) and yesterday (two), two of them with the
// file sizes the core would read from their files.
const fixture = libraryItems();
const SIZES = [1500, 999_950, null, 250_000];
export function items(): AssetDto[] {
  const today = new Date();
  today.setHours(10, 0, 0, 0);
  return fixture.map((item, index) => ({
    ...item,
    fileSize: SIZES[index],
    createdAt: today.getTime() - (index < 2 ? index * 3_600_000 : 86_400_000 + index * 3_600_000),
  }));
}
export const [buildLog, readable, demo, loop] = fixture.map((item) => item.id);

export const READY = { locationLabel: "/home/u/Vexo Library", isDefault: true, availability: "ready" };

export function core(overrides: Record<string, FakeAnswer> = {}): Record<string, FakeAnswer> {
  return {
    get_language: { value: "" },
    get_locale: { value: "" },
    get_media_playback_origin: { value: null },
    log_frontend_error: { value: null },
    get_library_status: { value: READY },
    list_assets: { cases: [{ args: { showingTrash: true }, answer: { value: [] } }], otherwise: { value: items() } },
    list_pending_recordings: { value: [] },
    get_recording_save_jobs: { value: [] },
    get_gif_conversion_states: { value: [] },
    get_shortcut_status: { value: { label: "Ctrl+Shift+A", status: "enabled" } },
    // The test browser cannot load the application scheme, so every preview asks.
    get_asset_availability: { value: { status: "ready" } },
    ...overrides,
  };
}

export interface LibraryOptions {
  locale?: string;
  viewport?: { width: number; height: number };
}

export function libraryOpener(harness: { readonly server: PageServer; readonly browser: Browser }) {
  return async function withLibrary(answers: Record<string, FakeAnswer>, body: (page: FakeCorePage) => Promise<void>, options: LibraryOptions = {}) {
    const context: BrowserContext = await harness.browser.newContext({ locale: options.locale ?? "en-US", viewport: options.viewport ?? { width: 1200, height: 800 } });
    try {
      const page = await openWindow(context, harness.server.origin, "", answers);
      const errors: string[] = [];
      page.page.on("pageerror", (error) => errors.push(error.message));
      await page.page.locator('[data-view="library"]').waitFor({ timeout: 10_000 });
      await body(page);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  };
}

export const card = (page: FakeCorePage, id: string) => page.page.locator(`[data-card-id="${id}"]`);
