// The core's own reading of annotation documents, through the test tool vexo-annotation-probe
// (ctest names it in VEXO_ANNOTATION_PROBE).
import { spawnSync } from "node:child_process";

export const annotationProbe = process.env.VEXO_ANNOTATION_PROBE;

// The core's verdict on a document text: null when it passes, else its error sentence.
export function coreVerdict(text: string): string | null {
  if (!annotationProbe) throw new Error("VEXO_ANNOTATION_PROBE is not set");
  const run = spawnSync(annotationProbe, ["parse"], { input: text, encoding: "utf8", maxBuffer: 64 << 20 });
  if (run.status === 0) return null;
  if (run.status === 1) return run.stdout.trim() || run.stderr.trim() || "refused";
  throw new Error(`vexo-annotation-probe failed: ${run.stderr}`);
}
