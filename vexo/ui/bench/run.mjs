// Bundles the annotation benchmark with esbuild (as the tests are) and runs it.
import { build } from "esbuild";
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const uiDir = dirname(dirname(fileURLToPath(import.meta.url)));
const out = join(uiDir, "node_modules", ".cache", "vexo-bench", "annotation-export.mjs");
await build({
  entryPoints: [join(uiDir, "bench", "annotation-export.ts")],
  outfile: out,
  bundle: true,
  packages: "external",
  platform: "node",
  format: "esm",
  target: "node20",
  logLevel: "warning",
});
const run = spawnSync(process.execPath, [out, ...process.argv.slice(2)], { stdio: "inherit", cwd: uiDir });
process.exit(run.status ?? 1);
