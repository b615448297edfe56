import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { answeringAfter, usePageHarness, type FakeAnswer, type FakeCorePage } from "../support/page";
import { core, items, libraryOpener } from "../support/library";

const harness = usePageHarness();
const withLibrary = libraryOpener(harness);

const [base] = items();
const link = { ...base, id: "7a0c53d4-6f0e-4d3a-9a57-1f3c3b7b1a01", qrText: "https://Example.com/a", isFavorite: true };
const script = { ...base, id: "7a0c53d4-6f0e-4d3a-9a57-1f3c3b7b1a02", qrText: "JavaScript:alert(1)", isFavorite: true };
const spoofed = { ...base, id: "7a0c53d4-6f0e-4d3a-9a57-1f3c3b7b1a03", qrText: "http://127.0.0.1/login", isFavorite: true };

const waitForPending = (page: FakeCorePage, command: string) =>
  page.page.waitForFunction((c) => (window as never as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending(c) === 1, command);

describe("QR Favorites", () => {
  test("lists, searches and acts on saved codes through a slow core", async () => {
    const list: FakeAnswer = { cases: [{ args: { query: "nothing" }, answer: { value: [] } }], otherwise: { value: [link, script, spoofed] } };
    const action: FakeAnswer = {
      cases: [{ args: { id: script.id, action: "copy" }, answer: { error: "Couldn't copy text." } }],
      otherwise: { value: null },
    };
    // The first list and the first action are held until their in-between states have been seen:
    // a loaded machine can miss 200 ms.
    const answers: Record<string, FakeAnswer> = { ...answeringAfter(200, core()), list_qr_favorites: { held: true }, qr_favorite_action: { held: true } };
    await withLibrary(answers, async (page) => {
      await page.page.getByRole("button", { name: "QR Favorites" }).click();
      await page.page.getByText("Loading…").waitFor();
      await page.answer("list_qr_favorites", { after: 200, answer: list });
      await waitForPending(page, "list_qr_favorites");
      await page.release("list_qr_favorites", { value: [link, script, spoofed] });
      const rows = page.page.locator(".qr-favorites__row");
      await rows.first().waitFor();
      assert.equal(await rows.count(), 3);
      const card = page.page.locator(".qr-card");
      assert.equal(await card.locator(".qr-card__caption").innerText(), "Link");
      assert.equal(await card.locator(".qr-card__destination").innerText(), "Destination: example.com");
      assert.equal(await card.locator('[role="note"]').count(), 0);

      await card.getByRole("button", { name: "Open Link" }).click();
      await waitForPending(page, "qr_favorite_action");
      assert.equal(await card.getByRole("button", { name: "Copy Text" }).isDisabled(), true);
      await page.answer("qr_favorite_action", { after: 200, answer: action });
      await page.release("qr_favorite_action", { value: null });
      await card.getByText("Link opened").waitFor();
      assert.deepEqual((await page.callsOf("qr_favorite_action")).at(-1), { id: link.id, action: "open" });

      // A script link: a warning, the note, and no way to open it; a failure shows the core's text.
      await rows.nth(1).click();
      assert.equal(await card.locator(".qr-card__caption").innerText(), "Text");
      await card.getByText("Review this content carefully. This link may be unsafe.").waitFor();
      await card.getByText("Only explicit HTTP or HTTPS links without credentials can be opened.").waitFor();
      assert.equal(await card.getByRole("button", { name: "Open Link" }).count(), 0);
      await card.getByRole("button", { name: "Copy Text" }).click();
      await card.getByText("Couldn't copy text.").waitFor();

      // A numeric host is openable but warned about.
      await rows.nth(2).click();
      await card.getByText("Review this content carefully. This link may be unsafe.").waitFor();
      await card.getByRole("button", { name: "More Actions" }).click();
      await card.getByRole("menuitem", { name: "Move to Trash" }).click();
      await card.getByText("Moved to Trash").waitFor();
      assert.deepEqual((await page.callsOf("qr_favorite_action")).at(-1), { id: spoofed.id, action: "remove" });

      await page.page.getByRole("searchbox", { name: "Search QR Favorites" }).fill("nothing");
      await page.page.getByText("No QR favorites match this search.").waitFor();
      assert.equal(await rows.count(), 0);
    });
  });

  test("several favourites go to the trash at once; a new search ends the selection", async () => {
    const answers = answeringAfter(200, core({ list_qr_favorites: { value: [link, script, spoofed] }, batch_move_to_trash: { value: null } }));
    await withLibrary(answers, async (page) => {
      await page.page.getByRole("button", { name: "QR Favorites" }).click();
      await page.page.locator(".qr-favorites__row").nth(2).waitFor();
      await page.page.getByRole("button", { name: "Select records" }).click();
      assert.equal(await page.page.locator(".qr-card").getByRole("button", { name: "Copy Text" }).isDisabled(), true);
      await page.page.getByRole("checkbox", { name: "Select record" }).nth(1).check();
      await page.page.getByRole("checkbox", { name: "Select record" }).nth(2).check();
      await page.answer("list_qr_favorites", { after: 200, answer: { value: [link] } });
      await page.page.getByRole("button", { name: "Move to Trash (2)" }).click();
      await page.page.getByRole("status").filter({ hasText: "Moved to Trash" }).first().waitFor();
      assert.deepEqual(await page.callsOf("batch_move_to_trash"), [{ ids: [script.id, spoofed.id] }]);
      await page.page.waitForFunction(() => document.querySelectorAll(".qr-favorites__row").length === 1);

      await page.page.getByRole("button", { name: "Select records" }).click();
      await page.page.getByRole("checkbox", { name: "Select record" }).first().waitFor();
      await page.page.getByRole("searchbox", { name: "Search QR Favorites" }).fill("exa");
      await page.page.getByRole("button", { name: "Select records" }).waitFor();
      assert.equal(await page.page.getByRole("checkbox").count(), 0);
    });
  });

  test("a failed load says so and an empty library invites saving", async () => {
    await withLibrary(answeringAfter(200, core({ list_qr_favorites: { error: "library storage is unavailable" } })), async (page) => {
      await page.page.getByRole("button", { name: "QR Favorites" }).click();
      await page.page.getByRole("alert").filter({ hasText: "Could not load QR Favorites." }).waitFor();
    });
    await withLibrary(core({ list_qr_favorites: { value: [] } }), async (page) => {
      await page.page.getByRole("button", { name: "QR Favorites" }).click();
      await page.page.getByText("Save a QR code to find and reuse it here.").waitFor();
    });
  });
});
