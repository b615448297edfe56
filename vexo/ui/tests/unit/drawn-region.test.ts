import { test } from "node:test";
import assert from "node:assert/strict";
import { cornerRadius, flattenDrawn } from "../../src/drawn-region";

test("drawn parts: radii as drawn (pixels, percentages of the shorter side), empty parts dropped, radii within the box", () => {
  assert.equal(cornerRadius("14px", 340, 120), 14);
  assert.equal(cornerRadius("50%", 112, 112), 56);
  assert.equal(cornerRadius("50%", 200, 100), 50);
  assert.equal(cornerRadius("0px", 10, 10), 0);
  assert.equal(cornerRadius("", 10, 10), 0);
  assert.deepEqual(
    flattenDrawn([
      { x: 0, y: 0, width: 360, height: 124, radius: 14 },
      { x: 5, y: 5, width: 0, height: 20, radius: 0 },
      { x: 10, y: 20, width: 8, height: 4, radius: 9 },
    ]),
    [0, 0, 360, 124, 14, 10, 20, 8, 4, 2],
  );
});
