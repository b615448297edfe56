import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { keyLabel, accessibleShortcut, tooltipText, tooltipPosition } from "../../src/annotation/AnnotationToolbarButton";
import { placeOptionsPanel, placeToolbar } from "../../src/annotation/placement";
import { optionsPanelOpen, toolForKey } from "../../src/annotation/Toolbar";
import { effectiveTool, shownValues, sliderValue } from "../../src/annotation/ToolOptionsPanel";
import { DEFAULT_APPEARANCE, type AnnotationMark } from "../../src/annotation/model";

describe("toolbar buttons", () => {
  test("key labels and tooltips", () => {
    const cases: Array<[string, boolean, string, string]> = [
      ["Mod+Z", false, "Ctrl+Z", "Control+Z"],
      ["Mod+Shift+Z", false, "Ctrl+Shift+Z", "Control+Shift+Z"],
      ["Mod+Shift+Z", true, "⇧⌘Z", "Meta+Shift+Z"],
      ["Escape", false, "Esc", "Escape"],
      ["Enter", true, "Return", "Enter"],
      ["V", false, "V", "V"],
    ];
    for (const [shortcut, apple, label, accessible] of cases) {
      assert.equal(keyLabel(shortcut, apple), label, shortcut);
      assert.equal(accessibleShortcut(shortcut, apple), accessible, shortcut);
    }
    assert.equal(tooltipText("Undo", "Mod+Z", false), "Undo · Ctrl+Z");
    assert.equal(tooltipText("Cancel capture · Esc", "Escape", false), "Cancel capture · Esc");
    assert.equal(tooltipText("Select (V)", "V", false), "Select (V)");
  });

  test("tooltips go above when there is room, else below, and stay 8 px inside the window", () => {
    const view = { width: 800, height: 600 };
    const tip = { width: 100, height: 24 };
    const button = (left: number, top: number) => ({ left, top, width: 32, height: 32, right: left + 32, bottom: top + 32 }) as DOMRect;
    assert.deepEqual(tooltipPosition(button(300, 200), tip, view), { left: 266, top: 168 });
    assert.deepEqual(tooltipPosition(button(300, 30), tip, view), { left: 266, top: 70 });
    assert.deepEqual(tooltipPosition(button(0, 200), tip, view), { left: 8, top: 168 });
    assert.deepEqual(tooltipPosition(button(790, 200), tip, view), { left: 692, top: 168 });
  });

  test("tool keys", () => {
    assert.equal(toolForKey("KeyR"), "rectangle");
    assert.equal(toolForKey("KeyB"), "label");
    assert.equal(toolForKey("KeyX"), null);
  });
});

describe("placement", () => {
  const bounds = { x: 0, y: 0, width: 1000, height: 800 };
  const size = { width: 420, height: 48 };
  test("the toolbar goes below the selection, above it at the bottom of the screen, inside it when it fills the screen", () => {
    assert.deepEqual(placeToolbar({ size, bounds, selection: { x: 300, y: 100, width: 400, height: 200 } }), { x: 290, y: 310 });
    assert.deepEqual(placeToolbar({ size, bounds, selection: { x: 300, y: 600, width: 400, height: 200 } }), { x: 290, y: 542 });
    assert.deepEqual(placeToolbar({ size, bounds, selection: { x: 300, y: 600, width: 400, height: 200 }, dimensionInputsOpen: true }), { x: 290, y: 504 });
    assert.deepEqual(placeToolbar({ size, bounds, selection: bounds }), { x: 290, y: 800 - 10 - 48 });
  });

  test("a mode selector in the way moves the toolbar beside it; a drag is kept clear of it", () => {
    const modeSelector = { x: 400, y: 300, width: 200, height: 40 };
    const selection = { x: 300, y: 100, width: 400, height: 190 };
    const at = placeToolbar({ size, bounds, selection, modeSelector });
    assert.ok(at.x + size.width + 10 <= modeSelector.x || at.x >= modeSelector.x + modeSelector.width + 10 || at.y >= 350 || at.y + 48 + 10 <= 300, JSON.stringify(at));
    const dragged = placeToolbar({ size, bounds, selection, modeSelector, dragged: { x: 350, y: 305 } });
    assert.deepEqual(dragged, { x: 350, y: 350 }, "the nearer of above and below");
    assert.deepEqual(placeToolbar({ size, bounds, selection, dragged: { x: -50, y: 900 } }), { x: 8, y: 744 });
  });

  test("the options panel goes under the tool row, or above it when there is no room below", () => {
    const toolRow = { x: 290, y: 310, width: 420, height: 48 };
    assert.deepEqual(placeOptionsPanel({ toolRow, contentHeight: 200, minimumHeight: 80, bounds }), { x: 290, y: 364, width: 420, maxHeight: 792 - 364 });
    const low = { ...toolRow, y: 700 };
    const above = placeOptionsPanel({ toolRow: low, contentHeight: 200, minimumHeight: 80, bounds });
    assert.equal(above.y + 200, 694);
    assert.equal(above.maxHeight, 694 - 8);
  });
});

describe("tool options panel", () => {
  const text: AnnotationMark = { kind: "text", id: 1, text: "a", rect: { x: 0, y: 0, width: 9, height: 9 }, color: "mint", background: "dark", fontSize: 30, labelDirection: "right" };
  test("the selected mark decides the fields and the values shown", () => {
    assert.equal(effectiveTool("pen", null), "pen");
    assert.equal(effectiveTool("pen", text), "label");
    const v = shownValues(DEFAULT_APPEARANCE, text);
    assert.deepEqual([v.colorPreset, v.textFontSize, v.textBackgroundStyle, v.labelDirection, v.penWidth], ["mint", 30, "dark", "right", 3]);
    const w = shownValues(DEFAULT_APPEARANCE, { kind: "watermark", id: 2, text: "w", rect: { x: 0, y: 0, width: 9, height: 9 }, color: "white", fontSize: 40, opacity: 0.456, rotation: 10, mode: "tiled", spacing: 30 });
    assert.deepEqual([w.watermarkOpacity, w.watermarkColor, w.watermarkFontSize], [46, "white", 40]);
  });

  test("visibility follows tool and selection unless the user hid the panel", () => {
    assert.equal(optionsPanelOpen("select", null, false, false), false);
    assert.equal(optionsPanelOpen("select", text, false, false), true);
    assert.equal(optionsPanelOpen("pen", null, false, false), true);
    assert.equal(optionsPanelOpen("pen", null, true, false), false);
    assert.equal(optionsPanelOpen("pen", null, false, true), false);
  });

  test("slider positions map to whole steps along the inset track", () => {
    const track = { left: 100, width: 212 };
    assert.equal(sliderValue(106, track, 1, 24), 1);
    assert.equal(sliderValue(50, track, 1, 24), 1);
    assert.equal(sliderValue(306, track, 1, 24), 24);
    assert.equal(sliderValue(106 + (200 * 9) / 23, track, 1, 24), 10);
  });
});
