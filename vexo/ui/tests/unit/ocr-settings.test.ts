import { test } from "node:test";
import assert from "node:assert/strict";
import { isValidBaseUrl, originOf, profileRequest, withProvider, type ProfileDraft } from "../../src/views/settings/ocr-store";

test("base URLs: absolute http(s) with a host, no user, query or fragment; plain http only to this machine", () => {
  const cases: Array<[string, boolean, string?]> = [
    ["https://ocr.example/v1", true],
    ["  https://ocr.example/v1/  ", true],
    ["https://ocr.example:8443", true],
    ["http://127.0.0.1:8080/v1", true],
    ["http://[::1]/v1", true],
    ["http://LOCALHOST/v1", true],
    ["http://192.168.1.10/v1", false],
    ["http://192.168.1.10/v1/", true, "http://192.168.1.10/v1"], // the address the profile already has
    ["http://192.168.1.11/v1", false, "http://192.168.1.10/v1"],
    ["https://ocr.example/v1?", false],
    ["https://ocr.example/v1?a=1", false],
    ["https://ocr.example/v1#", false],
    ["https://user@ocr.example", false],
    ["https://:secret@ocr.example", false],
    ["https://@ocr.example", true], // an empty user name and no password
    ["https://:@ocr.example", false], // an empty password is still one
    ["ftp://ocr.example", false],
    ["ocr.example/v1", false],
    ["", false],
  ];
  for (const [text, valid, kept] of cases) assert.equal(isValidBaseUrl(text, kept), valid, text);
});

test("provider changes: defaults follow unless the name was typed; the request is trimmed and carries a key only when given", () => {
  const name = (p: string) => (p === "customOpenAi" ? "Eigene OCR" : p === "openAi" ? "OpenAI" : "Alibaba Cloud");
  const draft: ProfileDraft = { name: "Alibaba Cloud", provider: "aliyunBailian", baseUrl: "https://x.example", model: "qwen3.5-ocr", apiKey: "" };
  const openAi = withProvider(draft, "openAi", name);
  assert.deepEqual([openAi.name, openAi.model], ["OpenAI", "gpt-5-mini"]);
  assert.equal(withProvider({ ...draft, name: " " }, "customOpenAi", name).name, "Eigene OCR");
  const typed = withProvider({ ...draft, name: "Mine" }, "customOpenAi", name);
  assert.deepEqual([typed.name, typed.baseUrl, typed.model], ["Mine", "", ""]);

  assert.deepEqual(profileRequest({ ...draft, name: " Mine ", baseUrl: " https://x.example/ ", model: " m ", apiKey: "  " }, null), {
    name: "Mine", provider: "aliyunBailian", protocol: "openAiChatCompletions", baseUrl: "https://x.example/", model: "m",
  });
  const profile = { id: "p", revision: 4, name: "Mine", provider: "openAi" as const, protocol: "openAiChatCompletions" as const, baseUrl: "https://x.example", model: "m", hasApiKey: true };
  assert.deepEqual(profileRequest({ ...draft, apiKey: " sk-1 " }, profile), {
    name: "Alibaba Cloud", provider: "aliyunBailian", protocol: "openAiChatCompletions", baseUrl: "https://x.example", model: "qwen3.5-ocr",
    id: "p", revision: 4, apiKey: "sk-1",
  });
  assert.equal(originOf("https://ocr.example:8443/v1/x"), "https://ocr.example:8443");
  assert.equal(originOf("not a url"), "not a url");
});
