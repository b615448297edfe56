import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { openWindow, usePageHarness, type FakeAnswer } from "../support/page";
import { WINDOW_KINDS } from "../../src/router";

const harness = usePageHarness();

const quietCore: Record<string, FakeAnswer> = {
  get_language: { value: "" },
  get_locale: { value: "" },
  // The windows that ask for it must draw even when the media server is unavailable.
  get_media_playback_origin: { error: "The media server is not running." },
  log_frontend_error: { value: null },
};

describe("interface font", () => {
  test("Latin letters inside Chinese, Japanese and Korean text draw in the sans face", async () => {
    await harness.withContext(async (context) => {
      for (const code of ["en", "zh-Hans", "zh-Hant", "ja", "ko"]) {
        const page = await openWindow(context, harness.server.origin, "?window=toast", { ...quietCore, get_language: { value: code } }, "toast");
        await page.page.waitForFunction((c) => document.documentElement.lang === c, code, { timeout: 10_000 });
        // The width of "OCR" in the interface font beside its width in a sans and a serif face.
        const widths = await page.page.evaluate(() => {
          const measure = (family: string | null) => {
            const span = document.createElement("span");
            span.textContent = "OCR 本地";
            span.style.cssText = "position:absolute;font-size:48px;white-space:nowrap";
            if (family) span.style.fontFamily = family;
            document.body.append(span);
            const latin = document.createRange();
            latin.setStart(span.firstChild!, 0);
            latin.setEnd(span.firstChild!, 3);
            const width = latin.getBoundingClientRect().width;
            span.remove();
            return width;
          };
          return { ui: measure(null), sans: measure('"DejaVu Sans"'), serif: measure('"Noto Serif CJK SC"') };
        });
        assert.notEqual(widths.sans, widths.serif, "the two faces differ at this size");
        assert.equal(widths.ui, widths.sans, `${code}: ${JSON.stringify(widths)}`);
        await page.page.close();
      }
    });
  });
});

describe("window router", () => {
  test("each of the thirteen kinds draws its own view and loads no other view's module", async () => {
    await harness.withContext(async (context) => {
      for (const kind of WINDOW_KINDS) {
        const scripts: string[] = [];
        const errors: string[] = [];
        const page = await openWindow(context, harness.server.origin, `?window=${kind}`, quietCore, kind);
        page.page.on("pageerror", (error) => errors.push(error.message));
        page.page.on("request", (request) => scripts.push(new URL(request.url()).pathname));
        await page.page.locator(`[data-view="${kind}"]`).waitFor({ state: "attached", timeout: 10_000 });
        assert.equal(await page.page.locator("[data-view]").count(), 1, kind);
        assert.equal(await page.page.title(), "vexo");
        const commands = (await page.calls()).map((call) => call.command);
        assert.equal(commands.includes("get_media_playback_origin"), ["library", "viewer", "toast"].includes(kind), kind);
        // An overlay opened without its capture reports that and cancels; every other kind is quiet.
        if (kind !== "overlay") assert.ok(!commands.includes("log_frontend_error"), `${kind} reported a page error`);
        assert.deepEqual(errors, [], kind);
        const resources = await page.page.evaluate(() => performance.getEntriesByType("resource").map((entry) => new URL(entry.name).pathname));
        const views = resources.filter((path) => /Window-[\w-]{8}\.js$/.test(path));
        // The overlay's view comes with the start-up module itself.
        assert.equal(views.length, kind === "overlay" ? 0 : 1, `${kind} loaded ${views.join(", ")}`);
        await page.page.close();
      }
    });
  });

  test("no query or an unknown kind shows the library view", async () => {
    await harness.withContext(async (context) => {
      for (const query of ["", "?window=settings", "?window=LIBRARY&id=1"]) {
        const page = await openWindow(context, harness.server.origin, query, quietCore);
        await page.page.locator('[data-view="library"]').waitFor({ state: "attached", timeout: 10_000 });
        await page.page.close();
      }
    });
  });

  test("a window waits for the media origin before it draws", async () => {
    await harness.withContext(async (context) => {
      const page = await openWindow(context, harness.server.origin, "?window=viewer&id=x", { ...quietCore, get_media_playback_origin: { held: true } });
      await page.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "get_media_playback_origin"));
      assert.equal(await page.page.locator("[data-view]").count(), 0);
      await page.release("get_media_playback_origin", { value: "http://127.0.0.1:1234/0123456789abcdef0123456789abcdef/media" });
      await page.page.locator('[data-view="viewer"]').waitFor({ state: "attached", timeout: 10_000 });
    });
  });
});

describe("page language", () => {
  test("the saved preference, then the desktop locale, then the browser's language", async () => {
    const both = ["get_language", "get_locale"];
    const cases: Array<[string, string, Record<string, FakeAnswer>, string, string[]]> = [
      ["browser only", "de-AT", {}, "de", both],
      ["unsupported browser language", "pt-BR", {}, "en", both],
      ["desktop locale", "en-US", { get_locale: { value: "ja" } }, "ja", both],
      ["saved preference over locale", "en-US", { get_language: { value: "ko" }, get_locale: { value: "ja" } }, "ko", ["get_language"]],
      ["failed core keeps the browser's", "zh-TW", { get_language: { error: "x" }, get_locale: { error: "y" } }, "zh-Hant", both],
      ["unknown answers keep the browser's", "fr-CA", { get_language: { value: "xx" }, get_locale: { value: "EN" } }, "fr", both],
    ];
    for (const [name, locale, answers, expected, asked] of cases) {
      await harness.withContext(async (context) => {
        const page = await openWindow(context, harness.server.origin, "?window=pin&id=1", { ...quietCore, ...answers }, "pin-1");
        await page.page.locator('[data-view="pin"]').waitFor({ state: "attached", timeout: 10_000 });
        await page.page.waitForFunction(
          (commands) => {
            const calls = (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls;
            return commands.every((command) => calls.some((call) => call.command === command));
          },
          asked,
        );
        // The last answer can take a while to apply on a loaded machine (a translation table loads);
        // then a moment more, in case the page would go on to another language.
        await page.page.waitForFunction((lang) => document.documentElement.lang === lang, expected, { timeout: 10_000 }).catch(() => undefined);
        await page.page.waitForTimeout(50);
        assert.equal(await page.language(), expected, name);
        const commands = (await page.calls()).map((call) => call.command);
        assert.deepEqual(commands.filter((c) => c.startsWith("get_l")), asked, name);
      }, { locale });
    }
  });

  test("a language-changed event wins over a slower preference and keeps the page following later events", async () => {
    await harness.withContext(async (context) => {
      const page = await openWindow(context, harness.server.origin, "?window=editor&id=1", { ...quietCore, get_language: { held: true } }, "editor-1");
      await page.page.locator('[data-view="editor"]').waitFor({ state: "attached", timeout: 10_000 });
      assert.equal(await page.language(), "en");
      // A change lands once its language's table has loaded.
      const becomes = (code: string) => page.page.waitForFunction((c) => document.documentElement.lang === c, code);
      await page.dispatch("language-changed", "fr");
      await becomes("fr");
      await page.release("get_language", { value: "de" });
      await page.page.waitForTimeout(50);
      assert.equal(await page.language(), "fr");
      await page.dispatch("language-changed", "zh-Hans");
      await becomes("zh-Hans");
      await page.dispatch("language-changed", "klingon");
      assert.equal(await page.language(), "zh-Hans");
      const commands = (await page.calls()).map((call) => call.command);
      assert.ok(!commands.includes("get_locale"));
      // The view survives the language change in place.
      assert.equal(await page.page.locator('[data-view="editor"]').count(), 1);
    });
  });
});

describe("page errors", () => {
  test("uncaught errors and rejections reach log_frontend_error, cut to 2000 characters", async () => {
    await harness.withContext(async (context) => {
      const page = await openWindow(context, harness.server.origin, "?window=toast", quietCore, "toast");
      await page.page.locator('[data-view="toast"]').waitFor({ state: "attached", timeout: 10_000 });
      await page.page.evaluate(() => {
        setTimeout(() => {
          throw new Error("x".repeat(5000));
        });
        void Promise.reject("nope");
      });
      await page.page.waitForFunction(
        () => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.filter((c) => c.command === "log_frontend_error").length >= 2,
      );
      const reports = (await page.calls()).filter((call) => call.command === "log_frontend_error").map((call) => (call.args as { message: string }).message);
      const thrown = reports.find((message) => message.startsWith("window.onerror: "));
      assert.ok(thrown, JSON.stringify(reports));
      assert.equal(thrown.length, 2000);
      assert.ok(thrown.startsWith("window.onerror: xxxx"));
      assert.ok(reports.includes("unhandledrejection: nope"), JSON.stringify(reports));
    });
  });
});
