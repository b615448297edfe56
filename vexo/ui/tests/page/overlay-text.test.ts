import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { usePageHarness, waitForFocus, type FakeAnswer, type FakeCorePage } from "../support/page";
import { core, drag, INFO, overlayOpener, started, state } from "../support/overlay";

const harness = usePageHarness();
const withOverlay = overlayOpener(harness);

const REQUEST = "6f1d2c3b-4a59-4e68-8f7a-000000000001";
const LOCAL = { requestId: REQUEST, engine: { kind: "local" }, imageWidth: 400, imageHeight: 300, byteLength: 500 };
const PROFILE = { id: "p1", revision: 7, name: "Studio", provider: "openAi", origin: "https://ocr.example.net", model: "vision-1", hasApiKey: true };
const REMOTE = { ...LOCAL, engine: { kind: "profile", profileId: "p1" }, profile: PROFILE };
const OCR_INFO = { ...INFO, initialMode: "ocr" };

// The core answers every recognition command 200 ms later.
const slow = (answer: FakeAnswer): FakeAnswer => ({ after: 200, answer });
function ocrCore(extra: Record<string, FakeAnswer> = {}) {
  return core({
    prepare_ocr_request: slow({ value: LOCAL }),
    recognize_prepared_ocr_local: slow({ value: { text: "Hello\nworld", saved: true, asset: null } }),
    cancel_prepared_ocr: { value: null },
    copy_text: slow({ value: null }),
    ...extra,
  });
}

// The core takes its time before the test lets an answer through.
const pause = () => new Promise((done) => setTimeout(done, 200));
const waitHeld = (overlay: FakeCorePage, command: string) =>
  overlay.page.waitForFunction((c) => (window as unknown as { __fakeCore: { pending(c: string): number } }).__fakeCore.pending(c) === 1, command);
const waitState = (overlay: FakeCorePage, value: string) =>
  overlay.page.waitForFunction((v) => document.querySelector(".vexo-overlay")?.getAttribute("data-state") === v, value);
const hint = (overlay: FakeCorePage) => overlay.page.locator(".vexo-overlay__hint").innerText();
const result = (overlay: FakeCorePage) => overlay.page.locator(".vexo-ocr-result");
const consent = (overlay: FakeCorePage) => overlay.page.getByRole("dialog", { name: "Send image for remote OCR?" });

describe("overlay text recognition", () => {
  test("a drag in OCR mode prepares and recognises the selection; Copy Text once; Select Another Region starts over", async () => {
    await withOverlay(ocrCore({ prepare_ocr_request: { held: true }, recognize_prepared_ocr_local: { held: true } }), async (overlay) => {
      await started(overlay, OCR_INFO);
      await drag(overlay, [100, 100], [300, 250]);
      await waitState(overlay, "ocr-preparing");
      assert.equal(await hint(overlay), "Preparing Text…");
      assert.equal(await overlay.page.locator(".vexo-overlay__handle").count(), 0, "no handles once recognition began");
      await waitHeld(overlay, "prepare_ocr_request");
      await pause();
      await overlay.release("prepare_ocr_request", { value: LOCAL });
      await waitState(overlay, "ocr-recognizing");
      assert.equal(await hint(overlay), "Recognizing Text…");
      await waitHeld(overlay, "recognize_prepared_ocr_local");
      await pause();
      await overlay.release("recognize_prepared_ocr_local", { value: { text: "Hello\nworld", saved: true, asset: null } });
      await waitState(overlay, "ocr-result");
      assert.deepEqual(await overlay.callsOf("prepare_ocr_request"), [{ selection: { x: 100, y: 100, width: 201, height: 151 } }]);
      assert.deepEqual(await overlay.callsOf("recognize_prepared_ocr_local"), [{ requestId: REQUEST }]);

      const panel = result(overlay);
      assert.equal(await panel.getByRole("heading").innerText(), "Recognized Text");
      assert.equal(await panel.getByRole("region", { name: "Recognized Text" }).innerText(), "Hello\nworld");
      await panel.getByText("Saved to Text History").waitFor();
      assert.equal(await overlay.page.locator(".vexo-mode-select").count(), 0);
      // The panel sits beside the selection, inside the screen.
      const box = (await panel.boundingBox())!;
      assert.ok(box.y >= 260 && box.y + box.height <= 592 && box.width === 384, JSON.stringify(box));

      const copy = panel.getByRole("button", { name: "Copy Text" });
      await copy.click();
      assert.equal(await copy.isDisabled(), true);
      await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "copy_text"));
      await new Promise((done) => setTimeout(done, 300));
      assert.equal(await copy.isDisabled(), true, "copied once for this result");
      assert.deepEqual(await overlay.callsOf("copy_text"), [{ text: "Hello\nworld" }]);

      await panel.getByRole("button", { name: "Select Another Region" }).click();
      assert.equal(await state(overlay), "selecting");
      assert.equal(await overlay.page.locator("[data-selection]").count(), 0);
      await drag(overlay, [500, 300], [700, 450]);
      await waitHeld(overlay, "prepare_ocr_request");
      await overlay.release("prepare_ocr_request", { value: LOCAL });
      await waitHeld(overlay, "recognize_prepared_ocr_local");
      await overlay.release("recognize_prepared_ocr_local", { value: { text: "again", saved: true, asset: null } });
      await waitState(overlay, "ocr-result");
      assert.equal((await overlay.callsOf("prepare_ocr_request")).length, 2);
      // Nothing abandoned: every request was recognised.
      assert.deepEqual(await overlay.callsOf("cancel_prepared_ocr"), []);
    });
  });

  test("Recognize Text while annotating recognises the selection at once; a mode switch drops the late answer", async () => {
    await withOverlay(ocrCore({ recognize_prepared_ocr_local: { held: true } }), async (overlay) => {
      await started(overlay);
      await drag(overlay, [100, 100], [400, 300]);
      await overlay.page.keyboard.press("r");
      await drag(overlay, [150, 150], [250, 220]);
      assert.equal(await state(overlay), "annotating");
      await overlay.page.getByRole("button", { name: "Recognize Text" }).click();
      await waitHeld(overlay, "recognize_prepared_ocr_local");
      assert.deepEqual(await overlay.callsOf("prepare_ocr_request"), [{ selection: { x: 100, y: 100, width: 301, height: 201 } }]);
      assert.equal(await overlay.page.locator(".vexo-annotation-toolbar, canvas[data-annotation-canvas]").count(), 0, "the marks are not kept");

      await overlay.page.locator(".vexo-mode-select").getByRole("button", { name: "Screenshot" }).click();
      assert.equal(await state(overlay), "selecting");
      assert.deepEqual(await overlay.callsOf("cancel_prepared_ocr"), [{ requestId: REQUEST }]);
      await overlay.release("recognize_prepared_ocr_local", { value: { text: "late", saved: true, asset: null } });
      await new Promise((done) => setTimeout(done, 200));
      assert.equal(await state(overlay), "selecting");
      assert.equal(await result(overlay).count(), 0);
    });
  });

  test("a request prepared after the user moved on is cancelled as soon as it arrives", async () => {
    await withOverlay(ocrCore({ prepare_ocr_request: { held: true } }), async (overlay) => {
      await started(overlay, OCR_INFO);
      await drag(overlay, [100, 100], [300, 250]);
      await waitHeld(overlay, "prepare_ocr_request");
      await overlay.page.locator(".vexo-mode-select").getByRole("button", { name: "Screenshot" }).click();
      assert.deepEqual(await overlay.callsOf("cancel_prepared_ocr"), [], "nothing prepared yet");
      await pause();
      await overlay.release("prepare_ocr_request", { value: LOCAL });
      await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "cancel_prepared_ocr"));
      assert.deepEqual(await overlay.callsOf("cancel_prepared_ocr"), [{ requestId: REQUEST }]);
      assert.deepEqual(await overlay.callsOf("recognize_prepared_ocr_local"), []);
      assert.equal(await state(overlay), "selecting");
    });
  });

  test("failures end in the result panel with their sentence; blank text finds nothing", async () => {
    const cases: Array<{ answers: Record<string, FakeAnswer>; title: string; message: string | null; log: string; cancels: number }> = [
      {
        answers: { prepare_ocr_request: slow({ error: "The OCR image exceeds the size limit." }) },
        title: "Text Recognition Failed",
        message: "The OCR image exceeds the size limit.",
        log: "prepare_ocr_request rejected: The OCR image exceeds the size limit.",
        cancels: 0,
      },
      {
        answers: { prepare_ocr_request: slow({ error: "The OCR selection is invalid." }) },
        title: "Text Recognition Failed",
        message: null,
        log: "prepare_ocr_request rejected: The OCR selection is invalid.",
        cancels: 0,
      },
      {
        answers: { recognize_prepared_ocr_local: slow({ error: "Local OCR failed." }) },
        title: "Text Recognition Failed",
        message: null,
        log: "recognize_prepared_ocr_local rejected: Local OCR failed.",
        cancels: 1,
      },
    ];
    for (const c of cases) {
      await withOverlay(ocrCore(c.answers), async (overlay) => {
        await started(overlay, OCR_INFO);
        await drag(overlay, [100, 100], [300, 250]);
        await waitState(overlay, "ocr-result");
        const panel = result(overlay);
        assert.equal(await panel.getByRole("heading").innerText(), c.title);
        assert.deepEqual(await panel.locator(".vexo-ocr-panel__message").allInnerTexts(), c.message ? [c.message] : []);
        assert.equal(await panel.getByRole("button", { name: "Copy Text" }).count(), 0);
        const logs = (await overlay.callsOf("log_frontend_error")) as Array<{ message: string }>;
        assert.ok(logs.some((l) => l.message === c.log), JSON.stringify(logs));
        assert.equal((await overlay.callsOf("cancel_prepared_ocr")).length, c.cancels);
        // A press on the background starts over; the close button cancels the capture.
        await overlay.page.mouse.click(900, 50);
        assert.equal(await state(overlay), "selecting");
      });
    }
    await withOverlay(ocrCore({ recognize_prepared_ocr_local: slow({ value: { text: "   \n ", saved: false, asset: null } }) }), async (overlay) => {
      await started(overlay, OCR_INFO);
      await drag(overlay, [100, 100], [300, 250]);
      await waitState(overlay, "ocr-result");
      const panel = result(overlay);
      assert.equal(await panel.getByRole("heading").innerText(), "No Text Found");
      assert.equal(await panel.getByRole("button", { name: "Copy Text" }).count(), 0);
      assert.equal(await panel.getByText("History wasn't saved. Copy the text before closing.").count(), 0);
      await panel.getByRole("button", { name: "Close" }).click();
      await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "cancel_capture"));
    });
  });

  test("a remote profile asks first: Return recognises locally and sends nothing", async () => {
    await withOverlay(ocrCore({ prepare_ocr_request: slow({ value: REMOTE }), recognize_prepared_ocr_remote: slow({ error: "remote OCR service returned HTTP status 500" }) }), async (overlay) => {
      await started(overlay, OCR_INFO);
      await drag(overlay, [100, 100], [300, 250]);
      const dialog = consent(overlay);
      await dialog.waitFor();
      await dialog.getByText("Image leaves this device").waitFor();
      assert.deepEqual(await dialog.locator("dd").allInnerTexts(), ["Studio", "OpenAI", "https://ocr.example.net", "vision-1", "400 × 300 px · 1 KB"]);
      const local = dialog.getByRole("button", { name: "Use Local This Time" });
      await waitForFocus(local);
      assert.equal(await local.evaluate((el) => el === document.activeElement), true);

      // Send fails: back to the consent, with Retry; the request was kept.
      await dialog.getByRole("button", { name: "Send to Studio" }).click();
      await dialog.getByText("Remote OCR failed. The image was not sent again.").waitFor();
      assert.deepEqual(await overlay.callsOf("recognize_prepared_ocr_remote"), [{ requestId: REQUEST, profileId: "p1", profileRevision: 7 }]);
      const retry = dialog.getByRole("button", { name: "Retry Remote OCR" });
      await retry.focus();
      // Return means local even with the focus on Retry.
      await overlay.page.keyboard.press("Enter");
      await waitState(overlay, "ocr-result");
      assert.equal((await overlay.callsOf("recognize_prepared_ocr_remote")).length, 1);
      assert.deepEqual(await overlay.callsOf("recognize_prepared_ocr_local"), [{ requestId: REQUEST }]);
      assert.deepEqual(await overlay.callsOf("cancel_prepared_ocr"), []);
    });
  });

  test("a profile without a key never asks; Escape in the consent cancels request and capture", async () => {
    const keyless = { ...REMOTE, profile: { ...PROFILE, hasApiKey: false } };
    await withOverlay(ocrCore({ prepare_ocr_request: slow({ value: keyless }) }), async (overlay) => {
      await started(overlay, OCR_INFO);
      await drag(overlay, [100, 100], [300, 250]);
      await waitState(overlay, "ocr-result");
      assert.equal(await consent(overlay).count(), 0);
      assert.equal(await result(overlay).getByRole("heading").innerText(), "Text Recognition Failed");
      await result(overlay).getByText("Add an API key before selecting this profile").waitFor();
      assert.deepEqual(await overlay.callsOf("cancel_prepared_ocr"), [{ requestId: REQUEST }]);
    });
    await withOverlay(ocrCore({ prepare_ocr_request: slow({ value: REMOTE }) }), async (overlay) => {
      await started(overlay, OCR_INFO);
      await drag(overlay, [100, 100], [300, 250]);
      await consent(overlay).waitFor();
      await overlay.page.keyboard.press("Escape");
      await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "cancel_capture"));
      assert.deepEqual(await overlay.callsOf("cancel_prepared_ocr"), [{ requestId: REQUEST }]);
      assert.equal((await overlay.callsOf("recognize_prepared_ocr_local")).length, 0);
    });
  });
});

describe("overlay QR codes", () => {
  const SCAN = (requestId: string) => ({
    requestId,
    width: 400,
    height: 300,
    imageUrl: "vexo://localhost/capture",
    codes: [{ index: 0, text: "https://example.com/menu", url: "https://example.com/menu", host: "example.com", suspicious: false, corners: [[0.25, 0.25], [0.75, 0.25], [0.75, 0.75], [0.25, 0.75]] }],
  });

  test("the toolbar's QR button scans the selection; a code is saved when chosen; Escape returns to the marks", async () => {
    await withOverlay(core({ scan_qr: { held: true }, qr_action: slow({ value: null }), cancel_qr: { value: null } }), async (overlay) => {
      await started(overlay);
      await drag(overlay, [100, 100], [300, 250]);
      await overlay.page.keyboard.press("r");
      await drag(overlay, [150, 150], [250, 220]);
      await overlay.page.getByRole("button", { name: "Recognize QR Codes" }).click();
      assert.equal(await state(overlay), "qr-result");
      await overlay.page.getByText("Recognizing QR Codes…").waitFor();
      const [sent] = (await overlay.callsOf("scan_qr")) as Array<{ requestId: string; selection: unknown; assetId: unknown }>;
      assert.match(sent.requestId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      assert.deepEqual([sent.selection, sent.assetId], [{ x: 100, y: 100, width: 201, height: 151 }, null]);
      assert.equal(await overlay.page.locator(".vexo-mode-select").count(), 0);
      // Other keys do nothing while the results are up.
      await overlay.page.keyboard.press("Enter");
      assert.equal((await overlay.callsOf("prepare_capture_annotation")).length, 0);

      await new Promise((done) => setTimeout(done, 200));
      await overlay.release("scan_qr", { value: SCAN(sent.requestId) });
      const marker = overlay.page.getByRole("button", { name: "QR code 1" });
      const at = (await marker.boundingBox())!;
      // The code's centre: the middle of the selection snapped to physical pixels.
      assert.deepEqual([at.x + 16, at.y + 16], [200, 175]);
      await marker.click();
      await overlay.page.getByRole("dialog", { name: "QR Content" }).waitFor();
      await overlay.page.waitForFunction(() => (window as unknown as { __fakeCore: { calls: Array<{ command: string }> } }).__fakeCore.calls.some((c) => c.command === "qr_action"));
      assert.deepEqual(await overlay.callsOf("qr_action"), [{ requestId: sent.requestId, index: 0, action: "favorite" }]);

      await overlay.page.keyboard.press("Escape");
      assert.equal(await state(overlay), "annotating");
      assert.deepEqual(await overlay.callsOf("cancel_qr"), [{ requestId: sent.requestId }]);
      assert.equal((await overlay.callsOf("cancel_capture")).length, 0);
      assert.equal(await overlay.page.getByRole("button", { name: "Undo" }).isDisabled(), false, "the marks survived");
    });
  });

  test("a failed scan says so; Close returns; a late answer of a closed scan changes nothing", async () => {
    await withOverlay(core({ scan_qr: { held: true }, cancel_qr: { value: null } }), async (overlay) => {
      await started(overlay);
      await drag(overlay, [100, 100], [300, 250]);
      await overlay.page.getByRole("button", { name: "Recognize QR Codes" }).click();
      await overlay.release("scan_qr", { error: "The QR image exceeds the size limit." });
      await overlay.page.getByRole("alert").filter({ hasText: "QR recognition failed." }).waitFor();
      await overlay.page.locator(".qr-overlay").getByRole("button", { name: "Close" }).click();
      assert.equal(await state(overlay), "selecting");

      await overlay.page.getByRole("button", { name: "Recognize QR Codes" }).click();
      const [, second] = (await overlay.callsOf("scan_qr")) as Array<{ requestId: string }>;
      await overlay.page.mouse.click(900, 550, { button: "right" });
      assert.equal(await state(overlay), "selecting");
      await overlay.release("scan_qr", { value: SCAN(second.requestId) });
      await new Promise((done) => setTimeout(done, 200));
      assert.equal(await overlay.page.locator(".qr-overlay").count(), 0);
      assert.equal((await overlay.callsOf("cancel_qr")).length, 2);
    });
  });
});
