import { test } from "node:test";
import assert from "node:assert/strict";
import { fitActions } from "../../src/views/library/header-fit";

// select never collapses; paste goes first, then import.
const ACTIONS = [
  { id: "select", width: 150, iconWidth: 40, collapse: 0 },
  { id: "import", width: 140, iconWidth: 40, collapse: 3 },
  { id: "paste", width: 120, iconWidth: 40, collapse: 4 },
];

test("actions collapse in their order until the rest and the menu button fit, then lose their labels", () => {
  const cases: Array<[number, string[], boolean]> = [
    // 150 + 8 + 140 + 8 + 120
    [426, [], false],
    [425, ["paste"], false],
    // 150 + 8 + 140 + 8 + 36: the menu button counts once something collapses
    [342, ["paste"], false],
    [341, ["paste", "import"], false],
    [194, ["paste", "import"], false],
    // the toggle alone with its label no longer fits beside the menu button
    [193, ["paste", "import"], true],
  ];
  for (const [available, hidden, iconOnly] of cases) {
    assert.deepEqual(fitActions(ACTIONS, available, 8, 36), { hidden, iconOnly }, `at ${available} px`);
  }
  assert.deepEqual(fitActions([ACTIONS[0]], 100, 8, 36), { hidden: [], iconOnly: true }, "nothing to collapse: icons only");
});

test("an idle action goes into the menu before those that can be used, even one that never collapses", () => {
  const disabledSelect = [{ ...ACTIONS[0], idle: true }, ACTIONS[1], ACTIONS[2]];
  const cases: Array<[number, string[], boolean]> = [
    [426, [], false],
    // 140 + 8 + 120 + 8 + 36
    [425, ["select"], false],
    [312, ["select"], false],
    [311, ["select", "paste"], false],
  ];
  for (const [available, hidden, iconOnly] of cases) {
    assert.deepEqual(fitActions(disabledSelect, available, 8, 36), { hidden, iconOnly }, `at ${available} px`);
  }
});
