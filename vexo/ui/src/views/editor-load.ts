// Loads what the screenshot editor edits: the item's annotation project, then its source picture
// at the project's revision. Findings are reported as they come (the project's read-only flag and
// an unreadable project's banner before the picture); the answer cancels the load and frees it.
import { ipc, resourceUrl } from "../ipc";
import { validateDocument } from "../annotation/document";
import type { AnnotationDocument } from "../annotation/model";

export interface Loaded {
  image: HTMLImageElement;
  url: string;
  size: { width: number; height: number };
  document: AnnotationDocument;
}

const newDocument = (width: number, height: number): AnnotationDocument => ({
  schemaVersion: 1, canvas: { width, height }, sourcePixels: { width, height }, marks: [],
});

export interface LoadReport {
  project(readOnly: boolean, invalid: boolean): void;
  // The picture or its project cannot be used: the item changed under the editor.
  failed(): void;
  loaded(picture: Loaded, revision: string): void;
}

export function loadEditorPicture(id: string, report: LoadReport): () => void {
  let current = true;
  const abort = new AbortController();
  let url: string | null = null;
  let image: HTMLImageElement | null = null;
  (async () => {
    let project: { revisionSha256: string; state: string; documentJson: string | null; readOnly: boolean };
    try {
      project = (await ipc.getAssetAnnotationProject(id)) as typeof project;
    } catch {
      if (current) report.failed();
      return;
    }
    if (!current) return;
    const readOnly = project.readOnly === true;
    let stored: AnnotationDocument | null = null;
    if (project.state === "valid") {
      try {
        stored = validateDocument(JSON.parse(project.documentJson ?? ""));
      } catch {
        report.project(readOnly, false);
        return report.failed();
      }
    }
    report.project(readOnly, project.state === "invalid");
    let blob: Blob;
    try {
      const response = await fetch(resourceUrl("annotation-source", [id], { revision: project.revisionSha256 }), { signal: abort.signal });
      if (!response.ok) throw new Error("not ok");
      blob = await response.blob();
    } catch {
      if (current) report.failed();
      return;
    }
    if (!current) return;
    url = URL.createObjectURL(blob);
    image = new Image();
    image.src = url;
    try {
      await image.decode();
    } catch {
      if (current) report.failed();
      return;
    }
    if (!current) return;
    const width = image.naturalWidth, height = image.naturalHeight;
    if (!(Number.isInteger(width) && width > 0 && Number.isInteger(height) && height > 0)) return report.failed();
    if (stored && (stored.sourcePixels.width !== width || stored.sourcePixels.height !== height)) return report.failed();
    report.loaded({ image, url, size: { width, height }, document: stored ?? newDocument(width, height) }, project.revisionSha256);
  })();
  return () => {
    current = false;
    abort.abort();
    if (image) image.onload = null;
    if (url) URL.revokeObjectURL(url);
  };
}
