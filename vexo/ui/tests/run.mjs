// Runs one group of the page's tests ("unit" or "page") with node's test runner. The TypeScript
// test files are type-checked, bundled with esbuild into node_modules/.cache (so package imports
// still resolve), then run.
import { build } from "esbuild";
import { spawnSync } from "node:child_process";
import { readdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const group = process.argv[2];
if (group !== "unit" && group !== "page") {
  console.error("usage: node tests/run.mjs unit|page");
  process.exit(2);
}
const uiDir = dirname(dirname(fileURLToPath(import.meta.url)));
const sourceDir = join(uiDir, "tests", group);
const outDir = join(uiDir, "node_modules", ".cache", "vexo-tests", group);

const typecheck = spawnSync(process.execPath, [join(uiDir, "node_modules/typescript/bin/tsc"), "--noEmit", "-p", join(uiDir, "tests/tsconfig.json")], { stdio: "inherit" });
if (typecheck.status !== 0) process.exit(typecheck.status ?? 1);

// An optional third argument keeps only the test files whose names contain it.
const only = process.argv[3] ?? "";
const entries = readdirSync(sourceDir).filter((name) => /\.test\.tsx?$/.test(name) && name.includes(only)).map((name) => join(sourceDir, name));
rmSync(outDir, { recursive: true, force: true });
await build({
  entryPoints: entries,
  outdir: outDir,
  outExtension: { ".js": ".mjs" },
  bundle: true,
  packages: "external",
  platform: "node",
  format: "esm",
  target: "node20",
  jsx: "automatic",
  jsxImportSource: "preact",
  sourcemap: "inline",
  logLevel: "warning",
});

const files = readdirSync(outDir).filter((name) => name.endsWith(".mjs")).map((name) => join(outDir, name));
// Page test files each drive a browser of their own; a few at a time keep the machine's load (and so
// the timing of the fake core's late answers) in bounds.
const concurrency = group === "page" ? ["--test-concurrency=4"] : [];
const run = spawnSync(process.execPath, ["--enable-source-maps", "--test", ...concurrency, "--test-reporter=spec", ...files], { stdio: "inherit" });
process.exit(run.status ?? 1);
