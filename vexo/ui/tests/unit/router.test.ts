import { test } from "node:test";
import assert from "node:assert/strict";
import { WINDOW_KINDS, needsMediaOrigin, parseRoute } from "../../src/router";

test("the window parameter picks the kind; absent, empty, unknown or differently cased means library", () => {
  const cases: Array<[string, string]> = [
    ["", "library"],
    ["?window=", "library"],
    ["?window=settings", "library"],
    ["?window=Overlay", "library"],
    ["?window=pin-1", "library"],
    ["?captureToken=abc", "library"],
    ...WINDOW_KINDS.map((kind): [string, string] => [`?window=${kind}`, kind]),
    ["?window=overlay&captureToken=0123", "overlay"],
    ["?window=confirm&window=pin", "confirm"],
  ];
  for (const [search, kind] of cases) assert.equal(parseRoute(search).window, kind, search);
});

test("the router hands each kind the parameters it reads, decoded, with the defaults for absent ones", () => {
  const cases: Array<[string, unknown]> = [
    ["?window=scroll-capture", { sessionId: "", compact: false }],
    ["?window=scroll-capture&sessionId=s%201&compact=1", { sessionId: "s 1", compact: true }],
    ["?window=scroll-capture&compact=true", { sessionId: "", compact: false }],
    ["?window=editor&id=a%2Fb&readonly=1", { id: "a/b" }],
    ["?window=viewer", { id: "" }],
    ["?window=pin&id=42", { id: "42" }],
    ["?window=toast", {}],
    ["?window=toast&title=Copied%20and%20Saved&symbol=", { title: "Copied and Saved", symbol: "" }],
    ["?window=confirm", { kind: "", title: "", message: "", confirmLabel: "", localize: false }],
    [
      "?window=confirm&kind=trash&title=Empty%20Trash%3F&message=m&confirmLabel=OK&ids=a,,b&localize=1",
      { kind: "trash", title: "Empty Trash?", message: "m", confirmLabel: "OK", ids: ["a", "b"], localize: true },
    ],
    ["?window=confirm&ids=", { kind: "", title: "", message: "", confirmLabel: "", ids: [], localize: false }],
    ["?window=confirm&localize=0", { kind: "", title: "", message: "", confirmLabel: "", localize: false }],
    // The backdrop's token only as the core mints it: 32 lowercase hexadecimal digits.
    [`?window=confirm&backdrop=${"0a".repeat(16)}`, { kind: "", title: "", message: "", confirmLabel: "", localize: false, backdrop: "0a".repeat(16) }],
    [`?window=confirm&backdrop=${"0A".repeat(16)}`, { kind: "", title: "", message: "", confirmLabel: "", localize: false }],
    [`?window=confirm&backdrop=${"0a".repeat(16)}0`, { kind: "", title: "", message: "", confirmLabel: "", localize: false }],
    ["?window=confirm&backdrop=..%2Fx", { kind: "", title: "", message: "", confirmLabel: "", localize: false }],
    ["?window=library&id=5", {}],
    ["?window=ripple", {}],
  ];
  for (const [search, props] of cases) assert.deepEqual(parseRoute(search).props, props, search);
});

test("only the windows that play videos wait for the media server's origin", () => {
  assert.deepEqual(WINDOW_KINDS.filter(needsMediaOrigin), ["library", "viewer", "toast"]);
});
