// What the overlay's page tests share: a frozen screen served behind the application scheme, the
// capture the core reports, a fake core that answers the start when the test releases it, and
// pointer drags.
import type { Browser, BrowserContext } from "playwright-core";
import { openWindow, type FakeAnswer, type FakeCorePage, type PageServer } from "./page";

export const TOKEN = "0123456789abcdef0123456789abcdef";

// The frozen screen behind the scheme, as PNG and as the raw rows the overlay loads: 2000 x 1200
// pixels, red on the left half, blue on the right, one green pixel at (201, 200). Installed on the
// context, before the fake core wraps fetch.
export function serveFrozenImage() {
  const realFetch = window.fetch.bind(window);
  window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    if (!url.startsWith("vexo://localhost/")) return realFetch(input, init);
    const path = decodeURIComponent(url);
    const png = path.endsWith("/0123456789abcdef0123456789abcdef.png");
    if (!png && !path.endsWith("/0123456789abcdef0123456789abcdef.rgba")) return new Response("", { status: 404 });
    const canvas = new OffscreenCanvas(2000, 1200);
    const context = canvas.getContext("2d")!;
    context.fillStyle = "#ff0000";
    context.fillRect(0, 0, 1000, 1200);
    context.fillStyle = "#0000ff";
    context.fillRect(1000, 0, 1000, 1200);
    context.fillStyle = "#00ff00";
    context.fillRect(201, 200, 1, 1);
    if (png) return new Response(await canvas.convertToBlob({ type: "image/png" }), { status: 200, headers: { "Content-Type": "image/png" } });
    // The core's raw form: width and height (big-endian 32-bit), then the RGBA rows.
    const rows = context.getImageData(0, 0, 2000, 1200).data;
    const body = new Uint8Array(8 + rows.length);
    new DataView(body.buffer).setUint32(0, 2000);
    new DataView(body.buffer).setUint32(4, 1200);
    body.set(rows, 8);
    return new Response(body, { status: 200, headers: { "Content-Type": "application/octet-stream" } });
  };
}

export const INFO = {
  captureId: "4b2c7e3a-1f00-4c4e-9a51-000000000001",
  initialMode: "screenshot",
  displayWidth: 1000,
  displayHeight: 600,
  scale: 2,
  pixelWidth: 2000,
  pixelHeight: 1200,
  windowRects: [{ x: -50, y: 300, width: 300, height: 200 }, { x: 0, y: 0, width: 1000, height: 600 }],
  sourceApplication: null,
};

export function core(extra: Record<string, FakeAnswer> = {}): Record<string, FakeAnswer> {
  return {
    get_language: { value: "" },
    get_locale: { value: "" },
    log_frontend_error: { value: null },
    start_capture: { held: true },
    cancel_capture: { value: null },
    copy_capture_color: { value: null },
    prepare_capture_annotation: { value: "9d6f4a40-0000-4000-8000-00000000c0de" },
    confirm_capture: { value: null },
    confirm_frozen_capture: { value: null },
    confirm_drawn_capture: { value: null },
    "plugin:window|close": { value: null },
    overlay_painted: { value: null },
    overlay_standby_ready: { value: null },
    ...extra,
  };
}

export function overlayOpener(harness: { readonly server: PageServer; readonly browser: Browser }) {
  return async function withOverlay(answers: Record<string, FakeAnswer>, body: (overlay: FakeCorePage) => Promise<void>, query = `?window=overlay&captureToken=${TOKEN}`) {
  const context: BrowserContext = await harness.browser.newContext({ locale: "en-US", viewport: { width: 1000, height: 600 } });
  await context.addInitScript(serveFrozenImage);
  try {
    const overlay = await openWindow(context, harness.server.origin, query, answers, "overlay");
    await body(overlay);
  } finally {
    await context.close();
  }
  };
}

// The core answers the start a moment later, as the real one does.
export async function started(overlay: FakeCorePage, info: Record<string, unknown> = INFO) {
  await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("start_capture") === 1);
  await new Promise((done) => setTimeout(done, 200));
  await overlay.release("start_capture", { value: info });
  await overlay.page.locator(".vexo-overlay__frozen").waitFor({ timeout: 10_000 });
}

export const state = (overlay: FakeCorePage) => overlay.page.locator(".vexo-overlay").getAttribute("data-state");
export const selection = (overlay: FakeCorePage) => overlay.page.locator("[data-selection]").getAttribute("data-selection");

export async function drag(overlay: FakeCorePage, from: [number, number], to: [number, number]) {
  const mouse = overlay.page.mouse;
  await mouse.move(...from);
  await mouse.down();
  await mouse.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
  await mouse.move(...to);
  await mouse.up();
}
