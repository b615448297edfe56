// Library items for page tests. library.json holds them as the library stores them; the core's own
// record code (the records probe, when the build provides it) turns them into the items the page
// receives, and the committed copy must equal that answer, so the fixture cannot drift.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import assert from "node:assert/strict";
import type { AssetDto } from "../../src/ipc";

const DIR = join(process.cwd(), "tests/fixtures");

export function libraryItems(): AssetDto[] {
  const committed = JSON.parse(readFileSync(join(DIR, "library-items.json"), "utf8")) as AssetDto[];
  const probe = process.env.VEXO_RECORDS_PROBE;
  if (probe) {
    const run = spawnSync(probe, ["asset-dtos"], { input: readFileSync(join(DIR, "library.json")) });
    assert.equal(run.status, 0, `records probe failed: ${run.stderr}`);
    assert.deepEqual(committed, JSON.parse(run.stdout.toString("utf8")), "library-items.json differs from what the core sends for library.json");
  }
  return committed;
}
