import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { answeringAfter, type FakeAnswer, type FakeCorePage, usePageHarness, waitForFocus, waitForPending } from "../support/page";
import { core, libraryOpener } from "../support/library";

const harness = usePageHarness();
const withLibrary = libraryOpener(harness);

type Entry = { action: string; scope: string; label: string | null; defaultLabel: string; status: string; isDefault: boolean };
const entry = (action: string, scope: string, label: string | null, status = "enabled", isDefault = true): Entry => ({
  action,
  scope,
  label,
  defaultLabel: label ?? "Shift+Ctrl+A",
  status,
  isDefault,
});
const X11: Entry[] = [
  entry("capture", "global", "Shift+Ctrl+A"),
  entry("record", "global", "Shift+Ctrl+Alt+R", "occupied"),
  entry("ocr", "global", null, "disabled", false),
  entry("library", "global", "Shift+Ctrl+Alt+L", "enabled", false),
  entry("recordingPauseResume", "recording", "Shift+Ctrl+Alt+P", "inactive"),
  entry("recordingStop", "recording", "Shift+Ctrl+Alt+S", "inactive"),
];
const WAYLAND: Entry[] = X11.map((e) => ({ ...e, status: "systemManaged" }));

const binding = (id: string, description: string, command: string, trigger: string | null = null) => ({ id, description, command, trigger });
function portal(revision: number, status: string, extra: { canConfigure?: boolean; available?: boolean; triggers?: Array<string | null> } = {}) {
  const t = extra.triggers ?? [null, null, null];
  return {
    revision,
    status,
    available: extra.available ?? status !== "unavailable",
    canConfigure: extra.canConfigure ?? false,
    appId: "io.quorin.vexo",
    bindings: [
      binding("capture", "Capture", "vexo --capture", t[0]),
      binding("pause-resume", "Pause/Resume Recording", "vexo --toggle-recording-pause", t[1]),
      binding("stop", "Stop Recording", "vexo --stop-recording", t[2]),
    ],
  };
}

// The recorded core of the Shortcuts tab, every answer 200 ms late.
function shortcutCore(entries: Entry[], overrides: Record<string, FakeAnswer> = {}): Record<string, FakeAnswer> {
  return answeringAfter(
    200,
    core({
      "plugin:app|version": { value: "1.6.44" },
      platform_capabilities: { value: { manualUpdates: true, recording: true } },
      get_startup_settings: { value: { supported: true, enabled: false, requiresApproval: false } },
      get_shortcut_settings: { value: entries },
      set_capture_shortcut_editing: { value: null },
      set_action_shortcut: { value: entries },
      reset_action_shortcut: { value: entries },
      retry_action_shortcut: { value: entries },
      get_portal_shortcuts: { value: portal(2, "ready") },
      update_portal_shortcuts: { value: portal(3, "ready") },
      cancel_portal_shortcut_setup: { value: null },
      ...overrides,
    }),
  );
}

async function openShortcuts(page: FakeCorePage): Promise<void> {
  await page.page.locator(".library-nav__entry", { hasText: "Settings" }).click();
  await page.page.getByRole("tab", { name: "Shortcuts" }).click();
  await page.page.locator('[data-tab="shortcuts"] .shortcut-row').first().waitFor();
}

const rows = (page: FakeCorePage) =>
  page.page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>(".shortcut-group")].map((group) => ({
      scope: group.dataset.scope,
      rows: [...group.querySelectorAll<HTMLElement>(".shortcut-row")].map((row) => ({
        action: row.dataset.action,
        text: row.querySelector(".shortcut-recorder, .shortcut-row__launcher")?.textContent,
        reset: !!row.querySelector(".shortcut-row__reset"),
        side: row.querySelector("button.shortcut-row__side")?.getAttribute("aria-label") ?? null,
      })),
      feedback: [...group.querySelectorAll(".shortcut-row__feedback")].map((f) => f.textContent),
    })),
  );

const recorder = (page: FakeCorePage, title: string) => page.page.getByRole("button", { name: new RegExp(`^Edit shortcut for ${title.replace(/[/]/g, "\\/")}:`) });
const editingCalls = async (page: FakeCorePage) => (await page.callsOf("set_capture_shortcut_editing")).map((a) => (a as { editing: boolean }).editing);
const chordsSent = async (page: FakeCorePage) => (await page.callsOf("set_action_shortcut")).map((a) => (a as { shortcut: string | null }).shortcut);

async function startRecording(page: FakeCorePage, title: string): Promise<void> {
  await recorder(page, title).click();
  await page.page.locator(".shortcut-recorder--recording").waitFor();
}

const portalPanel = (page: FakeCorePage) =>
  page.page.evaluate(() => {
    const panel = document.querySelector('[data-panel="portal"]');
    if (!panel) return null;
    return {
      status: panel.querySelector(".portal-panel__status")?.textContent,
      alerts: [...panel.querySelectorAll("[role=alert]")].map((a) => a.textContent),
      bindings: [...panel.querySelectorAll("li")].map((li) => li.querySelector(".portal-panel__trigger")?.textContent),
      buttons: [...panel.querySelectorAll<HTMLButtonElement>(".portal-panel__buttons button")].map((b) => (b.disabled ? "(" + b.textContent + ")" : b.textContent)),
      noConfigUi: panel.textContent!.includes("This Portal has no configuration UI."),
    };
  });

describe("shortcuts tab", () => {
  test("rows by group with their buttons and feedback, launcher lines on Wayland, and the reference", async () => {
    // The first list is held until its loading state has been seen: a loaded machine can miss 200 ms.
    await withLibrary(shortcutCore(X11, { get_shortcut_settings: { held: true } }), async (page) => {
      await page.page.locator(".library-nav__entry", { hasText: "Settings" }).click();
      await page.page.getByRole("tab", { name: "Shortcuts" }).click();
      await page.page.getByText("Loading shortcuts…").waitFor();
      await page.answer("get_shortcut_settings", { after: 200, answer: { value: X11 } });
      await page.page.waitForFunction(() => (window as never as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("get_shortcut_settings") === 1);
      await page.release("get_shortcut_settings", { value: X11 });
      await page.page.locator(".shortcut-row").first().waitFor();
      assert.deepEqual(await rows(page), [
        {
          scope: "global",
          rows: [
            { action: "capture", text: "Shift+Ctrl+A", reset: false, side: "Clear shortcut for Screenshot" },
            { action: "record", text: "Shift+Ctrl+Alt+R", reset: false, side: "Clear shortcut for Record" },
            { action: "ocr", text: "Set shortcut", reset: true, side: null },
            { action: "library", text: "Shift+Ctrl+Alt+L", reset: true, side: "Clear shortcut for Show main window" },
          ],
          feedback: ["This shortcut is in use by another app.Retry"],
        },
        {
          scope: "recording",
          rows: [
            { action: "recordingPauseResume", text: "Shift+Ctrl+Alt+P", reset: false, side: "Clear shortcut for Pause/Resume Recording" },
            { action: "recordingStop", text: "Shift+Ctrl+Alt+S", reset: false, side: "Clear shortcut for Stop and Save Recording" },
          ],
          feedback: [],
        },
      ]);
      assert.equal(await page.page.locator(".shortcut-group__title").getAttribute("title"), "Only active while recording.");
      // The launch actions' card draws one top border: its hidden heading takes no row.
      assert.equal(await page.page.locator('.shortcut-group[data-scope="global"] > :not(.shortcut-hidden)').first().evaluate((row) => getComputedStyle(row).borderTopWidth), "0px");
      assert.equal(await page.page.locator('[data-panel="portal"]').count(), 0, "no portal panel on X11");
      assert.equal((await editingCalls(page))[0], false, "the tab starts by switching recording mode off");
      await page.page.getByRole("button", { name: "Retry" }).click();
      await page.page.waitForFunction(() => !document.querySelector(".shortcut-row__feedback button:disabled") && (window as never as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "retry_action_shortcut"));
      assert.deepEqual(await page.callsOf("retry_action_shortcut"), [{ action: "record" }]);
      // The reference: four groups, key caps, Linux leaves out the effect-layer row.
      const reference = await page.page.evaluate(() =>
        [...document.querySelectorAll(".shortcut-reference__group")].map((g) => ({
          group: g.querySelector("h3")?.textContent,
          rows: g.querySelectorAll(".shortcut-reference__row").length,
        })),
      );
      assert.deepEqual(reference, [
        { group: "Capture and image editing", rows: 19 },
        { group: "Editing text", rows: 4 },
        { group: "Library and previews", rows: 7 },
        { group: "Video playback and editing", rows: 11 },
      ]);
      assert.equal(await page.page.getByText("Reorder selected effect layer").count(), 0);
      const undo = await page.page.locator(".shortcut-reference__row", { hasText: "Redo" }).first().locator("kbd").allTextContents();
      assert.deepEqual(undo, ["Shift", "Ctrl", "Z"]);
    });
    await withLibrary(shortcutCore(WAYLAND), async (page) => {
      await openShortcuts(page);
      const launchers = await page.page.locator(".shortcut-row__launcher").allTextContents();
      assert.deepEqual(launchers, ["vexo --capture", "vexo --record", "vexo --ocr", "vexo --library", "vexo --toggle-recording-pause", "vexo --stop-recording"]);
      assert.equal(await page.page.locator(".shortcut-recorder").count(), 0);
      assert.equal(await page.page.locator(".shortcut-group__title").getAttribute("title"), "Your desktop manages global shortcuts on Wayland.");
      await page.page.locator('[data-panel="portal"]').waitFor();
      assert.equal(await page.page.locator(".shortcut-settings__help").count(), 0);
    });
  });

  test("recording a chord: confirmation for plain keys, at once with a modifier or F-key, Esc and Tab leave", async () => {
    await withLibrary(shortcutCore(X11), async (page) => {
      await openShortcuts(page);
      await startRecording(page, "Screenshot");
      assert.deepEqual(await editingCalls(page), [false, true]);
      assert.equal(await recorder(page, "Screenshot").textContent(), "Press shortcut…");
      await page.page.getByText("Press a key or combination. Esc cancels.").waitFor();
      // Shift+A needs a confirmation; a second plain key replaces it.
      await page.page.keyboard.press("Shift+KeyA");
      await page.page.getByText("This key will also trigger while typing or navigating in other apps.").waitFor();
      assert.equal(await recorder(page, "Screenshot").textContent(), "Shift+A");
      await page.page.keyboard.press("Shift+Escape");
      assert.equal(await recorder(page, "Screenshot").textContent(), "Shift+Esc");
      assert.deepEqual(await chordsSent(page), []);
      await page.page.getByRole("button", { name: "Use this key" }).click();
      await page.page.waitForFunction(() => !document.querySelector(".shortcut-recorder:disabled") && (window as never as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "set_action_shortcut"));
      assert.deepEqual(await chordsSent(page), ["Shift+Escape"]);
      // With Control, or an F-key, the chord goes at once.
      for (const [press, chord] of [["Control+KeyA", "Control+KeyA"], ["F5", "F5"], ["Control+Alt+Shift+Digit1", "Control+Alt+Shift+Digit1"]] as const) {
        await startRecording(page, "Record");
        await page.page.keyboard.press(press);
        await page.page.waitForFunction((n) => (window as never as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.filter((c) => c.command === "set_action_shortcut").length === n, (await chordsSent(page)).length + 1);
        assert.equal((await chordsSent(page)).at(-1), chord);
        await page.page.waitForFunction(() => !document.querySelector(".shortcut-recorder:disabled"));
      }
      // Escape alone and Tab alone leave recording mode and change nothing.
      const sent = (await chordsSent(page)).length;
      await startRecording(page, "Record");
      await page.page.keyboard.press("Escape");
      await page.page.locator(".shortcut-recorder--recording").waitFor({ state: "detached" });
      await startRecording(page, "Record");
      await page.page.keyboard.press("Tab");
      await page.page.locator(".shortcut-recorder--recording").waitFor({ state: "detached" });
      assert.equal((await chordsSent(page)).length, sent);
      await page.page.waitForFunction(() => {
        const calls = (window as never as { __fakeCore: { calls: Array<{ command: string; args: { editing?: boolean } }> } }).__fakeCore.calls;
        const editing = calls.filter((c) => c.command === "set_capture_shortcut_editing");
        return editing.at(-1)?.args.editing === false;
      });
    });
  });

  test("after a chord is recorded, restored or cleared the keyboard stays on the row's recorder", async () => {
    // Each change is held until its row's buttons are disabled; the answers of a restore and a
    // clear take away the button that asked for them.
    const restored = X11.map((e) => (e.action === "library" ? { ...e, isDefault: true } : e));
    const cleared = X11.map((e) => (e.action === "capture" ? { ...e, label: null, isDefault: false } : e));
    await withLibrary(shortcutCore(X11, { reset_action_shortcut: { held: true }, set_action_shortcut: { held: true } }), async (page) => {
      await openShortcuts(page);
      const focused = () => page.page.evaluate(() => {
        const active = document.activeElement;
        return active?.classList.contains("shortcut-recorder") ? active.closest(".shortcut-row")?.getAttribute("data-action") ?? null : active?.tagName ?? null;
      });
      const cases: Array<[string, string, string, unknown, () => Promise<void>]> = [
        ["recorded with a modifier", "record", "set_action_shortcut", X11, async () => {
          await startRecording(page, "Record");
          await page.page.keyboard.press("Control+KeyB");
        }],
        ["recorded after Use this key", "ocr", "set_action_shortcut", X11, async () => {
          await startRecording(page, "Recognize Text");
          await page.page.keyboard.press("Shift+KeyB");
          await page.page.getByRole("button", { name: "Use this key" }).click();
        }],
        ["restored to the default", "library", "reset_action_shortcut", restored, async () => {
          await page.page.getByRole("button", { name: "Restore default shortcut for Show main window" }).click();
        }],
        ["cleared", "capture", "set_action_shortcut", cleared, async () => {
          await page.page.getByRole("button", { name: "Clear shortcut for Screenshot" }).click();
        }],
      ];
      for (const [what, action, command, answer, run] of cases) {
        await run();
        await waitForPending(page, command);
        await page.page.locator(`.shortcut-row[data-action="${action}"] .shortcut-recorder:disabled`).waitFor();
        await page.release(command, { value: answer });
        const row = page.page.locator(`.shortcut-row[data-action="${action}"] .shortcut-recorder:not(:disabled)`);
        await waitForFocus(row);
        assert.equal(await focused(), action, what);
      }
    });
  });

  test("PrintScreen counts once from a key down, a key up alone, or the core's recorded chord", async () => {
    await withLibrary(shortcutCore(X11), async (page) => {
      await openShortcuts(page);
      const sentCount = async () => (await chordsSent(page)).length;
      const settle = (n: number) =>
        page.page.waitForFunction((count) => (window as never as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.filter((c) => c.command === "set_action_shortcut").length === count && !document.querySelector(".shortcut-recorder:disabled"), n);
      await startRecording(page, "Screenshot");
      await page.page.keyboard.press("PrintScreen");
      await settle(1);
      await startRecording(page, "Screenshot");
      await page.page.dispatchEvent(".shortcut-recorder--recording", "keyup", { key: "PrintScreen", code: "PrintScreen", bubbles: true });
      await settle(2);
      await startRecording(page, "Screenshot");
      await page.dispatch("shortcut-recorded", { shortcut: "Control+PrintScreen", action: "capture" });
      await page.page.dispatchEvent(".shortcut-recorder", "keyup", { key: "PrintScreen", code: "PrintScreen", bubbles: true });
      await settle(3);
      await page.page.waitForTimeout(300);
      assert.equal(await sentCount(), 3);
      assert.deepEqual(await chordsSent(page), ["PrintScreen", "PrintScreen", "Control+PrintScreen"]);
    });
  });

  test("a pushed list wins over a change's answer; a refused change shows the core's text and reloads", async () => {
    const changed = X11.map((e) => (e.action === "capture" ? { ...e, label: "Win+1" } : e));
    await withLibrary(shortcutCore(X11, { set_action_shortcut: { held: true } }), async (page) => {
      await openShortcuts(page);
      await startRecording(page, "Screenshot");
      await page.page.keyboard.press("Control+KeyQ");
      await page.page.waitForFunction(() => (window as never as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("set_action_shortcut") === 1);
      assert.equal(await recorder(page, "Screenshot").isDisabled(), true, "recorders are disabled while saving");
      await page.dispatch("shortcut-settings-changed", changed);
      await page.release("set_action_shortcut", { value: X11 });
      await page.page.waitForFunction(() => !document.querySelector(".shortcut-recorder:disabled"));
      assert.equal(await recorder(page, "Screenshot").textContent(), "Win+1");
      await startRecording(page, "Record");
      await page.page.keyboard.press("Control+KeyW");
      await page.page.waitForFunction(() => (window as never as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("set_action_shortcut") === 1);
      const loads = (await page.callsOf("get_shortcut_settings")).length;
      await page.release("set_action_shortcut", { error: "This shortcut is already assigned to another action." });
      await page.page.getByText("This shortcut is already assigned to another action.").waitFor();
      await page.page.waitForFunction((n) => (window as never as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.filter((c) => c.command === "get_shortcut_settings").length === n + 1, loads);
    });
    await withLibrary(shortcutCore(X11, { get_shortcut_settings: { error: "no" } }), async (page) => {
      await page.page.locator(".library-nav__entry", { hasText: "Settings" }).click();
      await page.page.getByRole("tab", { name: "Shortcuts" }).click();
      await page.page.getByText("Couldn't load shortcuts.").waitFor();
      await page.answer("get_shortcut_settings", { after: 200, answer: { value: X11 } });
      await page.page.getByRole("button", { name: "Retry" }).click();
      await page.page.locator(".shortcut-row").first().waitFor();
    });
  });

  test("the portal panel: statuses, bindings, buttons, revisions, and a failed operation", async () => {
    await withLibrary(shortcutCore(WAYLAND, { get_portal_shortcuts: { value: portal(5, "ready") } }), async (page) => {
      await openShortcuts(page);
      await page.page.getByText("Set up shortcuts with your desktop's permission dialog.").waitFor();
      assert.deepEqual(await portalPanel(page), {
        status: "Set up shortcuts with your desktop's permission dialog.",
        alerts: [],
        bindings: ["Not active", "Not active", "Not active"],
        buttons: ["Set Up Desktop Shortcuts", "Refresh Shortcut Status"],
        noConfigUi: false,
      });
      // An older revision is ignored, from an event as from an answer.
      await page.dispatch("portal-shortcuts-changed", portal(4, "failed"));
      await page.dispatch("portal-shortcuts-changed", portal(6, "active", { triggers: ["Ctrl+Alt+A", null, "Ctrl+Alt+S"] }));
      assert.deepEqual(await portalPanel(page), {
        status: "Current desktop bindings",
        alerts: [],
        bindings: ["Ctrl+Alt+A", "Not bound", "Ctrl+Alt+S"],
        buttons: ["Set Up Desktop Shortcuts", "Refresh Shortcut Status", "Disconnect Desktop Shortcuts"],
        noConfigUi: true,
      });
      await page.answer("update_portal_shortcuts", { after: 200, answer: { value: portal(3, "closed") } });
      await page.page.getByRole("button", { name: "Refresh Shortcut Status" }).click();
      await page.page.waitForFunction(() => !document.querySelector(".portal-panel__buttons button:disabled"));
      assert.equal((await portalPanel(page))?.status, "Current desktop bindings", "a stale answer is ignored");
      await page.dispatch("portal-shortcuts-changed", portal(7, "active", { canConfigure: true }));
      assert.deepEqual((await portalPanel(page))?.buttons, ["Open Desktop Shortcut Settings", "Refresh Shortcut Status", "Disconnect Desktop Shortcuts"]);
      for (const [status, line, buttons] of [
        ["checking", "Checking desktop shortcut support…", ["(Set Up Desktop Shortcuts)", "(Refresh Shortcut Status)"]],
        ["connecting", "Waiting for desktop shortcut approval…", ["(Set Up Desktop Shortcuts)", "(Refresh Shortcut Status)"]],
        ["unavailable", "This desktop does not provide a usable GlobalShortcuts Portal. Use the commands below.", ["(Set Up Desktop Shortcuts)", "Refresh Shortcut Status"]],
        ["closed", "The desktop shortcut session ended. Reconnect to use Portal shortcuts again.", ["Reconnect Desktop Shortcuts", "Refresh Shortcut Status"]],
        ["declined", "Shortcut permission was declined or setup was cancelled. No Portal shortcuts are active.", ["Set Up Desktop Shortcuts", "Refresh Shortcut Status"]],
        ["failed", "Desktop shortcut setup failed. No Portal shortcuts are active. Use the commands below or retry.", ["Set Up Desktop Shortcuts", "Refresh Shortcut Status"]],
      ] as const) {
        const revision = 8 + ["checking", "connecting", "unavailable", "closed", "declined", "failed"].indexOf(status);
        await page.dispatch("portal-shortcuts-changed", portal(revision, status));
        const shown = await portalPanel(page);
        assert.equal(shown?.status, line, status);
        assert.deepEqual(shown?.buttons, buttons, status);
      }
      // A failed operation shows its text and fetches the status again.
      await page.answer("update_portal_shortcuts", { after: 200, answer: { error: "Could not open desktop shortcut settings." } });
      await page.answer("get_portal_shortcuts", { after: 200, answer: { value: portal(20, "ready") } });
      await page.page.getByRole("button", { name: "Set Up Desktop Shortcuts" }).click();
      await page.page.getByText("Could not open desktop shortcut settings.").waitFor();
      await page.page.getByText("Set up shortcuts with your desktop's permission dialog.").waitFor();
      assert.deepEqual((await page.callsOf("update_portal_shortcuts")).at(-1), { operation: "setup" });
    });
    await withLibrary(shortcutCore(WAYLAND, { get_portal_shortcuts: { error: "no" } }), async (page) => {
      await openShortcuts(page);
      await page.page.getByText("Could not load desktop shortcut status.").waitFor();
      assert.equal((await portalPanel(page))?.status, "Loading desktop shortcut status…");
    });
  });

  test("setup waits with Cancel Setup; leaving the tab cancels it; focus refreshes", async () => {
    await withLibrary(shortcutCore(WAYLAND, { update_portal_shortcuts: { held: true } }), async (page) => {
      await openShortcuts(page);
      await page.page.getByText("Set up shortcuts with your desktop's permission dialog.").waitFor();
      await page.page.getByRole("button", { name: "Set Up Desktop Shortcuts" }).click();
      await page.page.getByRole("button", { name: "Cancel Setup" }).waitFor();
      await page.dispatch("portal-shortcuts-changed", portal(3, "connecting"));
      assert.deepEqual((await portalPanel(page))?.buttons, ["(Set Up Desktop Shortcuts)", "(Refresh Shortcut Status)", "Cancel Setup"]);
      await page.page.getByRole("button", { name: "Cancel Setup" }).click();
      await page.page.waitForFunction(() => (window as never as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "cancel_portal_shortcut_setup"));
      await page.page.waitForFunction(() => (window as never as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("update_portal_shortcuts") === 1);
      await page.release("update_portal_shortcuts", { value: portal(4, "declined") });
      await page.page.getByText("Shortcut permission was declined or setup was cancelled. No Portal shortcuts are active.").waitFor();
      // Focus runs a refresh.
      await page.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await page.page.waitForFunction(() => (window as never as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("update_portal_shortcuts") === 1);
      assert.deepEqual((await page.callsOf("update_portal_shortcuts")).at(-1), { operation: "refresh" });
      await page.release("update_portal_shortcuts", { value: portal(5, "ready") });
      await page.page.getByText("Set up shortcuts with your desktop's permission dialog.").waitFor();
      // A setup still running when the tab goes is cancelled.
      const cancels = (await page.callsOf("cancel_portal_shortcut_setup")).length;
      await page.page.getByRole("button", { name: "Set Up Desktop Shortcuts" }).click();
      await page.page.waitForFunction(() => (window as never as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("update_portal_shortcuts") === 1);
      await page.page.getByRole("tab", { name: "General" }).click();
      await page.page.waitForFunction((n) => (window as never as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.filter((c) => c.command === "cancel_portal_shortcut_setup").length === n + 1, cancels);
      await page.release("update_portal_shortcuts", { value: portal(6, "declined") });
    });
  });
});
