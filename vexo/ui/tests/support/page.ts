// What the page tests share: the built page served from 127.0.0.1, Debian's chromium driven by
// playwright-core, and a fake core installed at the bridge seam (the "ipc:" transport and the
// framework's injected `window.__VEXO__`).
import { after, before } from "node:test";
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Locator, type Page } from "playwright-core";
import { createServer, type Server } from "node:http";
import { accessSync, constants, readFileSync } from "node:fs";
import { delimiter, extname, join, normalize, resolve } from "node:path";
import type { AddressInfo } from "node:net";

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
};

// The program's own policy when the build provides it (ctest does); else one as strict for
// scripts: only the page's own files, no inline code, no eval.
export const programPolicy: string | undefined = process.env.VEXO_SECURITY_POLICY_FILE
  ? readFileSync(process.env.VEXO_SECURITY_POLICY_FILE, "utf8")
  : undefined;
const POLICY = programPolicy ?? "default-src 'self'; style-src 'self' 'unsafe-inline'; media-src 'self' http://127.0.0.1:*; object-src 'none'; base-uri 'none'";

export interface PageServer {
  origin: string;
  close(): Promise<void>;
}

export async function servePage(rootDir?: string): Promise<PageServer> {
  const root = resolve(rootDir ?? process.env.VEXO_UI_DIST ?? join(process.cwd(), "dist"));
  readFileSync(join(root, "index.html"));
  const server: Server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://127.0.0.1").pathname);
    const file = normalize(join(root, path === "/" ? "index.html" : path));
    if (!file.startsWith(root + "/")) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = readFileSync(file);
      response.writeHead(200, {
        "Content-Type": CONTENT_TYPES[extname(file)] ?? "application/octet-stream",
        "Content-Security-Policy": POLICY,
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((done) => server.close(() => done())),
  };
}

function findChromium(): string {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error("chromium is not on PATH (Debian package chromium)");
}

// `scrollbars`: scrollbars that take room beside the content, as classic desktop scrollbars do
// (a headless browser hides them by default).
export function launchBrowser({ scrollbars = false } = {}): Promise<Browser> {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    ignoreDefaultArgs: scrollbars ? ["--hide-scrollbars"] : undefined,
    args: [
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-default-apps",
      "--disable-sync",
      "--disable-domain-reliability",
      "--no-first-run",
      "--metrics-recording-only",
    ],
  });
}

// One answer of the fake core: a value, a store that merges one argument into its value and
// answers the whole (like a settings command), an error text, held until the test releases it,
// the first case whose arguments include the given ones, or another answer given after a delay.
export type FakeAnswer =
  | { value: unknown }
  | { merge: string; value: Record<string, unknown> }
  | { error: string }
  | { held: true }
  | { cases: Array<{ args: Record<string, unknown>; answer: FakeAnswer }>; otherwise: FakeAnswer }
  | { after: number; answer: FakeAnswer };

// The whole core answering `ms` later, as the real one does across the bridge, so that a page
// meets its own in-between states instead of answers that land within one frame.
export function answeringAfter(ms: number, answers: Record<string, FakeAnswer>): Record<string, FakeAnswer> {
  return Object.fromEntries(Object.entries(answers).map(([command, answer]) => [command, { after: ms, answer }]));
}

export interface FakeCall {
  command: string;
  args: unknown;
  headers?: Record<string, string>;
  // When the page made the call, on its own clock (performance.now()), to set against its events.
  at: number;
}

// Installed before any page script runs, like the framework's own injection.
function installFakeCore(config: { label: string; answers: Record<string, FakeAnswer> }) {
  type Handler = (payload: unknown) => void;
  const listeners = new Map<string, Set<Handler>>();
  // Held calls wait in order per command; the test releases the oldest first.
  const held = new Map<string, Array<(answer: { value: unknown } | { error: string }) => void>>();
  const calls: Array<{ command: string; args: unknown; headers: Record<string, string>; at: number }> = [];
  const respond = (answer: { value: unknown } | { error: string }) =>
    "error" in answer
      ? new Response(answer.error, { status: 400 })
      : new Response(JSON.stringify(answer.value), { status: 200, headers: { "Content-Type": "application/json" } });
  const realFetch = window.fetch.bind(window);
  window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    const prefix = "ipc://localhost/";
    if (!url.startsWith(prefix)) return realFetch(input, init);
    const command = decodeURIComponent(url.slice(prefix.length));
    calls.push({ command, args: typeof init?.body === "string" ? JSON.parse(init.body) : null, headers: { ...(init?.headers as Record<string, string> | undefined) }, at: performance.now() });
    const args = calls[calls.length - 1].args as Record<string, unknown> | null;
    const includes = (want: Record<string, unknown>) =>
      args !== null && Object.entries(want).every(([name, value]) => JSON.stringify(args[name]) === JSON.stringify(value));
    let answer: FakeAnswer = config.answers[command] ?? { error: `Unknown command: ${command}` };
    let delay = 0;
    for (;;) {
      if ("cases" in answer) answer = answer.cases.find((entry) => includes(entry.args))?.answer ?? answer.otherwise;
      else if ("after" in answer) {
        delay += answer.after;
        answer = answer.answer;
      } else break;
    }
    if (delay > 0) await new Promise((done) => setTimeout(done, delay));
    if ("merge" in answer) {
      Object.assign(answer.value, (args?.[answer.merge] as Record<string, unknown> | undefined) ?? {});
      return respond({ value: { ...answer.value } });
    }
    if ("held" in answer) {
      return new Promise<Response>((done) => {
        const queue = held.get(command) ?? [];
        held.set(command, queue);
        queue.push((a) => done(respond(a)));
      });
    }
    return respond(answer);
  };
  (window as unknown as Record<string, unknown>).__VEXO__ = {
    label: config.label,
    listen(event: string, handler: Handler) {
      const set = listeners.get(event) ?? new Set<Handler>();
      listeners.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    channel: () => 0,
    dispatch(event: string, payload: unknown) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
    deliver: () => {},
  };
  (window as unknown as Record<string, unknown>).__fakeCore = {
    calls,
    release(command: string, answer: { value: unknown } | { error: string }) {
      held.get(command)?.shift()?.(answer);
    },
    pending: (command: string) => held.get(command)?.length ?? 0,
    answer(command: string, answer: FakeAnswer) {
      config.answers[command] = answer;
    },
  };
}

export interface FakeCorePage {
  page: Page;
  calls(): Promise<FakeCall[]>;
  callsOf(command: string): Promise<unknown[]>;
  pending(command: string): Promise<number>;
  answer(command: string, answer: FakeAnswer): Promise<void>;
  release(command: string, answer: { value: unknown } | { error: string }): Promise<void>;
  dispatch(event: string, payload: unknown): Promise<void>;
  language(): Promise<string>;
}

export function openWindow(
  context: BrowserContext,
  origin: string,
  query: string,
  answers: Record<string, FakeAnswer>,
  label = "library",
): Promise<FakeCorePage> {
  return openPage(context, `${origin}/index.html${query}`, answers, label);
}

// Any page of the test server with the fake core installed.
export async function openPage(
  context: BrowserContext,
  url: string,
  answers: Record<string, FakeAnswer>,
  label = "library",
): Promise<FakeCorePage> {
  const page = await context.newPage();
  await page.addInitScript(installFakeCore, { label, answers });
  await page.goto(url);
  type Fake = { calls: FakeCall[]; release(c: string, a: unknown): void; pending(c: string): number; answer(c: string, a: unknown): void };
  return {
    page,
    calls: () => page.evaluate(() => (window as unknown as { __fakeCore: Fake }).__fakeCore.calls),
    callsOf: (command) =>
      page.evaluate((c) => (window as unknown as { __fakeCore: Fake }).__fakeCore.calls.filter((call) => call.command === c).map((call) => call.args), command),
    pending: (command) => page.evaluate((c) => (window as unknown as { __fakeCore: Fake }).__fakeCore.pending(c), command),
    answer: (command, answer) =>
      page.evaluate(([c, a]) => (window as unknown as { __fakeCore: Fake }).__fakeCore.answer(c as string, a), [command, answer] as const),
    release: (command, answer) =>
      page.evaluate(([c, a]) => (window as unknown as { __fakeCore: Fake }).__fakeCore.release(c as string, a), [command, answer] as const),
    dispatch: (event, payload) =>
      page.evaluate(([e, p]) => (window as unknown as { __VEXO__: { dispatch(e: string, p: unknown): void } }).__VEXO__.dispatch(e as string, p), [event, payload] as const),
    language: () => page.evaluate(() => document.documentElement.lang),
  };
}

// Waits until the page has made at least `count` calls of `command`: a loaded machine can take
// longer than any fixed wait to send what a click or an answer starts.
export async function waitForCalls(page: FakeCorePage, command: string, count: number, timeout = 10_000): Promise<void> {
  await page.page.waitForFunction(
    ([c, n]) => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.filter((call) => call.command === c).length >= (n as number),
    [command, count] as const,
    { timeout },
  ).catch(async () => {
    throw new Error(`${count} call(s) of ${command} expected within ${timeout} ms; the page made ${(await page.callsOf(command)).length}`);
  });
}

// Waits until the page holds at least `count` calls of `command` for the test to release (they
// are counted once the core's delay has passed).
export async function waitForPending(page: FakeCorePage, command: string, count = 1, timeout = 10_000): Promise<void> {
  await page.page.waitForFunction(
    ([c, n]) => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending(c as string) >= (n as number),
    [command, count] as const,
    { timeout },
  ).catch(async () => {
    throw new Error(`${count} held call(s) of ${command} expected within ${timeout} ms; the page holds ${await page.pending(command)}`);
  });
}

// Waits until `target` has the focus, without failing by itself (the assertion after it says what
// has it instead): for a focus that a page may move a few frames after the element shows.
export async function waitForFocus(target: Locator, timeout = 10_000): Promise<void> {
  const element = await target.elementHandle({ timeout });
  await target.page().waitForFunction((el) => el === document.activeElement, element, { timeout }).catch(() => undefined);
  await element?.dispose();
}

export interface PageHarness {
  readonly server: PageServer;
  readonly browser: Browser;
  // A browser context of the body's own (English unless the options say otherwise), closed after it
  // whatever the body does.
  withContext<T>(body: (context: BrowserContext) => Promise<T>, options?: BrowserContextOptions): Promise<T>;
}

// One page server and one browser for a test file, started before its tests and closed after.
export function usePageHarness(): PageHarness {
  const harness = {
    async withContext<T>(body: (context: BrowserContext) => Promise<T>, options: BrowserContextOptions = {}): Promise<T> {
      const context = await harness.browser.newContext({ locale: "en-US", ...options });
      try {
        return await body(context);
      } finally {
        await context.close();
      }
    },
  } as { server: PageServer; browser: Browser } & Pick<PageHarness, "withContext">;
  before(async () => {
    harness.server = await servePage();
    harness.browser = await launchBrowser();
  });
  after(async () => {
    await harness.browser?.close();
    await harness.server?.close();
  });
  return harness;
}
