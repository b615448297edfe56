import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import type { Browser } from "playwright-core";
import { launchBrowser, openWindow, programPolicy, servePage, type PageServer } from "../support/page";

let page: PageServer;
let media: Server;
let mediaPort = 0;
const mediaRequests: string[] = [];
let browser: Browser;

before(async () => {
  page = await servePage();
  // Stands in for the loopback media server on a port of its own.
  media = createServer((request, response) => {
    mediaRequests.push(request.url ?? "");
    response.writeHead(404).end();
  });
  await new Promise<void>((done) => media.listen(0, "127.0.0.1", done));
  mediaPort = (media.address() as AddressInfo).port;
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await page?.close();
  await new Promise((done) => media?.close(done));
});

test("the program's policy lets video come from any loopback port and refuses other origins and inline code", { skip: !programPolicy && "no VEXO_SECURITY_POLICY_FILE" }, async () => {
  const context = await browser.newContext();
  try {
    const viewer = await openWindow(context, page.origin, "?window=viewer&id=1", { get_media_playback_origin: { value: null } }, "viewer-1");
    await viewer.page.locator('[data-view="viewer"]').waitFor({ state: "attached", timeout: 10_000 });
    const violations = await viewer.page.evaluate(async (port) => {
      const seen: string[] = [];
      document.addEventListener("securitypolicyviolation", (e) => seen.push(`${e.effectiveDirective} ${e.blockedURI}`));
      const add = (element: HTMLElement) => document.body.append(element);
      const video = (src: string) => Object.assign(document.createElement("video"), { src, preload: "auto" });
      add(video(`http://127.0.0.1:${port}/0123456789abcdef0123456789abcdef/media/clip`));
      add(video(`http://localhost:${port}/clip`));
      add(Object.assign(new Image(), { src: `http://127.0.0.2:${port}/picture.png` }));
      add(Object.assign(new Image(), { src: "data:image/gif;base64,R0lGODlhAQABAAAAACw=" }));
      await fetch(`http://127.0.0.2:${port}/connect`).catch(() => undefined);
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true";
      document.head.append(script);
      // The four refusals arrive as events of their own, the video's request at the server: wait for
      // them (a loaded machine takes its time), then a little longer for anything unexpected.
      for (const end = performance.now() + 10_000; seen.length < 4 && performance.now() < end; ) await new Promise((done) => setTimeout(done, 50));
      await new Promise((done) => setTimeout(done, 300));
      return { seen: seen.sort(), inlineRan: (window as unknown as { __inlineRan?: boolean }).__inlineRan === true };
    }, mediaPort);
    assert.deepEqual(violations.seen, [
      `connect-src http://127.0.0.2:${mediaPort}/connect`,
      `img-src http://127.0.0.2:${mediaPort}/picture.png`,
      `media-src http://localhost:${mediaPort}/clip`,
      "script-src-elem inline",
    ]);
    assert.equal(violations.inlineRan, false);
    for (const end = Date.now() + 10_000; mediaRequests.length === 0 && Date.now() < end; ) await new Promise((done) => setTimeout(done, 50));
    assert.deepEqual(mediaRequests, ["/0123456789abcdef0123456789abcdef/media/clip"]);
  } finally {
    await context.close();
  }
});
