import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { answeringAfter, usePageHarness, waitForFocus, type FakeCorePage } from "../support/page";
import { buildLog, card, core, items, libraryOpener, readable } from "../support/library";
import type { AssetDto } from "../../src/ipc";

const harness = usePageHarness();
const withLibrary = libraryOpener(harness);

const [base] = items();
const record = (n: number, fields: Partial<AssetDto>): AssetDto => ({
  ...base,
  id: `3d2b6a10-0000-4000-8000-00000000000${n}`,
  createdAt: base.createdAt - n * 60_000,
  ocrText: `text ${n}`,
  ocrOriginalText: null,
  ocrRevision: null,
  ...fields,
});
// A corrected record (its recognised text kept), a fresh one, and one recognised again once.
const corrected = record(1, { ocrText: "Invoice 42 (fixed)", ocrOriginalText: "Invoice 4Z", ocrRevision: "aaaaaaaa-0000-4000-8000-000000000001" });
const fresh = record(2, { ocrText: "Meeting notes" });
const third = record(3, { ocrText: "Quarterly report", ocrRevision: "aaaaaaaa-0000-4000-8000-000000000003" });
const ALL = [corrected, fresh, third];

const PREPARED = { requestId: "0b7d1c7e-5d1f-4b1a-9d7e-000000000001", engine: { kind: "local" }, imageWidth: 640, imageHeight: 480, byteLength: 500 };

async function openTextHistory(page: FakeCorePage) {
  await page.page.getByRole("button", { name: "Text History" }).click();
  await page.page.locator(".records-section__row").first().waitFor();
}
const rows = (page: FakeCorePage) => page.page.locator(".records-section__row");
const detail = (page: FakeCorePage) => page.page.locator(".records-section__detail");
const shownText = (page: FakeCorePage) => detail(page).getByRole("region", { name: "Recognized Text" }).innerText();

describe("Text History", () => {
  test("searches after a pause, copies, corrects and restores through a slow core", async () => {
    const afterEdit = { ...corrected, ocrText: "Invoice 42 (checked)", ocrRevision: "aaaaaaaa-0000-4000-8000-00000000000e" };
    const afterRestore = { ...corrected, ocrText: "Invoice 4Z", ocrOriginalText: null, ocrRevision: "aaaaaaaa-0000-4000-8000-00000000000f" };
    const answers = answeringAfter(
      200,
      core({
        list_ocr_records: {
          cases: [
            { args: { query: "" }, answer: { value: ALL } },
            { args: { query: "meet" }, answer: { value: [fresh] } },
          ],
          otherwise: { value: [] },
        },
        copy_history_text: { value: null },
        update_ocr_history_text: {
          cases: [{ args: { replacement: null }, answer: { value: afterRestore } }],
          otherwise: { value: afterEdit },
        },
      }),
    );
    await withLibrary(answers, async (page) => {
      await page.page.getByRole("button", { name: "Text History" }).click();
      await rows(page).first().waitFor();
      assert.equal(await rows(page).count(), 3);
      assert.equal(await rows(page).first().getAttribute("aria-current"), "true", "the newest is chosen");
      assert.equal(await shownText(page), "Invoice 42 (fixed)");

      // Typing asks once, for the whole word, even when the page stalls past the pause after "me" with
      // the next key already in: the late timer must not search for text no longer in the field.
      // A word with no match says so.
      const field = page.page.getByRole("searchbox", { name: "Search recognized text" });
      await field.evaluate(async (input: HTMLInputElement) => {
        const type = (text: string) => {
          input.value = text;
          input.dispatchEvent(new Event("input", { bubbles: true }));
        };
        type("m");
        await new Promise((done) => setTimeout(done, 20));
        type("me");
        await new Promise((done) => setTimeout(done, 120));
        const until = performance.now() + 200;
        while (performance.now() < until);
        type("mee");
        await new Promise((done) => setTimeout(done, 20));
        type("meet");
      });
      await page.page.waitForFunction(() => document.querySelectorAll(".records-section__row").length === 1);
      assert.deepEqual((await page.callsOf("list_ocr_records")).map((a) => (a as { query: string }).query), ["", "meet"]);
      // "No matching text" is said once the word was searched, never for the records of the search before.
      await page.page.evaluate(() => {
        const seen = window as unknown as { noMatchAt?: number };
        const observer = new MutationObserver(() => {
          if (seen.noMatchAt === undefined && document.body.textContent?.includes("No matching text")) {
            seen.noMatchAt = performance.now();
            observer.disconnect();
          }
        });
        observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      await field.fill("zebra");
      await page.page.getByRole("heading", { name: "No matching text" }).waitFor();
      const search = (await page.calls()).find((call) => call.command === "list_ocr_records" && (call.args as { query: string }).query === "zebra");
      const noMatchAt = await page.page.evaluate(() => (window as unknown as { noMatchAt?: number }).noMatchAt);
      assert.ok(search && noMatchAt !== undefined && noMatchAt > search.at, "no verdict before the search");
      await page.page.getByText("Try another word or clear the search.").waitFor();
      await field.fill("");
      await rows(page).nth(2).waitFor();
      // Ctrl+F comes back to the search field from anywhere in the section.
      await rows(page).first().focus();
      await page.page.keyboard.press("Control+f");
      assert.equal(await field.evaluate((el) => el === document.activeElement), true);

      // Copy: the button says so, and a new record starts over.
      await detail(page).getByRole("button", { name: "Copy Text" }).click();
      await detail(page).getByRole("button", { name: "Text Copied" }).waitFor();
      assert.deepEqual(await page.callsOf("copy_history_text"), [{ text: "Invoice 42 (fixed)" }]);

      // Correct: a blank draft cannot be saved; the navigation is locked while editing.
      await detail(page).getByRole("button", { name: "Edit Text" }).click();
      const editor = page.page.getByRole("textbox", { name: "Edit recognized text" });
      await waitForFocus(editor);
      assert.equal(await editor.evaluate((el) => el === document.activeElement), true);
      assert.equal(await page.page.getByRole("button", { name: "Library", exact: true }).isDisabled(), true);
      assert.equal(await rows(page).first().isDisabled(), true);
      await editor.fill("  \n ");
      assert.equal(await detail(page).getByRole("button", { name: "Save" }).isDisabled(), true);
      await editor.fill("Invoice 42 (checked)");
      await detail(page).getByRole("button", { name: "Save" }).click();
      await page.page.waitForFunction(() => document.querySelector('[role="region"][aria-label="Recognized Text"]')?.textContent === "Invoice 42 (checked)");
      assert.deepEqual((await page.callsOf("update_ocr_history_text"))[0], {
        id: corrected.id,
        expectedText: "Invoice 42 (fixed)",
        replacement: "Invoice 42 (checked)",
        expectedRevision: corrected.ocrRevision,
      });
      assert.equal(await page.page.getByRole("button", { name: "Library", exact: true }).isDisabled(), false);

      // Restore the recognised text from the menu, with the revision the edit brought.
      await detail(page).getByRole("button", { name: "More Actions" }).click();
      await page.page.getByRole("menuitem", { name: "Restore Original Text" }).click();
      await page.page.waitForFunction(() => document.querySelector('[role="region"][aria-label="Recognized Text"]')?.textContent === "Invoice 4Z");
      assert.deepEqual((await page.callsOf("update_ocr_history_text"))[1], {
        id: corrected.id,
        expectedText: "Invoice 42 (checked)",
        replacement: null,
        expectedRevision: afterEdit.ocrRevision,
      });
      // Never corrected now: no menu to restore from.
      assert.equal(await detail(page).getByRole("button", { name: "More Actions" }).count(), 0);
    });
  });

  test("a refused save keeps the edit; Escape in the editor ends it", async () => {
    await withLibrary(
      answeringAfter(200, core({ list_ocr_records: { value: ALL }, update_ocr_history_text: { error: "the OCR text changed since it was opened" } })),
      async (page) => {
        await openTextHistory(page);
        await detail(page).getByRole("button", { name: "Edit Text" }).click();
        const editor = page.page.getByRole("textbox", { name: "Edit recognized text" });
        await editor.fill("mine");
        await detail(page).getByRole("button", { name: "Save" }).click();
        await detail(page).getByText("Couldn't save the text. Reload Text History and try again.").waitFor();
        assert.equal(await editor.inputValue(), "mine");
        await editor.press("Escape");
        await editor.waitFor({ state: "detached" });
        assert.equal(await shownText(page), "Invoice 42 (fixed)");
      },
    );
  });

  test("recognises again: at once for a plain record, after consent for a corrected or remote one", async () => {
    const renewed = { ...fresh, ocrText: "Meeting notes, page 2", ocrRevision: "bbbbbbbb-0000-4000-8000-000000000002" };
    const remote = {
      ...PREPARED,
      requestId: "0b7d1c7e-5d1f-4b1a-9d7e-000000000003",
      engine: { kind: "profile", profileId: "p1" },
      profile: { id: "p1", revision: 4, name: "Studio", provider: "openAi", origin: "https://ocr.example.net", model: "vision-1", hasApiKey: true },
    };
    const answers = answeringAfter(
      200,
      core({
        list_ocr_records: { value: ALL },
        prepare_ocr_history_request: {
          cases: [
            { args: { id: fresh.id }, answer: { value: PREPARED } },
            { args: { id: third.id }, answer: { value: remote } },
          ],
          otherwise: { value: { ...PREPARED, requestId: "0b7d1c7e-5d1f-4b1a-9d7e-000000000002" } },
        },
        recognize_ocr_history_request: {
          cases: [
            { args: { requestId: PREPARED.requestId }, answer: { held: true } },
            { args: { requestId: remote.requestId }, answer: { value: null } },
          ],
          otherwise: { error: "The OCR engine changed. Try again." },
        },
        cancel_ocr_history_request: { value: null },
      }),
    );
    await withLibrary(answers, async (page) => {
      await openTextHistory(page);

      // A plain record runs at once, locally, and shows the new text (the core lists it from now on).
      await rows(page).nth(1).click();
      await page.answer("list_ocr_records", { after: 200, answer: { value: [corrected, renewed, third] } });
      await detail(page).getByRole("button", { name: "Recognize Again" }).click();
      await detail(page).getByText("Recognizing Text…").waitFor();
      await page.page.waitForFunction(() => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("recognize_ocr_history_request") === 1);
      assert.equal(await page.page.getByRole("button", { name: "Library", exact: true }).isDisabled(), true);
      await page.release("recognize_ocr_history_request", { value: renewed });
      await page.page.locator(".library-notice").filter({ hasText: "New text saved." }).waitFor();
      assert.equal(await shownText(page), "Meeting notes, page 2");
      assert.deepEqual(await page.callsOf("prepare_ocr_history_request"), [{ id: fresh.id, expectedRevision: null }]);
      assert.deepEqual(await page.callsOf("recognize_ocr_history_request"), [{ requestId: PREPARED.requestId, sendRemote: false, replaceCorrection: false }]);

      // A correction asks first; Cancel drops the prepared request and gives the focus back.
      await rows(page).first().click();
      await detail(page).getByRole("button", { name: "Recognize Again" }).click();
      const dialog = page.page.getByRole("dialog", { name: "Replace corrected text?" });
      await dialog.waitFor();
      await dialog.getByText("If new text is found, it will replace your corrected text.").waitFor();
      await waitForFocus(dialog.getByRole("button", { name: "Cancel" }));
      assert.equal(await dialog.getByRole("button", { name: "Cancel" }).evaluate((el) => el === document.activeElement), true);
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await page.page.waitForFunction(() => document.activeElement?.textContent === "Recognize Again");
      assert.deepEqual(await page.callsOf("cancel_ocr_history_request"), [{ requestId: "0b7d1c7e-5d1f-4b1a-9d7e-000000000002" }]);
      assert.equal((await page.callsOf("recognize_ocr_history_request")).length, 1);
      // Confirmed, it may replace the correction; the core's sentence is shown as it is.
      await detail(page).getByRole("button", { name: "Recognize Again" }).click();
      await dialog.getByRole("button", { name: "Recognize Again" }).click();
      await detail(page).getByRole("alert").filter({ hasText: "The OCR engine changed. Try again." }).waitFor();
      assert.deepEqual((await page.callsOf("recognize_ocr_history_request")).at(-1), {
        requestId: "0b7d1c7e-5d1f-4b1a-9d7e-000000000002",
        sendRemote: false,
        replaceCorrection: true,
      });

      // A remote engine names where the image goes; nothing found keeps the text.
      await rows(page).nth(2).click();
      await detail(page).getByRole("button", { name: "Recognize Again" }).click();
      const send = page.page.getByRole("dialog", { name: "Send image for remote OCR?" });
      await send.getByText("Vexo will send this record's source image.").waitFor();
      assert.deepEqual(await send.locator("dd").allInnerTexts(), ["Studio", "https://ocr.example.net", "vision-1", "640 × 480 px · 1 KB"]);
      await send.getByRole("button", { name: "Send to Studio" }).click();
      await detail(page).getByRole("status").filter({ hasText: "No text found. The saved text was kept." }).waitFor();
      assert.deepEqual((await page.callsOf("recognize_ocr_history_request")).at(-1), { requestId: remote.requestId, sendRemote: true, replaceCorrection: false });
      assert.equal(await shownText(page), "Quarterly report");
    });
  });

  test("an answer for a record changed meanwhile does not replace it, and the list still reloads", async () => {
    const elsewhere = { ...fresh, ocrText: "edited elsewhere", ocrRevision: "cccccccc-0000-4000-8000-000000000009" };
    const answers = answeringAfter(200, core({
      list_ocr_records: { value: ALL },
      prepare_ocr_history_request: { value: PREPARED },
      recognize_ocr_history_request: { held: true },
    }));
    await withLibrary(answers, async (page) => {
      await openTextHistory(page);
      await rows(page).nth(1).click();
      await detail(page).getByRole("button", { name: "Recognize Again" }).click();
      await page.page.waitForFunction(() => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("recognize_ocr_history_request") === 1);
      // Another window corrected it meanwhile.
      await page.answer("list_ocr_records", { after: 200, answer: { value: [corrected, elsewhere, third] } });
      await page.dispatch("library-changed", null);
      await page.page.waitForFunction(() => document.querySelector('[role="region"][aria-label="Recognized Text"]')?.textContent === "edited elsewhere");
      await page.answer("list_ocr_records", { held: true });
      await page.release("recognize_ocr_history_request", { value: { ...fresh, ocrText: "late answer", ocrRevision: "cccccccc-0000-4000-8000-00000000000a" } });
      await page.page.waitForFunction(() => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("list_ocr_records") === 1);
      assert.equal(await shownText(page), "edited elsewhere");
    });
  });

  test("trashes one record, or several chosen with Ctrl+A", async () => {
    const answers = answeringAfter(200, core({
      list_ocr_records: { value: ALL },
      move_to_trash: { cases: [{ args: { id: fresh.id } , answer: { error: "library storage is unavailable" } }], otherwise: { value: null } },
      batch_move_to_trash: { value: null },
    }));
    await withLibrary(answers, async (page) => {
      await openTextHistory(page);
      await rows(page).nth(1).click();
      await detail(page).getByRole("button", { name: "Move to Trash" }).click();
      await detail(page).getByText("Couldn't move this text to Trash.").waitFor();
      // Choosing another record clears the failure; trashing it removes it and tells the window.
      await page.answer("list_ocr_records", { after: 200, answer: { value: [corrected, fresh] } });
      await rows(page).nth(2).click();
      assert.equal(await detail(page).getByText("Couldn't move this text to Trash.").count(), 0);
      await detail(page).getByRole("button", { name: "Move to Trash" }).click();
      await page.page.locator(".library-notice").filter({ hasText: "Moved to Trash" }).waitFor();
      await page.page.waitForFunction(() => document.querySelectorAll(".records-section__row").length === 2);
      assert.deepEqual(await page.callsOf("move_to_trash"), [{ id: fresh.id }, { id: third.id }]);

      // Several at once.
      const toggle = page.page.getByRole("button", { name: "Select records" });
      await toggle.click();
      const boxes = page.page.getByRole("checkbox", { name: "Select record" });
      assert.equal(await boxes.count(), 2);
      await page.page.getByRole("status").filter({ hasText: "Selected 0" }).waitFor();
      assert.equal(await page.page.getByRole("button", { name: "Move to Trash (0)" }).isDisabled(), true);
      assert.equal(await detail(page).getByRole("button", { name: "Edit Text" }).isDisabled(), true);
      await boxes.first().check();
      await page.page.getByRole("status").filter({ hasText: "Selected 1" }).waitFor();
      await page.page.keyboard.press("Control+a");
      await page.page.getByRole("button", { name: "Deselect All" }).waitFor();
      await page.answer("list_ocr_records", { after: 200, answer: { value: [] } });
      await page.page.getByRole("button", { name: "Move to Trash (2)" }).click();
      await page.page.getByRole("status").filter({ hasText: "Moved to Trash" }).first().waitFor();
      assert.deepEqual(await page.callsOf("batch_move_to_trash"), [{ ids: [corrected.id, fresh.id] }]);
      await page.page.getByRole("heading", { name: "Your text, ready to revisit" }).waitFor();
      assert.equal(await page.page.getByRole("button", { name: "Select records" }).isDisabled(), true);
    });
  });

  test("Escape leaves the record selection; a failed batch says so", async () => {
    await withLibrary(answeringAfter(200, core({ list_ocr_records: { value: ALL }, batch_move_to_trash: { error: "library storage is unavailable" } })), async (page) => {
      await openTextHistory(page);
      await page.page.getByRole("button", { name: "Select records" }).click();
      await page.page.getByRole("checkbox", { name: "Select record" }).nth(2).check();
      // Escape is pressed in the very frame the failure shows: the selection is no longer busy then.
      await page.page.evaluate(() => {
        const observer = new MutationObserver(() => {
          const alert = document.querySelector("[role=alert]");
          if (!alert) return;
          observer.disconnect();
          (window as unknown as { __failure?: string }).__failure = alert.textContent ?? "";
          document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
        });
        observer.observe(document.body, { childList: true, subtree: true });
      });
      await page.page.getByRole("button", { name: "Move to Trash (1)" }).click();
      await page.page.getByRole("button", { name: "Select records" }).waitFor({ timeout: 5000 });
      assert.equal(await page.page.evaluate(() => (window as unknown as { __failure?: string }).__failure), "Couldn't move these records to Trash. Try again.");
      assert.equal(await page.page.getByRole("checkbox").count(), 0);
    });
  });

  test("loading, then a failed load offers Retry", async () => {
    await withLibrary(answeringAfter(200, core({ list_ocr_records: { held: true } })), async (page) => {
      await page.page.getByRole("button", { name: "Text History" }).click();
      await page.page.getByRole("heading", { name: "Loading…" }).waitFor();
      await page.page.waitForFunction(() => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("list_ocr_records") === 1);
      await page.release("list_ocr_records", { error: "library storage is unavailable" });
      await detail(page).getByRole("alert").filter({ hasText: "Couldn't load Text History." }).waitFor();
      await page.answer("list_ocr_records", { after: 200, answer: { value: [] } });
      await detail(page).getByRole("button", { name: "Retry" }).click();
      await page.page.getByRole("heading", { name: "Your text, ready to revisit" }).waitFor();
      await page.page.getByText("Recognize text from your screen or a saved screenshot. It will appear here.").waitFor();
    });
  });
});

describe("text dialog", () => {
  test("recognises a picture without text, retries after a failure, and closes on Escape", async () => {
    const saved = { ...base, id: "3d2b6a10-0000-4000-8000-0000000000aa", ocrText: "Build passed" };
    const answers = answeringAfter(200, core({ recognize_asset_local: { held: true } }));
    await withLibrary(answers, async (page) => {
      await card(page, buildLog).waitFor();
      await card(page, buildLog).click({ button: "right" });
      await page.page.getByRole("menuitem", { name: "Recognize Text Locally" }).click();
      const dialog = page.page.getByRole("dialog", { name: "Local OCR" });
      await dialog.getByText("Recognizing Text…").waitFor();
      await dialog.getByText("You can close this window. Successful results are saved to Text History.").waitFor();
      await page.page.waitForFunction(() => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending("recognize_asset_local") === 1);
      await page.release("recognize_asset_local", { error: "Another image is being recognized. Try again shortly." });
      await dialog.getByRole("alert").filter({ hasText: "Another image is being recognized. Try again shortly." }).waitFor();
      await page.answer("recognize_asset_local", { after: 200, answer: { value: { text: "Build passed", saved: true, asset: saved } } });
      await dialog.getByRole("button", { name: "Retry" }).click();
      const done = page.page.getByRole("dialog", { name: "Recognized Text" });
      await done.getByText("Saved to Text History").waitFor();
      assert.equal(await done.getByRole("region", { name: "Recognized Text" }).innerText(), "Build passed");
      assert.deepEqual(await page.callsOf("recognize_asset_local"), [{ id: buildLog }, { id: buildLog }]);
      // The saved record's picture; the test browser cannot read the application scheme, so it fails
      // (or is made to, if the browser has not given up on it yet) and says so in its place.
      await done.getByText("View Source Image").click();
      const src = await done.evaluate((dialog) => {
        const img = dialog.querySelector('img[alt="OCR Source Image"]');
        img?.dispatchEvent(new Event("error"));
        return img?.getAttribute("src") ?? null;
      });
      if (src !== null) assert.match(src, /media%2F3d2b6a10-0000-4000-8000-0000000000aa$/);
      await done.getByText("Can't read this file").waitFor();
      await page.page.keyboard.press("Escape");
      await done.waitFor({ state: "detached" });
      // Escape went to the dialog only: the library's own selection is untouched.
      assert.equal(await page.page.getByRole("dialog").count(), 0);
    });
  });

  test("an unsaved result warns, a blank one finds nothing, a known text shows at once", async () => {
    const answers = answeringAfter(200, core({
      recognize_asset_local: { value: { text: "draft only", saved: false, asset: null } },
    }));
    await withLibrary(answers, async (page) => {
      await card(page, buildLog).waitFor();
      await card(page, buildLog).click({ button: "right" });
      await page.page.getByRole("menuitem", { name: "Recognize Text Locally" }).click();
      const dialog = page.page.getByRole("dialog", { name: "Recognized Text" });
      await dialog.getByText("History wasn't saved. Copy the text before closing.").waitFor();
      assert.equal(await dialog.getByText("Saved to Text History").count(), 0);
      await dialog.getByRole("button", { name: "Close" }).first().click();
      await page.answer("recognize_asset_local", { after: 200, answer: { value: { text: "  \n", saved: false, asset: null } } });
      await card(page, buildLog).click({ button: "right" });
      await page.page.getByRole("menuitem", { name: "Recognize Text Locally" }).click();
      const blank = page.page.getByRole("dialog", { name: "Local OCR" });
      await blank.getByText("No Text Found").waitFor();
      assert.equal(await blank.getByRole("button", { name: "Copy Text" }).count(), 0);
      await page.page.keyboard.press("Escape");
      await blank.waitFor({ state: "detached" });
      await card(page, readable).click({ button: "right" });
      await page.page.getByRole("menuitem", { name: "Read Text" }).click();
      const known = page.page.getByRole("dialog", { name: "Recognized Text" });
      assert.equal(await known.getByRole("region", { name: "Recognized Text" }).innerText(), "hello world");
      await known.getByText("Saved to Text History").waitFor();
      assert.equal((await page.callsOf("recognize_asset_local")).length, 2);
    });
  });
});
