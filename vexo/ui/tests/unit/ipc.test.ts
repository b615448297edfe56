import { afterEach, test } from "node:test";
import assert from "node:assert/strict";
import { getMediaOrigin, invoke, listen, setMediaOrigin } from "../../src/ipc";

const realFetch = globalThis.fetch;
afterEach(() => {
  globalThis.fetch = realFetch;
});

function answer(status: number, body: string) {
  const requests: Array<{ url: string; init: RequestInit }> = [];
  globalThis.fetch = (async (url: string, init: RequestInit) => {
    requests.push({ url, init });
    return new Response(body, { status });
  }) as typeof fetch;
  return requests;
}

test("a command is a POST to the ipc scheme with a JSON body, and resolves with the JSON answer", async () => {
  const requests = answer(200, '{"ok":true}');
  assert.deepEqual(await invoke("plugin:window|set_always_on_top", { alwaysOnTop: true }), { ok: true });
  assert.equal(requests[0].url, "ipc://localhost/plugin%3Awindow%7Cset_always_on_top");
  assert.equal(requests[0].init.method, "POST");
  assert.equal(requests[0].init.body, '{"alwaysOnTop":true}');
  assert.equal((requests[0].init.headers as Record<string, string>)["Content-Type"], "application/json");
});

test("a raw body goes as the whole payload with its extra headers", async () => {
  const requests = answer(200, "null");
  const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);
  assert.equal(await invoke("confirm_capture", png, { headers: { "x-vexo-annotation-token": "t1" } }), null);
  assert.equal(requests[0].init.body, png);
  assert.deepEqual(requests[0].init.headers, { "x-vexo-annotation-token": "t1", "Content-Type": "application/octet-stream" });
});

test("errors reject with the plain text: the core's answer, a transport failure or a broken answer", async () => {
  answer(400, "This command is unavailable from this window.");
  await assert.rejects(invoke("quit_app"), (e) => e === "This command is unavailable from this window.");
  answer(500, "");
  await assert.rejects(invoke("quit_app"), (e) => e === "");
  answer(200, "{oops");
  await assert.rejects(invoke("get_locale"), (e) => e === "The answer to get_locale is not JSON.");
  globalThis.fetch = (async () => {
    throw new TypeError("Load failed");
  }) as typeof fetch;
  await assert.rejects(invoke("get_locale"), (e) => e === "Load failed");
});

test("listening without the framework's bridge fails instead of throwing", async () => {
  await assert.rejects(listen("language-changed", () => {}));
});

test("the media origin accepts only the loopback server's form", () => {
  const token = "0123456789abcdef0123456789abcdef";
  const good = [`http://127.0.0.1:1/${token}/media`, `http://127.0.0.1:65535/${token}/media`, `http://127.0.0.1:8080/${token}/media`];
  for (const origin of good) {
    setMediaOrigin(origin);
    assert.equal(getMediaOrigin(), origin);
  }
  const origin = "Invalid local video playback origin.";
  const port = "Invalid local video playback port.";
  const bad: Array<[unknown, string]> = [
    [`http://127.0.0.1:0/${token}/media`, origin],
    [`http://127.0.0.1:080/${token}/media`, origin],
    [`http://127.0.0.1:8080/${token.toUpperCase()}/media`, origin],
    [`http://localhost:8080/${token}/media`, origin],
    [`https://127.0.0.1:8080/${token}/media`, origin],
    [`http://127.0.0.1:8080/${token}/media/`, origin],
    [`http://127.0.0.1:123456/${token}/media`, origin],
    [`http://127.0.0.1:8080/${token.slice(1)}/media`, origin],
    [42, origin],
    [`http://127.0.0.1:70000/${token}/media`, port],
    [`http://127.0.0.1:65536/${token}/media`, port],
  ];
  for (const [value, message] of bad) assert.throws(() => setMediaOrigin(value), { message }, String(value));
  setMediaOrigin(null);
  assert.equal(getMediaOrigin(), null);
});
