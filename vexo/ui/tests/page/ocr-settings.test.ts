import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { answeringAfter, type FakeAnswer, type FakeCorePage, usePageHarness, waitForFocus } from "../support/page";
import { core, libraryOpener } from "../support/library";

const harness = usePageHarness();
const withLibrary = libraryOpener(harness);

const LOCAL = { kind: "local" };
const KEYED = { id: "p-keyed", revision: 3, name: "Work", provider: "openAi", protocol: "openAiChatCompletions", baseUrl: "https://ocr.example:8443/v1", model: "gpt-5-mini", hasApiKey: true };
const KEYLESS = { id: "p-keyless", revision: 1, name: "Lab", provider: "customOpenAi", protocol: "openAiChatCompletions", baseUrl: "http://127.0.0.1:8080/api", model: "m", hasApiKey: false };
const SETTINGS = { schemaVersion: 1, activeEngine: LOCAL, profiles: [KEYED, KEYLESS], warning: "Some OCR credentials could not be read from system storage." };
const withActive = (profileId: string) => ({ ...SETTINGS, warning: null, activeEngine: { kind: "profile", profileId } });

// Every answer 200 ms late.
function ocrCore(overrides: Record<string, FakeAnswer> = {}): Record<string, FakeAnswer> {
  return answeringAfter(
    200,
    core({
      get_ocr_provider_settings: { value: SETTINGS },
      get_screenshot_ocr_enabled: { value: false },
      set_screenshot_ocr_enabled: { value: true },
      set_language: { value: null },
      ...overrides,
    }),
  );
}

async function openTab(page: FakeCorePage): Promise<void> {
  await page.page.locator(".library-nav__entry", { hasText: "Settings" }).click();
  await page.page.getByRole("tab", { name: "Text Recognition" }).click();
}

// The engine rows as drawn: name, badge, detail lines, checked and enabled.
const engines = (page: FakeCorePage) =>
  page.page.evaluate(() =>
    [...document.querySelectorAll(".settings-ocr-engine")].map((row) => {
      const radio = row.querySelector<HTMLButtonElement>("[role=radio]")!;
      return {
        name: row.querySelector(".settings-row__title span")?.textContent,
        badge: row.querySelector(".settings-badge")?.textContent,
        lines: [...row.querySelectorAll(".settings-row__caption")].map((c) => c.textContent?.trim()),
        checked: radio.getAttribute("aria-checked") === "true",
        enabled: !radio.disabled,
        tooltip: radio.title,
      };
    }),
  );

async function waitForPending(page: FakeCorePage, command: string, count = 1): Promise<void> {
  await page.page.waitForFunction(
    ([c, n]) => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending(c as string) === n,
    [command, count] as const,
  );
}

const dialogField = (page: FakeCorePage, label: string) => page.page.getByRole("dialog").getByLabel(label, { exact: true });

describe("text recognition settings", () => {
  test("loads once per Settings view, draws the engines and the warning, and re-reads the switch per visit", async () => {
    // The settings are held until their loading state has been seen: a loaded machine can miss 200 ms.
    await withLibrary(ocrCore({ get_ocr_provider_settings: { held: true } }), async (page) => {
      await openTab(page);
      await page.page.getByRole("status").filter({ hasText: "Loading OCR settings…" }).waitFor();
      await page.page.waitForFunction(() => (window as never as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("get_ocr_provider_settings") === 1);
      await page.release("get_ocr_provider_settings", { value: SETTINGS });
      await page.page.locator(".settings-ocr-engine").first().waitFor();
      assert.deepEqual(await engines(page), [
        { name: "Local OCR", badge: "On device", lines: ["Recognizes text on this device, even offline."], checked: true, enabled: true, tooltip: "" },
        { name: "Work", badge: "OpenAI", lines: ["https://ocr.example:8443 · gpt-5-mini", "API key saved"], checked: false, enabled: true, tooltip: "Use this profile" },
        { name: "Lab", badge: "Custom OpenAI-compatible", lines: ["http://127.0.0.1:8080 · m", "API key required"], checked: false, enabled: false, tooltip: "Add an API key before selecting this profile" },
      ]);
      assert.equal(await page.page.locator(".settings-ocr-origin").first().getAttribute("title"), KEYED.baseUrl);
      await page.page.getByText("Some OCR credentials could not be read from system storage.").waitFor();
      await page.page.getByText("Remote OCR asks before sending each image.").waitFor();
      await page.page.getByRole("switch", { name: "Search text in new screenshots" }).and(page.page.locator(":enabled")).waitFor();

      await page.page.getByRole("tab", { name: "General" }).click();
      await page.page.getByRole("tab", { name: "Text Recognition" }).click();
      await page.page.locator(".settings-ocr-engine").first().waitFor();
      await page.page.getByRole("switch", { name: "Search text in new screenshots" }).and(page.page.locator(":enabled")).waitFor();
      assert.equal((await page.callsOf("get_ocr_provider_settings")).length, 1);
      assert.equal((await page.callsOf("get_screenshot_ocr_enabled")).length, 2);

      await page.page.getByRole("switch", { name: "Search text in new screenshots" }).click();
      await page.page.locator('[role=switch][aria-checked="true"]').waitFor();
      assert.deepEqual(await page.callsOf("set_screenshot_ocr_enabled"), [{ enabled: true }]);
    });
  });

  test("a failed load offers Retry while local OCR stays available", async () => {
    await withLibrary(ocrCore({ get_ocr_provider_settings: { error: "remote OCR settings are unavailable" }, get_screenshot_ocr_enabled: { error: "x" } }), async (page) => {
      await openTab(page);
      await page.page.getByText("Couldn't load OCR settings").waitFor();
      await page.page.getByText("Local OCR remains available while you try again.").waitFor();
      await page.page.getByText("Couldn't load screenshot text indexing.").waitFor();
      assert.equal(await page.page.getByRole("switch").count(), 0, "Retry stands in place of the switch");
      await page.answer("get_ocr_provider_settings", { after: 200, answer: { value: SETTINGS } });
      await page.page.locator(".settings-ocr-card").getByRole("button", { name: "Retry" }).click();
      await page.page.locator(".settings-ocr-engine").nth(2).waitFor();
    });
  });

  test("choosing an engine: one operation at a time, its answer redrawn, a failure in the tab's own words", async () => {
    await withLibrary(ocrCore({ set_active_ocr_engine: { held: true } }), async (page) => {
      await openTab(page);
      await page.page.getByRole("radio", { name: "Work" }).click();
      await waitForPending(page, "set_active_ocr_engine");
      assert.equal(await page.page.getByRole("button", { name: "Add Remote Profile" }).isDisabled(), true);
      assert.equal(await page.page.getByRole("button", { name: "Edit Profile" }).first().isDisabled(), true);
      await page.release("set_active_ocr_engine", { value: withActive("p-keyed") });
      await page.page.locator('[role=radio][aria-label="Work"][aria-checked="true"]').waitFor();
      assert.equal((await engines(page))[0].checked, false);
      assert.deepEqual(await page.callsOf("set_active_ocr_engine"), [{ engine: { kind: "profile", profileId: "p-keyed" } }]);

      await page.page.getByRole("radio", { name: "Local OCR" }).click();
      await waitForPending(page, "set_active_ocr_engine");
      await page.release("set_active_ocr_engine", { error: "OCR provider settings could not be saved" });
      await page.page.getByRole("alert").filter({ hasText: "Couldn't change the OCR engine." }).waitFor();
      assert.equal(await page.page.getByText("could not be saved").count(), 0);
      assert.equal((await engines(page))[1].checked, true, "the last good settings stay");
      // The keyless profile cannot be chosen at all.
      assert.equal(await page.page.getByRole("radio", { name: "Lab" }).isDisabled(), true);
    });
  });

  test("adding a profile: provider defaults, the page's base-URL check, and the request as sent", async () => {
    const saved = { ...SETTINGS, profiles: [...SETTINGS.profiles, { ...KEYLESS, id: "p-new", name: "Mine" }] };
    await withLibrary(ocrCore({ save_ocr_provider_profile: { held: true } }), async (page) => {
      await openTab(page);
      await page.page.getByRole("button", { name: "Add Remote Profile" }).click();
      const dialog = page.page.getByRole("dialog", { name: "Add OCR Profile" });
      await dialog.waitFor();
      await waitForFocus(dialogField(page, "Profile Name"));
      assert.equal(await page.page.evaluate(() => (document.activeElement as HTMLInputElement).value), "Alibaba Cloud", "the name is focused first");
      assert.equal(await dialogField(page, "Model").inputValue(), "qwen3.5-ocr");
      assert.equal(await dialogField(page, "API Key").getAttribute("placeholder"), "Paste an API key");

      // The default name follows the provider; a typed one stays.
      await dialogField(page, "Provider").selectOption("openAi");
      assert.equal(await dialogField(page, "Profile Name").inputValue(), "OpenAI");
      assert.equal(await dialogField(page, "Model").inputValue(), "gpt-5-mini");
      await dialogField(page, "Profile Name").fill("  Mine ");
      await dialogField(page, "Provider").selectOption("customOpenAi");
      assert.equal(await dialogField(page, "Profile Name").inputValue(), "  Mine ");
      assert.equal(await dialogField(page, "Model").inputValue(), "");

      await dialogField(page, "Model").fill(" m ");
      for (const bad of ["https://ocr.example/v1?x=1", "https://ocr.example/v1#top", "https://user@ocr.example", "https://ocr.example/?", "ftp://ocr.example", "http://192.168.1.10/v1"]) {
        await dialogField(page, "Base URL").fill(bad);
        await dialog.getByRole("button", { name: "Save Profile" }).click();
        await dialog.getByText("Enter a valid HTTP or HTTPS Base URL without credentials, query parameters, or fragments.").waitFor();
        assert.equal(await dialogField(page, "Base URL").getAttribute("aria-invalid"), "true", bad);
      }
      assert.equal((await page.callsOf("save_ocr_provider_profile")).length, 0, "nothing sent");
      await dialogField(page, "Base URL").fill(" http://localhost:8080/v1/ ");
      assert.equal(await dialogField(page, "Base URL").getAttribute("aria-invalid"), "false", "editing clears the mark");
      await dialogField(page, "API Key").fill(" sk-1 ");
      await dialogField(page, "API Key").press("Enter");
      await dialog.getByRole("button", { name: "Saving…" }).waitFor();
      await page.page.keyboard.press("Escape");
      assert.equal(await dialog.isVisible(), true, "Escape waits while saving");
      await waitForPending(page, "save_ocr_provider_profile");
      await page.release("save_ocr_provider_profile", { value: saved });
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual(await page.callsOf("save_ocr_provider_profile"), [
        { request: { name: "Mine", provider: "customOpenAi", protocol: "openAiChatCompletions", baseUrl: "http://localhost:8080/v1/", model: "m", apiKey: "sk-1" } },
      ]);
      assert.equal((await engines(page)).length, 4);
    });
  });

  test("a save without a keyring says why, in the interface language", async () => {
    await withLibrary(ocrCore({ save_ocr_provider_profile: { error: "system credential storage is unavailable" } }), async (page) => {
      await openTab(page);
      await page.page.getByRole("button", { name: "Edit Profile" }).first().click();
      const dialog = page.page.getByRole("dialog", { name: "Edit OCR Profile" });
      await dialog.getByRole("button", { name: "Save Profile" }).click();
      const alert = dialog.getByRole("alert");
      await alert.waitFor();
      assert.equal(await alert.innerText(),
        "Couldn't save the OCR profile. No system keyring is running to keep the API key. Start your desktop's keyring, then try again.");
      assert.equal(await page.page.locator(".settings-ocr-alert").innerText(), await alert.innerText(), "and above the list");
      await page.dispatch("language-changed", "de");
      // The dialog's name is German now too.
      await page.page.locator(".settings-dialog__error", { hasText: "Das OCR-Profil konnte nicht gesichert werden. Es läuft kein Schlüsselbund des Systems" }).waitFor();
    });
  });

  test("editing keeps the saved key unless a new one is typed; failures show in the dialog; Escape and the backdrop close", async () => {
    await withLibrary(ocrCore({ save_ocr_provider_profile: { error: "OCR provider profile changed; prepare the request again" } }), async (page) => {
      await openTab(page);
      await page.page.getByRole("button", { name: "Edit Profile" }).first().click();
      const dialog = page.page.getByRole("dialog", { name: "Edit OCR Profile" });
      await dialog.waitFor();
      assert.equal(await dialogField(page, "API Key").getAttribute("placeholder"), "Leave blank to keep the saved key");
      await dialog.getByText("A key is already saved. Enter a new one only to replace it.").waitFor();
      assert.equal(await dialogField(page, "Base URL").inputValue(), KEYED.baseUrl);
      await dialog.getByRole("button", { name: "Save Profile" }).click();
      await dialog.getByRole("alert").filter({ hasText: "Couldn't save the OCR profile." }).waitFor();
      assert.equal(await dialog.getByRole("alert").innerText(), "Couldn't save the OCR profile.", "a conflict has no reason of the user's to mend");
      assert.equal(await page.page.locator(".settings-ocr-alert").filter({ hasText: "Couldn't save the OCR profile." }).count(), 1, "and above the list");
      assert.deepEqual(await page.callsOf("save_ocr_provider_profile"), [
        { request: { name: "Work", provider: "openAi", protocol: "openAiChatCompletions", baseUrl: KEYED.baseUrl, model: "gpt-5-mini", id: "p-keyed", revision: 3 } },
      ]);
      await page.page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      assert.equal(await page.page.getByText("Couldn't save the OCR profile.").count(), 0, "closing clears the error");
      // The focus goes back to the button that opened the dialog.
      assert.equal(await page.page.evaluate(() => document.activeElement?.textContent), "Edit Profile");

      await page.page.getByRole("button", { name: "Add Remote Profile" }).click();
      await page.page.getByRole("dialog").waitFor();
      await page.page.mouse.click(5, 5);
      await page.page.getByRole("dialog").waitFor({ state: "detached" });
    });
  });

  test("deleting: the active profile warns of the switch back, Enter never confirms, the answer closes the dialog", async () => {
    const after = { ...SETTINGS, activeEngine: LOCAL, profiles: [KEYLESS] };
    await withLibrary(ocrCore({ get_ocr_provider_settings: { value: withActive("p-keyed") }, delete_ocr_provider_profile: { held: true } }), async (page) => {
      await openTab(page);
      await page.page.getByRole("button", { name: "Delete Profile" }).first().click();
      const dialog = page.page.getByRole("alertdialog", { name: "Delete OCR Profile?" });
      await dialog.waitFor();
      await dialog.getByText("The profile “Work” and its saved API key will be removed.").waitFor();
      await dialog.getByText("Vexo will switch back to Local OCR after deletion.").waitFor();
      await waitForFocus(dialog.getByRole("button", { name: "Cancel" }));
      assert.equal(await page.page.evaluate(() => document.activeElement?.textContent), "Cancel");
      await page.page.keyboard.press("Enter");
      await page.page.waitForTimeout(300);
      assert.equal((await page.callsOf("delete_ocr_provider_profile")).length, 0, "Enter is swallowed");
      await dialog.getByRole("button", { name: "Delete Profile" }).click();
      await dialog.getByRole("button", { name: "Deleting…" }).waitFor();
      await waitForPending(page, "delete_ocr_provider_profile");
      await page.release("delete_ocr_provider_profile", { value: after });
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual(await page.callsOf("delete_ocr_provider_profile"), [{ profileId: "p-keyed", profileRevision: 3 }]);
      assert.deepEqual((await engines(page)).map((e) => [e.name, e.checked]), [["Local OCR", true], ["Lab", false]]);

      // A profile that is not active gets no such sentence.
      await page.page.getByRole("button", { name: "Delete Profile" }).click();
      await page.page.getByRole("alertdialog").waitFor();
      assert.equal(await page.page.getByText("Vexo will switch back to Local OCR after deletion.").count(), 0);
    });
  });
});
