// Reports after each page build what every window view costs on top of the start-up module: the
// view's own chunk, the shared chunks it imports (preloaded with it) and its style sheets.
import type { Plugin } from "vite";
import type { OutputBundle, OutputChunk } from "rollup";

export interface ViewSize {
  view: string;
  files: string[];
  bytes: number;
}

export function viewSizes(bundle: OutputBundle): { entry: ViewSize; views: ViewSize[] } {
  const chunks = Object.values(bundle).filter((file): file is OutputChunk => file.type === "chunk");
  const byName = new Map(chunks.map((chunk) => [chunk.fileName, chunk]));
  const size = (fileName: string) => {
    const file = bundle[fileName];
    if (!file) return 0;
    return file.type === "chunk" ? Buffer.byteLength(file.code) : typeof file.source === "string" ? Buffer.byteLength(file.source) : file.source.byteLength;
  };
  const closure = (chunk: OutputChunk, exclude: Set<string>) => {
    const files = new Set<string>();
    const visit = (name: string) => {
      if (files.has(name) || exclude.has(name)) return;
      files.add(name);
      const next = byName.get(name);
      if (!next) return;
      for (const css of (next as OutputChunk & { viteMetadata?: { importedCss: Set<string> } }).viteMetadata?.importedCss ?? []) files.add(css);
      for (const imported of next.imports) visit(imported);
    };
    visit(chunk.fileName);
    return [...files];
  };
  const entryChunk = chunks.find((chunk) => chunk.isEntry);
  const entryFiles = entryChunk ? closure(entryChunk, new Set()) : [];
  const shared = new Set(entryFiles);
  const entry = { view: "start-up (every window)", files: entryFiles, bytes: entryFiles.reduce((sum, name) => sum + size(name), 0) };
  const isView = (chunk: OutputChunk) => chunk.isDynamicEntry && /(Window|View)$/.test(chunk.name);
  // A view that only other views load (Settings inside the library window) costs what it adds to
  // the view that loads it.
  const loaders = (chunk: OutputChunk) => chunks.filter((other) => other.dynamicImports.includes(chunk.fileName));
  const views = chunks
    .filter(isView)
    .map((chunk) => {
      const byViews = loaders(chunk);
      const inner = byViews.length > 0 && byViews.every((other) => isView(other) && !other.isEntry);
      const loaded = inner ? new Set([...shared, ...closure(byViews[0], shared)]) : shared;
      const files = closure(chunk, loaded);
      const view = inner ? `${chunk.name} (in ${byViews[0].name})` : chunk.name;
      return { view, files, bytes: files.reduce((sum, name) => sum + size(name), 0) };
    })
    .sort((a, b) => a.view.localeCompare(b.view));
  return { entry, views };
}

export function bundleReport(): Plugin {
  return {
    name: "vexo-bundle-report",
    apply: "build",
    generateBundle(_options, bundle) {
      const { entry, views } = viewSizes(bundle);
      const kb = (bytes: number) => `${(bytes / 1024).toFixed(1)} KiB`.padStart(10);
      const lines = [`${"window view".padEnd(34)}${"size".padStart(10)}  (on top of the start-up module)`, `${entry.view.padEnd(34)}${kb(entry.bytes)}`];
      for (const view of views) lines.push(`${view.view.padEnd(34)}${kb(view.bytes)}  ${view.files.length} file${view.files.length === 1 ? "" : "s"}`);
      // Printed, not logged: the build runs with warnings only.
      process.stdout.write(lines.join("\n") + "\n");
    },
  };
}
