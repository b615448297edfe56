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

// The annotation source the core cuts from the frozen picture for a selection, as raw RGBA.
export function coreSource(frozenPng: string, display: { width: number; height: number }, selection: { x: number; y: number },
  output: { width: number; height: number }): Buffer {
  if (!annotationProbe) throw new Error("VEXO_ANNOTATION_PROBE is not set");
  const args = ["source", frozenPng, display.width, display.height, selection.x, selection.y, output.width, output.height].map(String);
  const run = spawnSync(annotationProbe, args, { maxBuffer: 1 << 30 });
  if (run.status !== 0) throw new Error(`vexo-annotation-probe source: ${run.stdout.toString()}${run.stderr.toString()}`);
  return run.stdout;
}
