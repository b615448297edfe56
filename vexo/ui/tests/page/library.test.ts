import { describe, test } from "node:test";
import assert from "node:assert/strict";
import type { Route } from "playwright-core";
import { answeringAfter, openWindow, usePageHarness, type FakeCorePage, waitForCalls, waitForFocus } from "../support/page";
import { buildLog, card, core, demo, items, libraryOpener, loop, readable, READY } from "../support/library";

const harness = usePageHarness();
const withLibrary = libraryOpener(harness);
// A translation table's chunk, with its language.
const logged = async (page: FakeCorePage) => (await page.callsOf("log_frontend_error")).map((args) => (args as { message: string }).message).join("\n");
const TABLE_CHUNK = /\/assets\/(zh-Hans|zh-Hant|ja|de|ko|fr|ru)-[\w-]{8}\.js$/;

describe("library window", () => {
  test("captures are grouped by day with their counts, titles, sizes and tags", async () => {
    // Held, so the failed preview keeps its picture while the card asks about the file.
    await withLibrary(core({ get_asset_availability: { held: true } }), async (page) => {
      const headings = page.page.locator(".library-day__heading");
      await headings.first().waitFor();
      assert.deepEqual(await headings.allInnerTexts(), ["Today\n2", "Yesterday\n2"].map((text) => text));
      assert.equal(await page.page.locator(".library-subtitle").innerText(), "4 captures");
      assert.equal(await card(page, buildLog).locator(".library-card__title").innerText(), "Build log");
      assert.equal(await card(page, buildLog).locator(".library-card__meta").innerText(), "1280×720 · 1.5 KB");
      assert.equal(await card(page, readable).locator(".library-card__meta").innerText(), "640×480 · 1 MB");
      assert.equal(await card(page, demo).locator(".library-card__meta").innerText(), "1920×1080");
      // "Work" and "work " are one chip spelled as met first.
      assert.deepEqual(await page.page.locator(".library-rail__chip").allInnerTexts(), ["Home", "Work"]);
      await page.page.locator(".library-rail__chip", { hasText: "Work" }).click();
      await page.page.locator(`[data-card-id="${demo}"]`).waitFor({ state: "detached" });
      assert.equal(await page.page.locator("[data-card-id]").count(), 2);
      const thumbnail = await card(page, buildLog).locator("img").getAttribute("src");
      assert.equal(thumbnail, `vexo://localhost/thumbnail%2F${buildLog}?v=0`);
      // A change of the item's content starts its preview over.
      await page.dispatch("asset-content-changed", buildLog);
      await card(page, buildLog).locator(`img[src$="?v=1"]`).waitFor({ state: "attached" });
    });
  });

  test("each keystroke loads; a late answer for an earlier text is dropped", async () => {
    await withLibrary(core(), async (page) => {
      await card(page, buildLog).waitFor();
      await page.answer("get_library_status", { held: true });
      await page.answer("list_assets", { held: true });
      const search = page.page.getByRole("textbox", { name: "Search captures" });
      const settle = (command: string, count: number) =>
        page.page.waitForFunction(([c, n]) => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending(c as string) === n, [command, count] as const);
      await search.pressSequentially("dem");
      await settle("get_library_status", 3);
      assert.equal(await page.page.locator(".library-loading").innerText(), "Loading Library…");
      // The two earlier loads give way once their status arrives; only "dem" lists.
      for (let i = 0; i < 3; i++) await page.release("get_library_status", { value: READY });
      await settle("list_assets", 1);
      await search.press("Backspace");
      await settle("get_library_status", 1);
      await page.release("get_library_status", { value: READY });
      await settle("list_assets", 2);
      await page.release("list_assets", { value: [items()[0]] });
      await page.page.waitForTimeout(50);
      assert.equal(await page.page.locator(".library-loading").count(), 1, "the answer for dem arrived after de was typed");
      await page.release("list_assets", { value: [items()[2]] });
      await card(page, demo).waitFor();
      assert.equal(await page.page.locator("[data-card-id]").count(), 1);
      assert.equal(await page.page.locator(".library-subtitle").innerText(), "1 capture");
      const queries = (await page.callsOf("list_assets")).slice(-2).map((args) => (args as { query: string }).query);
      assert.deepEqual(queries, ["dem", "de"]);
      // Two at start (drawing, and the first answer about saving jobs), then one per keystroke.
      assert.equal((await page.callsOf("get_library_status")).length, 6);
    });
  });

  test("empty library, empty trash, unavailable library and a library being moved", async () => {
    await withLibrary(core({ list_assets: { value: [] } }), async (page) => {
      await page.page.getByText("Ready for your first capture").waitFor();
      assert.equal(await page.page.locator(".library-empty__shortcut").innerText(), "or press  Ctrl+Shift+A");
      await page.page.getByRole("button", { name: "Trash" }).click();
      await page.page.getByText("Trash is empty").waitFor();
      assert.equal(await page.page.locator(".library-empty__shortcut").count(), 0);
      assert.equal(await page.page.locator(".library-title").innerText(), "Trash");
    });
    await withLibrary(core({ get_library_status: { value: { locationLabel: "/media/usb/Vexo Library", isDefault: false, availability: "unavailable" } }, retry_library: { error: "x" } }), async (page) => {
      await page.page.getByText("Library unavailable").waitFor();
      assert.equal(await page.page.locator(".library-status__location").innerText(), "/media/usb/Vexo Library");
      assert.equal(await page.page.locator(".library-subtitle").innerText(), "Unavailable");
      assert.equal(await page.page.getByRole("textbox", { name: "Search captures" }).count(), 0);
      await page.page.getByRole("button", { name: "Retry" }).click();
      await page.page.getByText("Couldn't update location").waitFor();
      assert.ok((await page.callsOf("get_library_status")).length >= 2, "loads again after the location action");
    });
    await withLibrary(core({ list_assets: { error: "library storage is unavailable" } }), async (page) => {
      await page.page.getByText("Library unavailable").waitFor();
      assert.equal(await page.page.locator(".library-status__location").innerText(), "Default");
    });
    await withLibrary(core({ get_library_status: { value: { ...READY, availability: "migrating" } } }), async (page) => {
      await page.page.getByText("Moving Library…").waitFor();
      assert.equal(await page.page.locator(".library-subtitle").innerText(), "Moving…");
    });
  });

  test("import reports partial failures, resets the filters and reloads", async () => {
    await withLibrary(core({ import_media: { value: { ids: ["a", "b"], failed: 1 } } }), async (page) => {
      await card(page, buildLog).waitFor();
      await page.page.getByRole("button", { name: "Videos" }).click();
      await page.page.getByRole("textbox", { name: "Search captures" }).fill("x");
      const loads = (await page.callsOf("list_assets")).length;
      await page.page.getByRole("button", { name: "Import media" }).click();
      await page.page.getByText("Imported 2 files; 1 could not be imported.").waitFor();
      assert.deepEqual((await page.callsOf("import_media"))[0], { paths: null });
      assert.equal(await page.page.getByRole("textbox", { name: "Search captures" }).inputValue(), "");
      assert.equal(await page.page.getByRole("button", { name: "All" }).getAttribute("aria-pressed"), "true");
      assert.equal(await page.page.locator(".library-notice").getAttribute("role"), "alert");
      assert.ok((await page.callsOf("list_assets")).length > loads);
    });
    await withLibrary(core({ import_media: { error: "Import at most 32 files at a time" } }), async (page) => {
      await card(page, buildLog).waitFor();
      await page.page.getByRole("button", { name: "Import media" }).click();
      await page.page.getByText("Could not import these files. Choose supported local images or videos.").waitFor();
    });
  });

  test("selection: select all, the batch bar, and moving the selection to the trash", async () => {
    await withLibrary(core({ batch_move_to_trash: { value: null } }), async (page) => {
      await card(page, buildLog).waitFor();
      await page.page.getByRole("button", { name: "Select captures" }).click();
      await page.page.getByRole("button", { name: "Select All" }).click();
      const bar = page.page.getByRole("toolbar", { name: "Selected 4" });
      await bar.waitFor();
      await card(page, loop).click();
      await page.page.getByRole("toolbar", { name: "Selected 3" }).waitFor();
      await page.page.getByRole("button", { name: "Move to Trash (3)" }).click();
      await page.page.getByText("Moved to Trash").waitFor();
      assert.deepEqual(await page.callsOf("batch_move_to_trash"), [{ ids: [buildLog, readable, demo] }]);
      assert.equal(await page.page.getByRole("toolbar").count(), 0);
    });
  });

  test("Ctrl+A selects every capture from a card's check box, and stays the search field's own", async () => {
    await withLibrary(core(), async (page) => {
      await card(page, buildLog).waitFor();
      await page.page.getByRole("button", { name: "Select captures" }).click();
      const check = page.page.getByRole("checkbox", { name: /Build log/ });
      await check.click();
      await page.page.getByRole("toolbar", { name: "Selected 1" }).waitFor();
      await waitForFocus(check);
      await page.page.keyboard.press("Control+a");
      await page.page.getByRole("toolbar", { name: "Selected 4" }).waitFor();
      assert.equal(await page.page.getByRole("checkbox", { checked: true }).count(), 4);
      // In a text field the keys select its text and leave the selection as it is.
      await card(page, loop).getByRole("checkbox").click();
      await page.page.getByRole("toolbar", { name: "Selected 3" }).waitFor();
      const search = page.page.getByRole("textbox", { name: "Search captures" });
      await search.focus();
      await search.press("Control+a");
      await page.page.getByRole("toolbar", { name: "Selected 3" }).waitFor();
      assert.equal(await page.page.getByRole("checkbox", { checked: true }).count(), 3);
    });
  });

  test("renaming commits the trimmed title once and shows the core's sentence or the fallback", async () => {
    await withLibrary(core({ rename_asset: { error: "A file with that name already exists." } }), async (page) => {
      await card(page, buildLog).waitFor();
      await card(page, buildLog).locator(".library-card__title").dblclick();
      const input = card(page, buildLog).getByPlaceholder("Name");
      await input.fill("  Release notes ");
      await input.press("Enter");
      await page.page.getByText("A file with that name already exists.").waitFor();
      assert.deepEqual(await page.callsOf("rename_asset"), [{ id: buildLog, title: "Release notes" }]);
      await page.answer("rename_asset", { error: "EACCES /home/u/x" });
      await card(page, buildLog).locator(".library-card__title").dblclick();
      await card(page, buildLog).getByPlaceholder("Name").press("Enter");
      await page.page.getByText("Couldn't rename this capture.").waitFor();
    });
  });

  test("card tags: add through the editor, remove at once, and keep the editor with the core's sentence", async () => {
    await withLibrary(core({ edit_asset_tag: { error: "This tag already exists." } }), async (page) => {
      await card(page, demo).waitFor();
      await card(page, demo).getByRole("button", { name: "Add tag…" }).click();
      const input = card(page, demo).getByPlaceholder("Add tag…");
      await input.fill(" Home ");
      await input.press("Enter");
      await card(page, demo).getByText("This tag already exists.").waitFor();
      assert.deepEqual(await page.callsOf("edit_asset_tag"), [{ id: demo, edit: { kind: "add", tag: "Home" } }]);
      await page.answer("edit_asset_tag", { value: [] });
      await card(page, buildLog).getByRole("button", { name: "Remove tag: Work" }).click();
      await page.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.filter((c) => c.command === "edit_asset_tag").length === 2);
      assert.deepEqual((await page.callsOf("edit_asset_tag"))[1], { id: buildLog, edit: { kind: "remove", tag: "Work" } });
    });
  });

  test("a tag committed with Enter is sent once, also where the engine blurs the field as it is disabled", async () => {
    await withLibrary(answeringAfter(200, core({ edit_asset_tag: { value: ["Work", "Trip"] } })), async (page) => {
      await card(page, buildLog).waitFor();
      // Older engines fire blur at once when a focused field is disabled, in the middle of the
      // render that disables it; WebKitGTK and newer Chromium defer it. Behave like the former.
      await page.page.evaluate(() => {
        const own = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "disabled") as PropertyDescriptor;
        Object.defineProperty(HTMLInputElement.prototype, "disabled", {
          ...own,
          set(this: HTMLInputElement, value: boolean) {
            if (value && document.activeElement === this) this.blur();
            own.set?.call(this, value);
          },
        });
      });
      await card(page, buildLog).getByRole("button", { name: "Add tag…" }).click();
      const input = card(page, buildLog).getByPlaceholder("Add tag…");
      await input.fill("Trip");
      await input.press("Enter");
      await card(page, buildLog).getByRole("button", { name: "Rename tag: Trip" }).waitFor();
      await waitForCalls(page, "edit_asset_tag", 1);
      await page.page.waitForTimeout(300);
      assert.deepEqual(await page.callsOf("edit_asset_tag"), [{ id: buildLog, edit: { kind: "add", tag: "Trip" } }]);
    });
  });

  test("the item menu differs between Library and Trash, and opening picks editor or viewer", async () => {
    const trashed = items().map((item) => ({ ...item, trashedAt: 1 }));
    await withLibrary(core({ open_editor: { value: null }, open_asset: { value: null }, list_assets: { cases: [{ args: { showingTrash: true }, answer: { value: trashed } }], otherwise: { value: items() } } }), async (page) => {
      await card(page, buildLog).waitFor();
      await card(page, buildLog).hover();
      const more = card(page, buildLog).getByRole("button", { name: "More Actions" });
      assert.equal(await more.getAttribute("title"), "More Actions");
      await more.click();
      const rows = () => page.page.getByRole("menu").getByRole("menuitem").allInnerTexts();
      assert.deepEqual(await rows(), ["Copy", "Copy File", "Recognize QR Codes", "Recognize Text Locally", "Pin Screenshot on Top", "Rename", "Add Tag…", "Edit", "Show in Folder", "Move to Trash", "Delete Permanently"]);
      assert.ok(!(await more.getAttribute("title")), "no tooltip over its own open menu");
      await page.page.keyboard.press("Escape");
      assert.equal(await more.getAttribute("title"), "More Actions", "the tooltip is back once the menu closes");
      await card(page, demo).click({ button: "right" });
      assert.deepEqual(await rows(), ["Copy", "Copy File", "Rename", "Add Tag…", "Open", "Show in Folder", "Convert to GIF", "Move to Trash", "Delete Permanently"]);
      await page.page.keyboard.press("Escape");
      // The page's clock stands still between the first two opens and moves 600 ms before the
      // third: on a loaded machine two clicks can lie more than 500 ms apart.
      const clock = page.page.clock;
      await clock.install();
      await clock.pauseAt(Date.now() + 1000);
      await card(page, buildLog).click();
      await card(page, readable).click({ position: { x: 20, y: 150 }, delay: 0 });
      await clock.runFor(600);
      await card(page, readable).click({ position: { x: 20, y: 150 } });
      await waitForCalls(page, "open_asset", 1);
      await clock.resume();
      assert.deepEqual(await page.callsOf("open_editor"), [{ id: buildLog, recognizeQr: false }]);
      // The second card's first click came within 500 ms of the first open and was dropped.
      assert.deepEqual(await page.callsOf("open_asset"), [{ id: readable }]);
      await page.page.getByRole("button", { name: "Trash", exact: true }).click();
      await card(page, readable).waitFor();
      await card(page, readable).click({ button: "right" });
      assert.deepEqual(await rows(), ["Copy", "Copy File", "Read Text", "Rename", "Add Tag…", "Open", "Show in Folder", "Restore", "Delete Permanently"]);
    });
  });

  test("a missing file offers Restore File…, a library-wide failure reloads", async () => {
    await withLibrary(core({ get_asset_availability: { value: { status: "missing" } }, restore_missing_asset: { value: true } }), async (page) => {
      await card(page, buildLog).getByText("File missing").waitFor();
      await card(page, buildLog).getByRole("button", { name: "Restore File…" }).click();
      await page.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "restore_missing_asset"));
      assert.deepEqual((await page.callsOf("restore_missing_asset"))[0], { id: buildLog });
    });
  });

  test("two GIF conversions, one cancelling: the first label with the count, and Cancel all stops only the other", async () => {
    await withLibrary(core({ cancel_gif_conversion: { value: null } }), async (page) => {
      await card(page, demo).waitFor();
      await page.dispatch("gif-conversion-state", { id: demo, isConverting: true, phase: "encoding", progress: 0.4, error: null });
      await page.dispatch("gif-conversion-state", { id: loop, isConverting: true, phase: "cancelling", progress: null, error: null });
      const notice = page.page.locator(".library-notice");
      await notice.getByText("Creating GIF… 40% · 2").waitFor();
      await notice.getByRole("button", { name: "Cancel all" }).click();
      await waitForCalls(page, "cancel_gif_conversion", 1);
      await page.page.waitForTimeout(50);
      assert.deepEqual(await page.callsOf("cancel_gif_conversion"), [{ id: demo }]);
      await page.dispatch("gif-conversion-state", { id: demo, isConverting: false, phase: "failed", progress: null, error: "Already converting." });
      await page.page.getByRole("alert").filter({ hasText: "Could not create GIF" }).waitFor();
    });
  });

  test("recordings waiting and being saved show in the Library only; in Trash Ctrl+V does not paste", async () => {
    const saving = { id: "job-1", kind: "video", createdAt: new Date().toISOString(), duration: 75, pixelWidth: 1280, pixelHeight: 720 };
    await withLibrary(core({ list_pending_recordings: { value: [{}, {}] }, retry_pending_recordings: { error: "x" }, paste_clipboard_image: { value: null } }), async (page) => {
      await card(page, buildLog).waitFor();
      const banner = page.page.getByRole("status").filter({ hasText: "2 recordings are waiting to save" });
      await banner.waitFor();
      await banner.getByRole("button", { name: "Retry" }).click();
      await page.page.getByText("Could not save the recording.").waitFor();
      await page.dispatch("recording-save-jobs", [saving]);
      const placeholder = page.page.locator(".library-card--saving");
      await placeholder.getByText("Saving Recording…").waitFor();
      assert.equal(await placeholder.locator(".library-card__preview").innerText().then((text) => text.replace(/\s+/g, " ").trim()), "Saving Recording… Video · 1:15");
      // Select All never selects a placeholder.
      await page.page.getByRole("button", { name: "Select captures" }).click();
      await page.page.getByRole("button", { name: "Select All" }).click();
      await page.page.getByRole("toolbar", { name: "Selected 4" }).waitFor();
      await page.page.getByRole("button", { name: "Cancel" }).first().click();
      await page.page.getByRole("button", { name: "Trash", exact: true }).click();
      await page.page.getByText("Trash is empty").waitFor();
      assert.equal(await page.page.locator(".library-card--saving").count(), 0);
      assert.equal(await page.page.getByText("2 recordings are waiting to save").count(), 0);
      await page.page.keyboard.press("Control+V");
      await page.page.waitForTimeout(100);
      assert.deepEqual(await page.callsOf("paste_clipboard_image"), []);
      await page.page.getByRole("button", { name: "Library", exact: true }).click();
      await card(page, buildLog).waitFor();
      await page.page.keyboard.press("Control+V");
      await page.page.getByText("Clipboard image added to Library.").waitFor();
    });
  });

  test("an error event with a failing access request keeps the banner and its button", async () => {
    await withLibrary(core({ authorize_screenshot: { held: true } }), async (page) => {
      await card(page, buildLog).waitFor();
      await page.dispatch("error", { message: "Screenshot access was not granted. Request access from the Vexo Library, then try Capture again.", recovery: "authorizeScreenshot" });
      const banner = page.page.locator(".library-error");
      await banner.getByRole("button", { name: "Request Access" }).click();
      await banner.getByRole("button", { name: "Requesting…" }).waitFor();
      assert.equal(await banner.getByRole("button", { name: "Requesting…" }).isDisabled(), true);
      await page.release("authorize_screenshot", { error: "The portal refused." });
      await banner.getByRole("button", { name: "Request Access" }).waitFor();
      assert.equal(await banner.getByRole("button", { name: "Request Access" }).isEnabled(), true);
    });
  });

  test("the empty library's command is one unbroken code element in every language, at 960 x 640", async () => {
    for (const language of ["en", "de", "ja", "ko", "fr", "ru", "zh-Hans", "zh-Hant"]) {
      await withLibrary(core({ list_assets: { value: [] }, get_language: { value: language } }), async (page) => {
        await page.page.locator(".library-empty__command").waitFor();
        // Drawn in the language: the English hint starts "Run ", none of the others does.
        await page.page.waitForFunction((code) => code === "en" || !document.querySelector(".library-empty__line")?.textContent?.startsWith("Run "), language);
        const command = page.page.locator(".library-empty__command");
        assert.equal(await command.count(), 1, language);
        assert.equal(await command.innerText(), "vexo --capture", language);
        // One line box: the command is never broken across lines, and the hint holds it whole.
        const lines = await command.evaluate((element) => element.getClientRects().length);
        assert.equal(lines, 1, `${language}: the command's line boxes`);
        const hint = await page.page.locator(".library-empty__line").innerText();
        assert.ok(hint.includes("vexo --capture"), `${language}: ${hint}`);
        assert.ok(!/tray menu or run|menu of the tray/i.test(hint), `${language}: the hint does not assume a tray`);
      }, { viewport: { width: 960, height: 640 } });
    }
  });

  test("the window follows the interface language", async () => {
    await withLibrary(core({ get_language: { value: "de" } }), async (page) => {
      await page.page.locator(".library-title", { hasText: "Bibliothek" }).waitFor();
      await page.page.locator(".library-subtitle", { hasText: "4 Aufnahmen" }).waitFor();
      assert.equal(await page.page.locator(".library-day__heading").first().innerText(), "Heute\n2");
      await page.dispatch("language-changed", "ja");
      await page.page.locator(".library-title", { hasText: "ライブラリ" }).waitFor();
      assert.equal(await page.page.locator(".library-day__heading").first().innerText(), "今日\n2");
      assert.equal(await page.page.getByRole("textbox").first().getAttribute("placeholder"), "キャプチャを検索");
    });
  });

  test("Settings and back keeps the cards drawn as they were, still following the state and the language", async () => {
    // Held, so that a preview the test server cannot serve keeps its picture element.
    await withLibrary(core({ get_asset_availability: { held: true } }), async (page) => {
      await card(page, buildLog).locator("img").waitFor({ state: "attached" });
      // Marked, so that a card made again shows as a card without the mark.
      await page.page.evaluate(() => document.querySelectorAll<HTMLElement>("[data-card-id], [data-card-id] img").forEach((e) => (e.dataset.kept = "1")));
      const nav = page.page.locator(".library-nav__entry");
      await nav.last().click();
      await page.page.locator(".library-header--settings").waitFor();
      assert.equal(await page.page.locator("[data-card-id]:visible").count(), 0);
      await nav.first().click();
      await card(page, buildLog).waitFor();
      assert.equal(await page.page.locator("[data-card-id]:not([data-kept])").count(), 0);
      assert.equal(await card(page, buildLog).locator("img[data-kept]").count(), 1, "the preview kept its picture");
      await page.page.getByRole("button", { name: "Select captures" }).click();
      await card(page, buildLog).getByRole("checkbox").click();
      await page.page.getByRole("toolbar", { name: "Selected 1" }).waitFor();
      assert.equal(await page.page.getByRole("checkbox", { checked: true }).count(), 1);
      await page.dispatch("language-changed", "de");
      await card(page, buildLog).getByRole("button", { name: "Kopieren" }).waitFor();
    });
  });

  test("a language's table is fetched only for a page shown in it; drawing and changes wait for it; a failed one keeps the page's language", async () => {
    await harness.withContext(async (context) => {
      const fetched: string[] = [];
      const heldTables = new Map<string, Route>();
      await context.route(TABLE_CHUNK, (route) => {
        const language = TABLE_CHUNK.exec(new URL(route.request().url()).pathname)![1];
        fetched.push(language);
        if (language === "ja") void route.abort();
        else heldTables.set(language, route);
      });
      const page = await openWindow(context, harness.server.origin, "", core());
      await page.page.waitForFunction(() => document.documentElement.lang === "de");
      while (!heldTables.has("de")) await page.page.waitForTimeout(20);
      await waitForCalls(page, "get_locale", 1);
      assert.equal(await page.page.locator('[data-view="library"]').count(), 0, "nothing drawn before the table is in");
      await heldTables.get("de")!.continue();
      await page.page.locator(".library-title", { hasText: "Bibliothek" }).waitFor();

      await page.dispatch("language-changed", "ja");
      await waitForCalls(page, "log_frontend_error", 1);
      assert.match(await logged(page), /translation table ja failed to load/);
      await page.dispatch("language-changed", "fr");
      while (!heldTables.has("fr")) await page.page.waitForTimeout(20);
      assert.equal(await page.language(), "de");
      assert.equal(await page.page.locator(".library-title").innerText(), "Bibliothek");
      await heldTables.get("fr")!.continue();
      await page.page.locator(".library-title", { hasText: "Bibliothèque" }).waitFor();
      assert.equal(await page.language(), "fr");
      assert.deepEqual(fetched, ["de", "ja", "fr"]);
    }, { locale: "de-DE" });
  });

  test("a page whose starting language's table fails to load starts in English", async () => {
    await harness.withContext(async (context) => {
      await context.route(TABLE_CHUNK, (route) => route.abort());
      const page = await openWindow(context, harness.server.origin, "", core());
      await page.page.locator(".library-title", { hasText: "Library" }).waitFor();
      assert.equal(await page.language(), "en");
      await waitForCalls(page, "log_frontend_error", 1);
      assert.match(await logged(page), /translation table ko failed to load/);
    }, { locale: "ko-KR" });
  });
});

describe("library selection tools", () => {
  test("Manage Tags adds to the whole selection, replaces the answered tags and closes with Saved", async () => {
    const answer = [{ id: buildLog, tags: ["Work", "Later"] }, { id: readable, tags: ["work ", "Home", "Later"] }];
    await withLibrary(core({ edit_asset_tags: { value: answer } }), async (page) => {
      await card(page, buildLog).waitFor();
      await page.page.getByRole("button", { name: "Select captures" }).click();
      await card(page, buildLog).click();
      await card(page, readable).click();
      await page.page.getByRole("button", { name: "Manage Tags" }).click();
      const dialog = page.page.getByRole("dialog", { name: "Manage Tags" });
      await dialog.getByText("Selected 2").waitFor();
      // The remove list offers the selection's tags, one per key.
      assert.deepEqual(await dialog.locator("select option").allInnerTexts(), ["Select a tag", "Work", "Home"]);
      assert.equal(await dialog.getByRole("button", { name: "Add" }).isDisabled(), true);
      // With text in it the field offers the rail's tags as suggestions (a combo box).
      const field = dialog.locator("input");
      await field.fill("  Later ");
      assert.equal(await dialog.getByRole("combobox", { name: "Tag name" }).count(), 1);
      await field.press("Enter");
      await page.page.getByText("Saved").waitFor();
      assert.deepEqual(await page.callsOf("edit_asset_tags"), [{ ids: [buildLog, readable], tag: "Later", action: "add", showingTrash: false }]);
      assert.equal(await page.page.getByRole("dialog").count(), 0);
    });
  });

  test("Empty Trash asks first: Cancel has the focus, Enter does not confirm, a failure keeps the dialog", async () => {
    const trashed = items().map((item) => ({ ...item, trashedAt: 1 }));
    await withLibrary(core({ list_assets: { value: trashed }, empty_trash: { error: "disk" } }), async (page) => {
      await page.page.getByRole("button", { name: "Trash", exact: true }).click();
      await card(page, buildLog).waitFor();
      // What has the focus when the dialog first stands in the document: a key pressed in the
      // frame it appears goes there, never to the button that opened it.
      await page.page.evaluate(() => {
        const seen = window as unknown as { __focusAtOpen?: string };
        const observer = new MutationObserver(() => {
          if (!document.querySelector("[role=alertdialog]")) return;
          seen.__focusAtOpen = document.activeElement?.textContent ?? "";
          observer.disconnect();
        });
        observer.observe(document.body, { childList: true, subtree: true });
      });
      await page.page.getByRole("button", { name: "Empty Trash" }).click();
      const dialog = page.page.getByRole("alertdialog", { name: "Empty Trash?" });
      await dialog.waitFor();
      assert.equal(await page.page.evaluate(() => (window as unknown as { __focusAtOpen?: string }).__focusAtOpen), "Cancel");
      await waitForFocus(dialog.getByRole("button", { name: "Cancel" }));
      assert.equal(await page.page.evaluate(() => document.activeElement?.textContent), "Cancel");
      await page.page.keyboard.press("Enter");
      assert.deepEqual(await page.callsOf("empty_trash"), []);
      await page.page.keyboard.press("Tab");
      assert.equal(await page.page.evaluate(() => document.activeElement?.textContent), "Empty Trash");
      await page.page.keyboard.press("Tab");
      assert.equal(await page.page.evaluate(() => document.activeElement?.textContent), "Cancel", "Tab stays inside the dialog");
      await dialog.getByRole("button", { name: "Empty Trash" }).click();
      await dialog.getByText("Couldn't complete this action").waitFor();
      assert.equal((await page.callsOf("empty_trash")).length, 1);
      await page.page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    });
  });

  test("the dialog keeps the focus while Empty Trash runs, so Escape closes it after a failure", async () => {
    const trashed = items().map((item) => ({ ...item, trashedAt: 1 }));
    // The deletion is held, so the running state lasts however slow the machine is.
    await withLibrary({ ...answeringAfter(200, core({ list_assets: { value: trashed } })), empty_trash: { held: true } }, async (page) => {
      await page.page.getByRole("button", { name: "Trash", exact: true }).click();
      await card(page, buildLog).waitFor();
      await page.page.getByRole("button", { name: "Empty Trash" }).click();
      const dialog = page.page.getByRole("alertdialog", { name: "Empty Trash?" });
      await dialog.getByRole("button", { name: "Empty Trash" }).click();
      await dialog.getByRole("button", { name: "Deleting…" }).waitFor();
      // Let the engine settle the focus of the disabled button before looking.
      await page.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const focusInDialog = () => page.page.evaluate(() => !!document.activeElement?.closest("[role=alertdialog]"));
      assert.equal(await focusInDialog(), true, "focus stays in the dialog while it runs");
      await page.page.keyboard.press("Escape");
      assert.equal(await dialog.count(), 1, "Escape does not close it while it runs");
      await page.page.keyboard.press("Tab");
      assert.equal(await focusInDialog(), true, "Tab stays in the dialog while it runs");
      await page.release("empty_trash", { error: "disk" });
      await dialog.getByText("Couldn't complete this action").waitFor();
      assert.equal(await focusInDialog(), true);
      await page.page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    });
  });

  test("a marquee selects the cards it touches, and one moved 4 px selects nothing", async () => {
    await withLibrary(core(), async (page) => {
      await card(page, buildLog).waitFor();
      const grid = await page.page.locator(".library-grid-scroll").boundingBox();
      const first = await card(page, buildLog).boundingBox();
      const second = await card(page, readable).boundingBox();
      assert.ok(grid && first && second);
      // Start in the empty space right of the last card of the first day.
      const start = { x: grid.x + grid.width - 30, y: first.y + 20 };
      await page.page.mouse.move(start.x, start.y);
      await page.page.mouse.down();
      await page.page.mouse.move(start.x - 4, start.y);
      await page.page.mouse.up();
      assert.equal(await page.page.getByRole("toolbar").count(), 0);
      await page.page.mouse.move(start.x, start.y);
      await page.page.mouse.down();
      await page.page.mouse.move(second.x + second.width - 2, start.y + 10, { steps: 4 });
      await page.page.mouse.up();
      await page.page.getByRole("toolbar", { name: "Selected 1" }).waitFor();
      assert.equal(await card(page, readable).getAttribute("class"), "library-card is-selected");
    });
  });

  test("dragging an unselected card onto a tag chip tags that card alone", async () => {
    await withLibrary(core({ edit_asset_tags: { value: [{ id: demo, tags: ["Home"] }] } }), async (page) => {
      await card(page, demo).waitFor();
      const from = await card(page, demo).locator(".library-card__meta").boundingBox();
      const chip = await page.page.locator(".library-rail__chip", { hasText: "Home" }).boundingBox();
      assert.ok(from && chip);
      await page.page.mouse.move(from.x + 5, from.y + 5);
      await page.page.mouse.down();
      await page.page.mouse.move(from.x + 20, from.y - 20, { steps: 3 });
      await page.page.mouse.move(chip.x + chip.width / 2, chip.y + chip.height / 2, { steps: 5 });
      assert.equal(await page.page.locator(".library-rail__chip.is-drop-target").innerText(), "Home");
      await page.page.mouse.up();
      await page.page.getByText("Saved").waitFor();
      assert.deepEqual(await page.callsOf("edit_asset_tags"), [{ ids: [demo], tag: "Home", action: "addExisting", showingTrash: false }]);
      // The click that ended the drag opened nothing.
      assert.deepEqual(await page.callsOf("open_asset"), []);
    });
  });

  test("an export lists the files that failed and selects their captures", async () => {
    await withLibrary(core({ export_selected_assets: { value: { exported: 2, failed: ["Recording 2025-12-31 09.00.00.mp4"] } } }), async (page) => {
      await card(page, buildLog).waitFor();
      await page.page.getByRole("button", { name: "Select captures" }).click();
      await page.page.getByRole("button", { name: "Select All" }).click();
      await page.page.getByRole("button", { name: "Export Selected" }).click();
      await page.page.getByText("Exported 2 files").waitFor();
      const banner = page.page.getByRole("alert").filter({ hasText: "Some selected files could not be exported." });
      await banner.getByText("Recording 2025-12-31 09.00.00.mp4").waitFor();
      await page.page.getByRole("toolbar", { name: "Selected 1" }).waitFor();
      assert.equal(await card(page, demo).getAttribute("class"), "library-card is-selected");
      assert.deepEqual(await page.callsOf("export_selected_assets"), [{ ids: [buildLog, readable, demo, loop] }]);
    });
  });
});
