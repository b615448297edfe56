import { test } from "node:test";
import assert from "node:assert/strict";
import { codeCentre, codeFromSavedText, isDoubtful, panelPlacement, qrKind } from "../../src/views/qr/qr-model";

test("kinds and doubtful codes", () => {
  const cases: Array<[string, ReturnType<typeof qrKind>, boolean]> = [
    ["https://Example.com/a", "Link", false],
    ["http://127.0.0.1/login", "Link", true],
    ["https://xn--bcher-kva.example/", "Link", true],
    ["JavaScript:alert(1)", "Text", true],
    ["ftp://example.com/", "Text", true],
    ["https://user:pw@example.com/", "Text", true],
    ["weixin://dl/chat", "WeChat", false],
    ["https://weixin.qq.com/x", "WeChat", false],
    ["meet at 12:30", "Text", false],
    ["mailto:a@example.com", "Text", false],
  ];
  for (const [text, kind, doubtful] of cases) {
    const code = codeFromSavedText(text);
    assert.equal(qrKind(code), kind, text);
    assert.equal(isDoubtful(code), doubtful, text);
  }
  // A flagged link on the messenger's domain is not warned about.
  assert.equal(isDoubtful({ index: 0, text: "https://x.weixin.qq.com./", url: "https://x.weixin.qq.com./", host: "x.weixin.qq.com.", suspicious: true }), false);
});

test("marker centres and card placement", () => {
  assert.deepEqual(codeCentre([[0.1, 0.1], [0.3, 0.1], [0.3, 0.3], [0.1, 0.3]]).map((v) => +v.toFixed(6)), [0.2, 0.2]);
  assert.deepEqual(codeCentre([[0.5, 0.5], [0.5, 0.5], [0.5, 0.5], [0.5, 0.5]]), [0.5, 0.5]);
  const viewport = { left: 0, top: 0, width: 1000, height: 600 };
  assert.deepEqual(panelPlacement({ x: 100, y: 100 }, viewport, 240), { left: 126, top: 74, width: 340, maxHeight: 576 });
  // No room on the right: to the left of the code; low codes keep the card inside.
  assert.deepEqual(panelPlacement({ x: 900, y: 590 }, viewport, 240), { left: 534, top: 348, width: 340, maxHeight: 576 });
  assert.equal(panelPlacement({ x: 10, y: 10 }, { left: 0, top: 0, width: 200, height: 300 }, 100).width, 176);
});
