// The video editor's keys, decided without a browser: fields and menus keep theirs, Space on a
// button presses it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { editorKeyAction, type KeyPress } from "../../src/views/video/editor-keys";

// A stand-in element that matches the selectors naming its tag.
const element = (tag: string) => ({ closest: (selector: string) => (selector.split(",").some((s) => s.trim() === tag) ? {} : null) });

const press = (key: string, mods: Partial<KeyPress> = {}, target: unknown = null): KeyPress => ({
  key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, target: target as EventTarget | null, ...mods,
});

test("each key's action, and where the page's own element keeps the key", () => {
  const cases: Array<[string, KeyPress, string | null]> = [
    ["Ctrl+S saves", press("s", { ctrlKey: true }), "save"],
    ["Ctrl+S saves even from a field", press("S", { ctrlKey: true }, element("input")), "save"],
    ["Ctrl+Shift+S is not a save", press("S", { ctrlKey: true, shiftKey: true }), null],
    ["Ctrl+Z undoes", press("z", { ctrlKey: true }), "undo"],
    ["Ctrl+Shift+Z redoes", press("Z", { ctrlKey: true, shiftKey: true }), "redo"],
    ["Cmd+Z undoes", press("z", { metaKey: true }), "undo"],
    ["Ctrl+Z in a field is the field's", press("z", { ctrlKey: true }, element("textarea")), null],
    ["Space plays", press(" "), "play"],
    ["Space on a button presses it", press(" ", {}, element("button")), null],
    ["S splits", press("s"), "split"],
    ["Alt+S does nothing", press("s", { altKey: true }), null],
    ["Delete deletes", press("Delete"), "delete"],
    ["Backspace deletes", press("Backspace"), "delete"],
    ["Delete in a menu is the menu's", press("Delete", {}, element("[role='menu']")), null],
    ["Ctrl+Delete does nothing", press("Delete", { ctrlKey: true }), null],
    ["a letter does nothing", press("x"), null],
  ];
  for (const [name, event, action] of cases) assert.equal(editorKeyAction(event), action, name);
});
