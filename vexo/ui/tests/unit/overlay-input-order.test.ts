import { test, mock } from "node:test";
import assert from "node:assert/strict";
import { PressOrder } from "../../src/overlay/input-order";

// Pointer events as the page gets them: [type, buttons]; a key is [needed presses, its name].
type Step = ["down" | "move" | "up", number] | ["key", number, string];

function run(steps: Step[]): string[] {
  const order = new PressOrder();
  const done: string[] = [];
  for (const step of steps) {
    if (step[0] === "key") order.afterEarlierPresses(() => done.push(step[2]), step[1]);
    else {
      order.pointerEvent({ type: `pointer${step[0]}`, buttons: step[1] });
      done.push(step[0]);
      order.handled();
    }
  }
  return done;
}

test("a key waits for the presses and releases made before it, keys keep their order", () => {
  const stroke: Step[] = [["down", 1], ["move", 1], ["up", 0]];
  const cases: Array<[string, Step[], string[]]> = [
    ["a key after the strokes it follows applies at once", [...stroke, ["key", 2, "undo"]], ["down", "move", "up", "undo"]],
    ["a key ahead of its stroke's release waits for it", [["down", 1], ["key", 2, "enter"], ["move", 1], ["up", 0]], ["down", "move", "up", "enter"]],
    ["ahead of two strokes it waits for both", [["key", 4, "undo"], ...stroke, ...stroke], ["down", "move", "up", "down", "move", "up", "undo"]],
    ["a later key waits behind an earlier one", [["key", 2, "undo"], ["key", 0, "enter"], ...stroke], ["down", "move", "up", "undo", "enter"]],
    ["a second button down and up shows as moves", [["down", 1], ["key", 4, "undo"], ["move", 3], ["move", 1], ["up", 0]], ["down", "move", "move", "up", "undo"]],
    ["a release whose press the page never saw counts", [["key", 1, "enter"], ["up", 0]], ["up", "enter"]],
    ["without a count the key applies at once", [["down", 1], ["key", Number.NaN, "enter"], ["up", 0]], ["down", "enter", "up"]],
  ];
  for (const [name, steps, want] of cases) assert.deepEqual(run(steps), want, name);
});

test("keys whose presses stop coming apply a while after the last pointer event, and count from there on", () => {
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    const order = new PressOrder();
    const done: string[] = [];
    order.afterEarlierPresses(() => done.push("undo"), 3);
    order.afterEarlierPresses(() => done.push("enter"), 3);
    mock.timers.tick(900);
    order.pointerEvent({ type: "pointerdown", buttons: 1 });
    mock.timers.tick(999);
    assert.deepEqual([...done], [], "a page still catching up is waited for");
    mock.timers.tick(1);
    assert.deepEqual(done, ["undo", "enter"]);
    order.afterEarlierPresses(() => done.push("delete"), 3);
    assert.deepEqual(done, ["undo", "enter", "delete"]);
  } finally {
    mock.timers.reset();
  }
});
