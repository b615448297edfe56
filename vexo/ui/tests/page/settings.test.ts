import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { answeringAfter, type FakeAnswer, type FakeCorePage, usePageHarness, waitForCalls, waitForPending as waitForHeld } from "../support/page";
import { core, libraryOpener, READY } from "../support/library";

const harness = usePageHarness();
const withLibrary = libraryOpener(harness);

const STARTUP_OFF = { supported: true, enabled: false, requiresApproval: false };
const ELSEWHERE = { locationLabel: "/media/usb/Vexo Library", isDefault: false, availability: "ready" };

function settingsCore(overrides: Record<string, FakeAnswer> = {}): Record<string, FakeAnswer> {
  return core({
    "plugin:app|version": { value: "1.6.44" },
    platform_capabilities: { value: { manualUpdates: true, recording: true } },
    get_about_pages: { value: { releasePage: true, projectPage: true } },
    get_startup_settings: { value: STARTUP_OFF },
    set_startup_enabled: { value: { supported: true, enabled: true, requiresApproval: false } },
    open_system_startup_settings: { value: null },
    set_language: { value: null },
    reveal_library: { value: null },
    choose_library_location: { value: null },
    restore_default_library: { value: null },
    retry_library: { value: null },
    locate_library: { value: null },
    open_release_page: { value: null },
    copy_support_info: { value: null },
    open_support_folder: { value: null },
    open_project_page: { value: null },
    ...overrides,
  });
}

// The same core, every answer 200 ms late.
const slowCore = (overrides: Record<string, FakeAnswer> = {}) => answeringAfter(200, settingsCore(overrides));

// Counts what a view can leave behind once it is gone: listeners on the window and the document,
// observers still observing, and subscriptions to the core's events: only the page's own (its
// scripts come from its origin; Playwright's do not). Elements' own listeners go with their
// elements and are not counted.
function countLiveHandles() {
  const live = new Map<string, number>();
  const bump = (key: string, by: number) => live.set(key, (live.get(key) ?? 0) + by);
  const own = () => (new Error().stack ?? "").includes(location.origin);
  const wanted = (target: unknown) => (target === window || target === document) && own();
  const added = new Set<string>();
  const ids = new WeakMap<object, number>();
  let lastId = 0;
  const id = (value: object) => ids.get(value) ?? (ids.set(value, ++lastId), lastId);
  const entry = (target: EventTarget, name: string, handler: unknown, options: unknown) => {
    const capture = typeof options === "boolean" ? options : !!(options as { capture?: boolean } | undefined)?.capture;
    return `${target === window ? "window" : "document"}:${name}:${capture}:${typeof handler === "object" || typeof handler === "function" ? id(handler as object) : "-"}`;
  };
  const { addEventListener, removeEventListener } = EventTarget.prototype;
  EventTarget.prototype.addEventListener = function (this: EventTarget, name: string, handler: EventListenerOrEventListenerObject | null, options?: boolean | AddEventListenerOptions) {
    const key = wanted(this) && handler ? entry(this, name, handler, options) : null;
    if (key && !added.has(key)) {
      added.add(key);
      bump(key.split(":").slice(0, 2).join(":"), 1);
    }
    return addEventListener.call(this, name, handler, options);
  };
  EventTarget.prototype.removeEventListener = function (this: EventTarget, name: string, handler: EventListenerOrEventListenerObject | null, options?: boolean | EventListenerOptions) {
    const key = wanted(this) && handler ? entry(this, name, handler, options) : null;
    if (key && added.delete(key)) bump(key.split(":").slice(0, 2).join(":"), -1);
    return removeEventListener.call(this, name, handler, options);
  };
  for (const kind of ["IntersectionObserver", "ResizeObserver", "MutationObserver"] as const) {
    const Original = window[kind] as unknown as { new (...args: unknown[]): { observe(...args: unknown[]): void; disconnect(): void } };
    const observing = new WeakSet<object>();
    (window as unknown as Record<string, unknown>)[kind] = class extends Original {
      observe(...args: unknown[]) {
        if (!observing.has(this) && own()) {
          observing.add(this);
          bump(kind, 1);
        }
        super.observe(...args);
      }
      disconnect() {
        if (observing.delete(this)) bump(kind, -1);
        super.disconnect();
      }
    };
  }
  const bridge = (window as unknown as { __VEXO__: { listen(event: string, handler: unknown): () => void } }).__VEXO__;
  const listen = bridge.listen.bind(bridge);
  bridge.listen = (event, handler) => {
    const stop = listen(event, handler);
    let stopped = false;
    bump("core:" + event, 1);
    return () => {
      if (!stopped) bump("core:" + event, -1);
      stopped = true;
      stop();
    };
  };
  (window as unknown as Record<string, unknown>).__liveHandles = () => Object.fromEntries([...live].filter(([, count]) => count !== 0).sort());
}

async function openSettings(page: FakeCorePage, tab?: string): Promise<void> {
  await page.page.locator(".library-nav__entry", { hasText: "Settings" }).click();
  await page.page.locator('[data-view="settings"]').waitFor();
  if (tab) await page.page.getByRole("tab", { name: tab }).click();
}

const tabState = (page: FakeCorePage) =>
  page.page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>("[role=tab]")].map((tab) => ({
      name: tab.textContent,
      selected: tab.getAttribute("aria-selected") === "true",
      tabIndex: tab.tabIndex,
      focused: tab === document.activeElement,
    })),
  );
const selectedTab = async (page: FakeCorePage) => (await tabState(page)).find((tab) => tab.selected)?.name;
const focusedTab = async (page: FakeCorePage) => (await tabState(page)).find((tab) => tab.focused)?.name;

// The location row as drawn: badge, line, its tooltip and buttons.
const locationRow = (page: FakeCorePage) =>
  page.page.evaluate(() => {
    const row = [...document.querySelectorAll(".settings-row")].find((r) => r.querySelector(".settings-row__title span")?.textContent === "Library Location");
    const line = row?.querySelector(".settings-location");
    return {
      badge: row?.querySelector(".settings-badge")?.textContent ?? null,
      line: line?.textContent ?? null,
      tooltip: line?.getAttribute("title") ?? null,
      buttons: [...(row?.querySelectorAll("button") ?? [])].map((b) => b.textContent),
      error: row?.querySelector("[role=alert]")?.textContent ?? null,
    };
  });

const startupSwitch = (page: FakeCorePage) => page.page.getByRole("switch", { name: "Start at login" });

// Held calls are counted once they wait for the test (after the core's delay).
async function waitForPending(page: FakeCorePage, command: string, count: number): Promise<void> {
  await page.page.waitForFunction(
    ([c, n]) => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending(c as string) === n,
    [command, count] as const,
  );
}

describe("settings", () => {
  test("opens on General; the tab strip has roving focus, arrows wrap, Home and End jump", async () => {
    await withLibrary(slowCore(), async (page) => {
      // Settings' code and styles are their own files, fetched only once Settings is opened.
      const settingsFiles = () => page.page.evaluate(() => performance.getEntriesByType("resource").map((entry) => entry.name.replace(/^.*\//, "")).filter((name) => name.startsWith("SettingsView-")));
      await page.page.locator(".library-nav__entry", { hasText: "Settings" }).waitFor();
      assert.deepEqual(await settingsFiles(), []);
      await openSettings(page);
      assert.deepEqual((await settingsFiles()).map((name) => name.replace(/-[^.]+/, "")).sort(), ["SettingsView.css", "SettingsView.js"]);
      assert.deepEqual(await tabState(page), [
        { name: "General", selected: true, tabIndex: 0, focused: false },
        { name: "Shortcuts", selected: false, tabIndex: -1, focused: false },
        { name: "Text Recognition", selected: false, tabIndex: -1, focused: false },
        { name: "About", selected: false, tabIndex: -1, focused: false },
      ]);
      await page.page.locator('[data-tab="general"]').waitFor();
      // The selected tab's heavier weight moves no tab.
      const tabLefts = () => page.page.$$eval("[role=tab]", (tabs) => tabs.map((tab) => Math.round(tab.getBoundingClientRect().left)));
      const lefts = await tabLefts();
      await page.page.getByRole("tab", { name: "Shortcuts" }).click();
      assert.deepEqual(await tabLefts(), lefts);
      await page.page.getByRole("tab", { name: "General" }).click();
      await page.page.getByRole("tab", { name: "General" }).focus();
      for (const [key, expected] of [
        ["ArrowLeft", "About"],
        ["ArrowRight", "General"],
        ["ArrowRight", "Shortcuts"],
        ["End", "About"],
        ["Home", "General"],
        ["Enter", "General"],
      ] as const) {
        await page.page.keyboard.press(key);
        assert.equal(await selectedTab(page), expected, key);
        assert.equal(await focusedTab(page), expected, `${key} moves the focus too`);
      }
      // Only the selected tab is in the focus order, and only its panel exists.
      assert.deepEqual((await tabState(page)).map((tab) => tab.tabIndex), [0, -1, -1, -1]);
      for (const [name, id] of [["Shortcuts", "shortcuts"], ["Text Recognition", "ocr"]] as const) {
        await page.page.getByRole("tab", { name }).click();
        const panel = page.page.getByRole("tabpanel", { name });
        await panel.locator(`[data-tab="${id}"]`).waitFor({ state: "attached" });
        // Both slot tabs have tests of their own.
        assert.equal(await page.page.locator("[data-tab]").count(), 1);
      }
    });
  });

  test("the location row by library state, and a library-changed event redrawing it", async () => {
    await withLibrary(slowCore(), async (page) => {
      await openSettings(page);
      const cases: Array<[string, FakeAnswer, Awaited<ReturnType<typeof locationRow>>]> = [
        ["ready, default", { value: READY }, { badge: null, line: "Default", tooltip: "Default", buttons: ["Open Folder", "Change…"], error: null }],
        ["ready, elsewhere", { value: ELSEWHERE }, { badge: null, line: ELSEWHERE.locationLabel, tooltip: ELSEWHERE.locationLabel, buttons: ["Open Folder", "Change…", "Restore Default"], error: null }],
        ["unavailable", { value: { ...ELSEWHERE, availability: "unavailable" } }, { badge: "Unavailable", line: ELSEWHERE.locationLabel, tooltip: ELSEWHERE.locationLabel, buttons: ["Retry", "Locate…"], error: null }],
        ["migrating", { value: { ...ELSEWHERE, availability: "migrating" } }, { badge: "Moving…", line: ELSEWHERE.locationLabel, tooltip: ELSEWHERE.locationLabel, buttons: [], error: null }],
        // A failed reload keeps the line of the last status.
        ["failed reload", { error: "library storage is unavailable" }, { badge: "Unavailable", line: ELSEWHERE.locationLabel, tooltip: ELSEWHERE.locationLabel, buttons: ["Retry"], error: null }],
        ["ready again", { value: READY }, { badge: null, line: "Default", tooltip: "Default", buttons: ["Open Folder", "Change…"], error: null }],
      ];
      for (const [index, [name, answer, expected]] of cases.entries()) {
        if (index > 0) {
          await page.answer("get_library_status", { after: 200, answer });
          await page.dispatch("library-changed", null);
        }
        await page.page.waitForFunction(
          (want) => {
            const row = [...document.querySelectorAll(".settings-row")].find((r) => r.querySelector(".settings-row__title span")?.textContent === "Library Location");
            return [...(row?.querySelectorAll("button") ?? [])].map((b) => b.textContent).join("|") === want.buttons.join("|") &&
              (row?.querySelector(".settings-badge")?.textContent ?? null) === want.badge;
          },
          expected,
        );
        assert.deepEqual(await locationRow(page), expected, name);
      }
    });
  });

  test("a status that never loaded: the line says so, and Retry loads it", async () => {
    // Every status is held until the row has been read, however slow the machine is; then every
    // call, held or new, fails.
    await withLibrary(slowCore({ get_library_status: { held: true } }), async (page) => {
      await openSettings(page);
      await waitForHeld(page, "get_library_status");
      assert.equal((await locationRow(page)).line, "—", "before the first answer");
      const failure = { error: "library storage is unavailable" };
      await page.answer("get_library_status", failure);
      await page.page.waitForFunction((answer) => {
        const core = (window as any).__fakeCore;
        while (core.pending("get_library_status") > 0) core.release("get_library_status", answer);
        return document.querySelector(".settings-location")?.textContent?.includes("Couldn't load location");
      }, failure, { polling: 50, timeout: 10_000 });
      assert.deepEqual(await locationRow(page), { badge: "Unavailable", line: "Couldn't load location", tooltip: "Couldn't load location", buttons: ["Retry"], error: null });
      await page.answer("get_library_status", { after: 200, answer: { value: ELSEWHERE } });
      await page.page.getByRole("button", { name: "Retry" }).click();
      await page.page.locator(".settings-location", { hasText: ELSEWHERE.locationLabel }).waitFor();
      assert.deepEqual((await locationRow(page)).buttons, ["Open Folder", "Change…", "Restore Default"]);
    });
  });

  test("location actions: one at a time, fixed failure texts, and the status reloaded after each", async () => {
    await withLibrary(slowCore({ get_library_status: { value: ELSEWHERE }, reveal_library: { held: true }, choose_library_location: { error: "EACCES: /media/usb" } }), async (page) => {
      await openSettings(page);
      await page.page.getByRole("button", { name: "Restore Default" }).waitFor();
      const loads = async () => (await page.callsOf("get_library_status")).length;
      await page.page.getByRole("button", { name: "Open Folder" }).click();
      await waitForPending(page, "reveal_library", 1);
      for (const name of ["Open Folder", "Change…", "Restore Default"]) assert.equal(await page.page.getByRole("button", { name }).isDisabled(), true, `${name} while busy`);
      const before = await loads();
      await page.release("reveal_library", { error: "no file manager" });
      await page.page.getByRole("alert").filter({ hasText: "Couldn't open folder" }).waitFor();
      await page.page.getByRole("button", { name: "Change…" }).and(page.page.locator(":enabled")).waitFor();
      assert.equal(await loads(), before + 1, "reloaded after the failure");
      assert.equal((await locationRow(page)).error, "Couldn't open folder", "the reload keeps the failure's text");

      // The core's message is not shown; the row's own text is.
      await page.page.getByRole("button", { name: "Change…" }).click();
      await page.page.getByRole("alert").filter({ hasText: "Couldn't update location" }).waitFor();
      assert.equal(await page.page.getByText("EACCES").count(), 0);

      // A success clears the text; the reload shows the new status.
      await page.answer("get_library_status", { after: 200, answer: { value: READY } });
      await page.page.getByRole("button", { name: "Restore Default" }).click();
      await page.page.locator(".settings-location", { hasText: "Default" }).waitFor();
      assert.deepEqual(await locationRow(page), { badge: null, line: "Default", tooltip: "Default", buttons: ["Open Folder", "Change…"], error: null });
      assert.deepEqual(
        (await page.calls()).map((call) => call.command).filter((c) => /library$|location$/.test(c) && c !== "get_library_status"),
        ["reveal_library", "choose_library_location", "restore_default_library"],
      );
    });
  });

  test("language: the same one sends nothing; a new one is saved, then the page switches; a failure keeps it", async () => {
    await withLibrary(slowCore({ set_language: { held: true } }), async (page) => {
      await openSettings(page);
      const picker = page.page.getByRole("button", { name: "Language" });
      assert.equal(await picker.innerText(), "English");
      await picker.click();
      assert.deepEqual(
        await page.page.getByRole("option").allInnerTexts(),
        ["English", "简体中文", "繁體中文", "日本語", "Deutsch", "한국어", "Français", "Русский"],
      );
      await page.page.getByRole("option", { name: "English" }).click();
      await page.page.waitForTimeout(300);
      assert.deepEqual(await page.callsOf("set_language"), []);

      await picker.click();
      await page.page.getByRole("option", { name: "Deutsch" }).click();
      await waitForPending(page, "set_language", 1);
      assert.equal(await picker.isDisabled(), true, "disabled while saving");
      assert.equal(await page.language(), "en", "the page waits for the core");
      await page.release("set_language", { value: null });
      await page.page.getByRole("tab", { name: "Allgemein" }).waitFor();
      assert.equal(await page.language(), "de");
      assert.deepEqual(await page.callsOf("set_language"), [{ language: "de" }]);

      await page.answer("set_language", { after: 200, answer: { error: "Missing preference directory" } });
      const picker2 = page.page.getByRole("button", { name: "Sprache" });
      await picker2.click();
      await page.page.getByRole("option", { name: "Français" }).click();
      await page.page.getByRole("alert").filter({ hasText: "Die Spracheinstellung konnte nicht gesichert werden." }).waitFor();
      assert.equal(await page.language(), "de");
      assert.equal(await picker2.innerText(), "Deutsch");
      assert.equal(await picker2.isDisabled(), false);
    });
  });

  test("start at login: approval pending shows on and sends false; focus reloads, stale loads are dropped", async () => {
    const pending = { supported: true, enabled: false, requiresApproval: true };
    await withLibrary(slowCore({ get_startup_settings: { value: pending }, set_startup_enabled: { value: STARTUP_OFF } }), async (page) => {
      await openSettings(page);
      await page.page.getByText("Not active. Allow Vexo in your system's startup settings.").waitFor();
      assert.equal(await startupSwitch(page).getAttribute("aria-checked"), "true");
      assert.equal(await page.page.getByRole("button", { name: "Open System Settings" }).count(), 1);
      await startupSwitch(page).click();
      await page.page.getByText("Start in the background without opening the library.").waitFor();
      assert.deepEqual(await page.callsOf("set_startup_enabled"), [{ enabled: false }]);
      assert.equal(await startupSwitch(page).getAttribute("aria-checked"), "false");
      assert.equal(await page.page.getByRole("button", { name: "Open System Settings" }).count(), 0);

      // Two focus reloads: the first one's late answer gives way to the second.
      await page.answer("get_startup_settings", { held: true });
      await page.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await page.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await waitForPending(page, "get_startup_settings", 2);
      assert.equal(await startupSwitch(page).isDisabled(), true, "disabled while loading");
      await page.release("get_startup_settings", { value: { supported: true, enabled: true, requiresApproval: false } });
      await page.page.waitForTimeout(100);
      assert.equal(await startupSwitch(page).getAttribute("aria-checked"), "false", "the stale answer is dropped");
      assert.equal(await startupSwitch(page).isDisabled(), true);
      await page.release("get_startup_settings", { value: { supported: false, enabled: false, requiresApproval: false } });
      await page.page.getByText("Startup is unavailable for this installation.").waitFor();
      assert.equal(await startupSwitch(page).isDisabled(), true, "unsupported");
    });
  });

  test("start at login failures: a failed load offers Retry, a failed change keeps the state", async () => {
    await withLibrary(slowCore({ get_startup_settings: { error: "no session bus" }, set_startup_enabled: { error: "read-only" }, open_system_startup_settings: { error: "no tool" } }), async (page) => {
      await openSettings(page);
      await page.page.getByRole("alert").filter({ hasText: "Couldn't load startup settings." }).waitFor();
      assert.equal(await startupSwitch(page).count(), 0, "Retry replaces the switch");
      await page.answer("get_startup_settings", { after: 200, answer: { value: STARTUP_OFF } });
      await page.page.getByRole("button", { name: "Retry" }).first().click();
      await startupSwitch(page).and(page.page.locator(":enabled")).waitFor();
      assert.equal(await page.page.getByRole("alert").filter({ hasText: "startup" }).count(), 0);

      await startupSwitch(page).click();
      await page.page.getByRole("alert").filter({ hasText: "Couldn't change startup settings." }).waitFor();
      assert.equal(await startupSwitch(page).getAttribute("aria-checked"), "false", "the previous state stays");

      // The desktop's tool: a failure shows its text and reloads nothing; a success reloads.
      await page.answer("get_startup_settings", { after: 200, answer: { value: { supported: true, enabled: false, requiresApproval: true } } });
      await page.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      const open = page.page.getByRole("button", { name: "Open System Settings" });
      await open.waitFor();
      const loads = (await page.callsOf("get_startup_settings")).length;
      await open.click();
      await page.page.getByRole("alert").filter({ hasText: "Couldn't open system startup settings." }).waitFor();
      assert.equal((await page.callsOf("get_startup_settings")).length, loads);
      await page.answer("open_system_startup_settings", { after: 200, answer: { value: null } });
      await page.answer("get_startup_settings", { after: 200, answer: { value: STARTUP_OFF } });
      await open.click();
      await open.waitFor({ state: "detached" });
      assert.equal((await page.callsOf("get_startup_settings")).length, loads + 1);
    });
  });

  test("answers for a tab that is gone are dropped, and the tab loads anew when shown again", async () => {
    await withLibrary(settingsCore({ get_startup_settings: { held: true }, set_language: { held: true } }), async (page) => {
      await openSettings(page);
      await waitForCalls(page, "get_startup_settings", 1);
      await page.page.getByRole("tab", { name: "About" }).click();
      await page.page.locator('[data-tab="about"]').waitFor();
      await page.release("get_startup_settings", { value: { supported: true, enabled: true, requiresApproval: false } });
      // Focus no longer reloads once the tab is gone.
      await page.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await page.page.waitForTimeout(100);
      assert.equal((await page.callsOf("get_startup_settings")).length, 1);
      await page.dispatch("library-changed", null);
      await page.page.getByRole("tab", { name: "General" }).click();
      await waitForCalls(page, "get_startup_settings", 2);
      assert.equal(await startupSwitch(page).isDisabled(), true, "the new load is still on its way");
      await page.release("get_startup_settings", { value: STARTUP_OFF });
      await startupSwitch(page).and(page.page.locator(":enabled")).waitFor();
      assert.equal(await startupSwitch(page).getAttribute("aria-checked"), "false");
    });
  });

  test("about: the version once known, manual updates, and the release page opened one call at a time", async () => {
    await withLibrary(slowCore({ "plugin:app|version": { held: true }, open_release_page: { held: true } }), async (page) => {
      await openSettings(page, "About");
      const about = page.page.locator('[data-tab="about"]');
      await about.waitFor();
      // The card is headed by the product's name; its tab already says About.
      assert.equal(await page.page.getByRole("heading", { name: "About" }).count(), 0);
      assert.equal(await about.getByRole("heading").first().innerText(), "Vexo");
      assert.equal(await about.locator(".settings-about__version").innerText(), "Version —");
      await waitForPending(page, "plugin:app|version", 1);
      await page.release("plugin:app|version", { value: "1.6.44" });
      await about.getByText("Version v1.6.44").waitFor();
      const status = page.page.getByRole("status").filter({ hasText: "Linux updates are installed manually from a downloaded package." });
      assert.equal(await status.getAttribute("aria-live"), "polite");

      const open = about.getByRole("button", { name: "Open Releases Page" });
      await open.click();
      await waitForPending(page, "open_release_page", 1);
      assert.equal(await open.isDisabled(), true);
      await open.click({ force: true });
      await page.page.waitForTimeout(250);
      assert.equal((await page.callsOf("open_release_page")).length, 1, "a second click while it runs does nothing");
      await page.release("open_release_page", { error: "Couldn't open the update page." });
      await page.page.getByRole("alert").filter({ hasText: "Couldn't open the update page. Try again." }).waitFor();
      // The error adds a plain second button among the support buttons; a success leaves the error.
      assert.equal(await about.getByRole("button", { name: "Open Releases Page" }).count(), 2);
      await page.answer("open_release_page", { after: 200, answer: { value: null } });
      await about.locator(".settings-support").getByRole("button", { name: "Open Releases Page" }).click();
      await waitForCalls(page, "open_release_page", 2);
      await page.page.waitForTimeout(300);
      assert.equal(await page.page.getByRole("alert").filter({ hasText: "Couldn't open the update page. Try again." }).count(), 1);
      // Nothing ever asks the core about updates.
      assert.deepEqual((await page.calls()).map((call) => call.command).filter((c) => /update/.test(c)), []);
    });
  });

  test("about in a build without page addresses: no Releases or GitHub button; one error line at a time", async () => {
    await withLibrary(settingsCore({ get_about_pages: { value: { releasePage: false, projectPage: false } }, copy_support_info: { error: "no clipboard" }, open_support_folder: { error: "missing" } }), async (page) => {
      await openSettings(page, "About");
      const about = page.page.locator('[data-tab="about"]');
      await about.getByRole("button", { name: "Copy Info" }).waitFor();
      await waitForCalls(page, "get_about_pages", 1);
      await page.page.waitForTimeout(200);
      assert.deepEqual(await about.getByRole("button").allInnerTexts(), ["Copy Info", "Open Folder"]);
      await about.getByRole("button", { name: "Copy Info" }).click();
      await about.getByRole("alert").filter({ hasText: "Couldn't copy info. Try again." }).waitFor();
      await about.getByRole("button", { name: "Open Folder" }).click();
      await page.page.getByRole("menuitem", { name: "Logs Folder" }).click();
      await about.getByRole("alert").filter({ hasText: "Couldn't open folder" }).waitFor();
      assert.deepEqual(await about.locator(".settings-row__error").allInnerTexts(), ["Couldn't open folder"]);
      await about.getByRole("button", { name: "Copy Info" }).click();
      await waitForCalls(page, "copy_support_info", 2);
      await about.getByRole("alert").filter({ hasText: "Couldn't copy info. Try again." }).waitFor();
      assert.deepEqual(await about.locator(".settings-row__error").allInnerTexts(), ["Couldn't copy info. Try again."]);
    });
  });

  test("copy info: one copy at a time, Copied for 1800 ms, a failure's text cleared by the next try", async () => {
    await withLibrary(settingsCore({ copy_support_info: { held: true } }), async (page) => {
      await openSettings(page, "About");
      const copy = page.page.locator('[data-tab="about"] .settings-support button').first();
      await copy.waitFor();
      assert.equal(await copy.innerText(), "Copy Info");
      const clock = page.page.clock;
      await clock.install();
      await clock.pauseAt(Date.now() + 1000);
      await copy.click();
      await waitForCalls(page, "copy_support_info", 1);
      assert.equal(await copy.isDisabled(), true);
      await copy.click({ force: true });
      assert.equal((await page.callsOf("copy_support_info")).length, 1);
      await page.release("copy_support_info", { value: null });
      await page.page.locator('[data-tab="about"] button', { hasText: "Copied" }).waitFor();
      await clock.runFor(1790);
      assert.equal(await copy.innerText(), "Copied");
      await clock.runFor(20);
      await page.page.locator('[data-tab="about"] button', { hasText: "Copy Info" }).waitFor();
      await clock.resume();

      await copy.click();
      await waitForCalls(page, "copy_support_info", 2);
      await page.release("copy_support_info", { error: "The desktop clipboard is not available." });
      await page.page.getByRole("alert").filter({ hasText: "Couldn't copy info. Try again." }).waitFor();
      await copy.click();
      await waitForCalls(page, "copy_support_info", 3);
      assert.equal(await page.page.getByRole("alert").filter({ hasText: "Couldn't copy info. Try again." }).count(), 0);
    });
  });

  test("the folder menu: two items, its keys, the folder opened, and the project page", async () => {
    await withLibrary(slowCore({ open_support_folder: { cases: [{ args: { folder: "logs" }, answer: { error: "missing" } }], otherwise: { value: null } }, open_project_page: { held: true } }), async (page) => {
      await openSettings(page, "About");
      const button = page.page.getByRole("button", { name: "Open Folder" });
      const github = page.page.getByRole("button", { name: "GitHub" });
      const menu = page.page.getByRole("menu", { name: "Open Folder" });
      const focused = () => page.page.evaluate(() => document.activeElement?.textContent ?? "");
      await button.click();
      assert.deepEqual(await menu.getByRole("menuitem").allInnerTexts(), ["Settings Folder", "Logs Folder"]);
      assert.equal(await button.getAttribute("aria-expanded"), "true");
      assert.equal(await focused(), "Settings Folder", "the first item takes the focus");
      for (const [key, expected] of [["ArrowDown", "Logs Folder"], ["ArrowDown", "Settings Folder"], ["ArrowUp", "Logs Folder"], ["Home", "Settings Folder"], ["End", "Logs Folder"]] as const) {
        await page.page.keyboard.press(key);
        assert.equal(await focused(), expected, key);
      }
      await page.page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });
      assert.equal(await focused(), "Open Folder");
      await page.page.keyboard.press("ArrowDown");
      await menu.waitFor();
      await page.page.keyboard.press("Tab");
      await menu.waitFor({ state: "detached" });
      assert.equal(await focused(), "GitHub", "Tab goes on to the next button");
      await button.focus();
      await page.page.keyboard.press("ArrowDown");
      await page.page.keyboard.press("Shift+Tab");
      await menu.waitFor({ state: "detached" });
      assert.equal(await focused(), "Open Folder");
      // A press outside closes it.
      await button.click();
      await menu.waitFor();
      await page.page.mouse.click(5, 5);
      await menu.waitFor({ state: "detached" });

      await button.click();
      await menu.getByRole("menuitem", { name: "Settings Folder" }).click();
      await menu.waitFor({ state: "detached" });
      assert.equal(await focused(), "Open Folder", "choosing gives the focus back to the button");
      await waitForCalls(page, "open_support_folder", 1);
      await button.and(page.page.locator(":enabled")).waitFor();
      await button.click();
      await menu.getByRole("menuitem", { name: "Logs Folder" }).click();
      await page.page.getByRole("alert").filter({ hasText: "Couldn't open folder" }).waitFor();
      assert.deepEqual(await page.callsOf("open_support_folder"), [{ folder: "settings" }, { folder: "logs" }]);

      // The project page: both buttons wait for it; its failure replaces the folder's text.
      await github.click();
      await waitForPending(page, "open_project_page", 1);
      assert.equal(await page.page.getByRole("alert").filter({ hasText: "Couldn't open folder" }).count(), 0);
      assert.deepEqual([await github.isDisabled(), await button.isDisabled()], [true, true]);
      await page.release("open_project_page", { error: "no browser" });
      await page.page.getByRole("alert").filter({ hasText: "Couldn't open the project page." }).waitFor();
      assert.deepEqual([await github.isDisabled(), await button.isDisabled()], [false, false]);
    });
  });

  test("the folder menu opens above its button near the window's bottom, and follows a resize", async () => {
    await withLibrary(settingsCore(), async (page) => {
      await openSettings(page, "About");
      const button = page.page.getByRole("button", { name: "Open Folder" });
      const menu = page.page.getByRole("menu", { name: "Open Folder" });
      await button.click();
      await menu.waitFor();
      const at = await button.evaluate((element) => element.getBoundingClientRect().toJSON() as DOMRect);
      // Where the menu is placed, and its size once its opening animation is done.
      const placed = () =>
        menu.evaluate((element: HTMLElement) => {
          for (const animation of element.getAnimations()) animation.finish();
          const { top, left, width, height } = element.getBoundingClientRect();
          return { top, left, width, height };
        });
      assert.deepEqual(await placed(), { top: at.bottom + 6, left: at.left, width: 240, height: 94 }, "below while there is room");
      // A window that ends 40 px under the button: the menu goes above it.
      await page.page.setViewportSize({ width: 1200, height: Math.round(at.bottom + 40) });
      await page.page.waitForFunction(() => document.querySelector<HTMLElement>(".settings-folder-menu")!.getBoundingClientRect().top < 300);
      assert.deepEqual(await placed(), { top: at.top - 6 - 94, left: at.left, width: 240, height: 94 }, "above near the bottom");
    });
  });

  test("each section visited and left leaves no listener, observer or core subscription behind", async () => {
    await withLibrary(settingsCore({ list_ocr_records: { value: [] }, list_qr_favorites: { value: [] } }), async (page) => {
      await page.page.addInitScript(countLiveHandles);
      await page.page.reload();
      // Clicked from the page itself: Playwright's own clicks add window listeners of their own.
      const nav = (name: string) =>
        page.page.evaluate((name) => [...document.querySelectorAll<HTMLElement>(".library-nav__entry")].find((entry) => entry.textContent === name)!.click(), name);
      const cardsDrawn = () => page.page.locator(".library-card").nth(3).waitFor();
      await cardsDrawn();
      const live = () => page.page.evaluate(() => (window as unknown as { __liveHandles(): Record<string, number> }).__liveHandles());
      const shown: Array<[string, string]> = [
        ["Settings", '[data-view="settings"] .settings-tab'],
        ["Text History", '[data-section="text"]'],
        ["QR Favorites", '[data-section="qr"]'],
        ["Trash", ".library-empty"],
      ];
      const visit = async ([section, drawn]: [string, string]) => {
        await nav(section);
        await page.page.locator(drawn).waitFor();
        await nav("Library");
        await cardsDrawn();
      };
      // Read once the cards' own effects have run.
      await page.page.waitForFunction(() => (window as unknown as { __liveHandles(): Record<string, number> }).__liveHandles().IntersectionObserver === 4);
      const before = await live();
      assert.ok(before["core:library-changed"] === 1 && before["window:keydown"] > 0 && before.IntersectionObserver === 4, JSON.stringify(before));
      for (let round = 0; round < 3; round++) {
        for (const entry of shown) {
          await visit(entry);
          // The grid's effects run after it is drawn: wait for them before reading.
          await page.page
            .waitForFunction((want) => JSON.stringify((window as unknown as { __liveHandles(): unknown }).__liveHandles()) === want, JSON.stringify(before), { timeout: 5_000 })
            .catch(() => undefined);
          assert.deepEqual(await live(), before, `after ${entry[0]}, round ${round + 1}`);
        }
      }
    });
  });
});
