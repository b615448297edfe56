import { afterEach, test } from "node:test";
import assert from "node:assert/strict";
import { ipc, itemFileUrl, mediaCrossOrigin, mediaUrl, resourceUrl, setMediaOrigin, isStaleEditorError, DEFAULT_RECORDING_OPTIONS } from "../../src/ipc";

interface Sent {
  command: string;
  body: unknown;
  headers: Record<string, string>;
}

const realFetch = globalThis.fetch;
afterEach(() => {
  globalThis.fetch = realFetch;
  setMediaOrigin(null);
});

// Records every request and answers each with the given JSON (or the command's own answer).
function record(answers: Record<string, unknown> = {}): Sent[] {
  const sent: Sent[] = [];
  globalThis.fetch = (async (url: string, init: RequestInit) => {
    const command = decodeURIComponent(url.slice("ipc://localhost/".length));
    const body = typeof init.body === "string" ? JSON.parse(init.body) : init.body;
    sent.push({ command, body, headers: init.headers as Record<string, string> });
    return new Response(JSON.stringify(command in answers ? answers[command] : null), { status: 200 });
  }) as typeof fetch;
  return sent;
}

const snake = (name: string) => name.replace(/[A-Z]/g, (letter) => "_" + letter.toLowerCase());

test("every wrapper calls the command of its own name", async () => {
  const sent = record({ prepare_capture_annotation: "t", prepare_asset_annotation: "t" });
  const names = Object.keys(ipc) as Array<keyof typeof ipc>;
  assert.equal(names.length, 123);
  for (const name of names) {
    sent.length = 0;
    const wrapper = ipc[name] as (...args: unknown[]) => Promise<unknown>;
    const args = name === "confirmCapture" || name === "confirmDrawnCapture" ? [new Uint8Array([1]), { selection: {}, document: {} }] : name === "confirmFrozenCapture" ? [{ selection: {}, document: {} }] : name === "updateAsset" ? ["id", new Uint8Array([1]), {}, { revisionSha256: "r" }] : name === "exportVideoCopy" ? ["id", [], [], [], "small", "r"] : name === "positionRecordingControls" ? [{}] : ["x", "y", "z", "w"];
    await wrapper(...args);
    assert.equal(sent[sent.length - 1].command, snake(name), name);
  }
});

test("wrappers send their parameters under camelCase names, with the documented defaults", async () => {
  const sent = record();
  const cases: Array<[() => Promise<unknown>, string, unknown]> = [
    [() => ipc.listAssets("cat", true), "list_assets", { query: "cat", showingTrash: true }],
    [() => ipc.editAssetTag("1", { kind: "rename", from: "a", to: "b" }), "edit_asset_tag", { id: "1", edit: { kind: "rename", from: "a", to: "b" } }],
    [() => ipc.editAssetTags(["1", "2"], "t", "addExisting", false), "edit_asset_tags", { ids: ["1", "2"], tag: "t", action: "addExisting", showingTrash: false }],
    [() => ipc.importMedia(), "import_media", { paths: null }],
    [() => ipc.importMedia(["/a.png"]), "import_media", { paths: ["/a.png"] }],
    [() => ipc.openEditor("1"), "open_editor", { id: "1", recognizeQr: false }],
    [() => ipc.showConfirmDialog("delete:1", "T", "M", "L"), "show_confirm_dialog", { kind: "delete:1", title: "T", message: "M", confirmLabel: "L", ids: null, localize: false }],
    [() => ipc.finishScrollCapture("s"), "finish_scroll_capture", { sessionId: "s", allowPartial: false, pinOnTop: false }],
    [() => ipc.startRecordingFlow({ x: 1, y: 2, width: 3, height: 4 }, DEFAULT_RECORDING_OPTIONS), "start_recording_flow", { request: { region: { x: 1, y: 2, width: 3, height: 4 }, options: DEFAULT_RECORDING_OPTIONS } }],
    [() => ipc.positionRecordingControls({ sessionId: "s", width: 1, height: 2, contentScale: 2, preservePosition: true }), "position_recording_controls", { sessionId: "s", width: 1, height: 2, contentScale: 2, preservePosition: true }],
    [() => ipc.recognizePreparedOcrRemote("r", "p1", 4), "recognize_prepared_ocr_remote", { requestId: "r", profileId: "p1", profileRevision: 4 }],
    [() => ipc.scanQr("r", null, "a", "sha"), "scan_qr", { requestId: "r", selection: null, assetId: "a", expectedRevisionSha256: "sha" }],
    [() => ipc.exportVideoCopy("v", [{ start: 0, end: 1 }], [{ id: "e1", kind: "zoom", start: 0 }], [], "share", "r1"), "export_video_copy", { id: "v", segments: [{ start: 0, end: 1 }], effects: [{ kind: "zoom", start: 0 }], annotations: [], preset: "share", requestId: "r1" }],
  ];
  for (const [call, command, body] of cases) {
    sent.length = 0;
    await call();
    assert.deepEqual([sent[0].command, sent[0].body], [command, body], command);
  }
});

test("raw-body wrappers get their token first and send the PNG with the headers", async () => {
  const sent = record({ prepare_capture_annotation: "cap-token", prepare_asset_annotation: "asset-token" });
  const png = new Uint8Array([0x89, 0x50]);
  await ipc.confirmCapture(png, { selection: { x: 1, y: 2, width: 3, height: 4 }, document: { schemaVersion: 1 } }, true);
  assert.deepEqual(sent[0].body, { request: { selection: { x: 1, y: 2, width: 3, height: 4 }, documentJson: '{"schemaVersion":1}' } });
  assert.equal(sent[1].command, "confirm_capture");
  assert.equal(sent[1].body, png);
  assert.equal(sent[1].headers["x-vexo-annotation-token"], "cap-token");
  assert.equal(sent[1].headers["x-vexo-pin-on-top"], "true");

  sent.length = 0;
  const rows = new Uint8Array(3 * 4 * 4);
  await ipc.confirmDrawnCapture(rows, { selection: { x: 1, y: 2, width: 3, height: 4 }, document: { schemaVersion: 1 } }, true);
  assert.deepEqual([sent[0].command, sent[1].command, sent[1].body], ["prepare_capture_annotation", "confirm_drawn_capture", rows]);
  assert.deepEqual([sent[1].headers["x-vexo-annotation-token"], sent[1].headers["x-vexo-pin-on-top"]], ["cap-token", "true"]);

  sent.length = 0;
  await ipc.confirmFrozenCapture({ selection: { x: 1, y: 2, width: 3, height: 4 }, document: { schemaVersion: 1 } });
  assert.deepEqual([sent[0].command, sent[1].command, sent[1].body], ["prepare_capture_annotation", "confirm_frozen_capture", {}]);
  assert.deepEqual([sent[1].headers["x-vexo-annotation-token"], sent[1].headers["x-vexo-pin-on-top"]], ["cap-token", "false"]);

  sent.length = 0;
  await ipc.updateAsset("id-1", png, { marks: [] }, { revisionSha256: "rev", cropPixels: null });
  assert.deepEqual(sent[0].body, { id: "id-1", documentJson: '{"marks":[]}', cropPixels: null, revisionSha256: "rev" });
  assert.deepEqual(
    Object.fromEntries(Object.entries(sent[1].headers).filter(([name]) => name.startsWith("x-vexo"))),
    { "x-vexo-asset-id": "id-1", "x-vexo-annotation-token": "asset-token", "x-vexo-editor-action": "save" },
  );
  sent.length = 0;
  await ipc.updateAsset("id-1", png, {}, { revisionSha256: "rev", action: "saveAs", saveToken: "save-1" });
  assert.equal(sent[1].headers["x-vexo-editor-action"], "save-as");
  assert.equal(sent[1].headers["x-vexo-save-token"], "save-1");
});

test("a failing prepare step sends no image", async () => {
  const sent: string[] = [];
  globalThis.fetch = (async (url: string) => {
    sent.push(decodeURIComponent(url.slice("ipc://localhost/".length)));
    return new Response("The annotation document is invalid.", { status: 400 });
  }) as typeof fetch;
  await assert.rejects(ipc.confirmCapture(new Uint8Array([1]), { selection: { x: 0, y: 0, width: 1, height: 1 }, document: {} }), (error) => error === "The annotation document is invalid.");
  assert.deepEqual(sent, ["prepare_capture_annotation"]);
});

test("library file URLs: one percent-encoded path component and a form-encoded query", () => {
  const id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  assert.equal(resourceUrl("thumbnail", [id], [["v", 3]]), `vexo://localhost/thumbnail%2F${id}?v=3`);
  assert.equal(resourceUrl("capture", ["frozen", "ab.png"]), "vexo://localhost/capture%2Ffrozen%2Fab.png");
  assert.equal(resourceUrl("annotation-source", [id], { revision: "a b&c" }), `vexo://localhost/annotation-source%2F${id}?revision=a+b%26c`);
  assert.equal(resourceUrl("media", ["ü é"]), "vexo://localhost/media%2F%C3%BC%20%C3%A9");
  const failures: Array<[string, string[], Array<[string, unknown]> | undefined, string]> = [
    ["thumbnails", [id], undefined, "Unknown Vexo resource URL route."],
    ["media", [".."], undefined, "Invalid Vexo resource URL segment."],
    ["media", ["."], undefined, "Invalid Vexo resource URL segment."],
    ["media", [""], undefined, "Invalid Vexo resource URL segment."],
    ["media", ["a/b"], undefined, "Invalid Vexo resource URL segment."],
    ["media", ["a\\b"], undefined, "Invalid Vexo resource URL segment."],
    ["media", ["a?b"], undefined, "Invalid Vexo resource URL segment."],
    ["media", ["a#b"], undefined, "Invalid Vexo resource URL segment."],
    ["thumbnail", [id], [["v/x", 1]], "Invalid Vexo resource URL segment."],
  ];
  for (const [route, segments, query, message] of failures) {
    assert.throws(() => resourceUrl(route, segments, query), { message }, `${route} ${segments} ${JSON.stringify(query)}`);
  }
});

test("videos play from the media server when its origin is known; pictures always use the scheme", () => {
  const id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  assert.equal(mediaUrl(id), `vexo://localhost/media%2F${id}`);
  const origin = "http://127.0.0.1:4321/0123456789abcdef0123456789abcdef/media";
  setMediaOrigin(origin);
  assert.equal(mediaUrl(id), `${origin}/${id}`);
  assert.equal(itemFileUrl(id, true), `${origin}/${id}`);
  assert.equal(itemFileUrl(id, false), `vexo://localhost/media%2F${id}`);
  assert.equal(mediaCrossOrigin(`${origin}/${id}`), undefined);
  assert.equal(mediaCrossOrigin(`${origin}/not-an-id`), "anonymous");
  assert.equal(mediaCrossOrigin(`vexo://localhost/media%2F${id}`), "anonymous");
  assert.throws(() => mediaUrl("../x"), { message: "Invalid Vexo resource URL segment." });
});

test("the stale-editor test compares the whole sentence", () => {
  assert.equal(isStaleEditorError("The screenshot changed after the editor opened."), true);
  assert.equal(isStaleEditorError(new Error("The screenshot changed after the editor opened.")), true);
  assert.equal(isStaleEditorError("The screenshot changed after the editor opened"), false);
});
