// Export from the page: the quality presets with their output sizes, the core's failure text
// read as {stage, code}, the progress payloads of this request, and the texts shown for each.
import type { VideoPreset } from "./project";

export interface PresetInfo {
  value: VideoPreset;
  label: string;
  description: string;
  limit: number | null;
}

export const PRESETS: readonly PresetInfo[] = [
  { value: "original", label: "High quality", description: "Keep source detail for demos and further editing.", limit: null },
  { value: "share", label: "Everyday sharing", description: "Longest edge up to 1080 px. A balanced file for sharing.", limit: 1080 },
  { value: "small", label: "Compact file", description: "Longest edge up to 720 px. Easier to send and store.", limit: 720 },
];

export function presetOutputSize(preset: VideoPreset, width: number, height: number): { width: number; height: number } {
  const limit = PRESETS.find((p) => p.value === preset)?.limit ?? null;
  const longer = Math.max(width, height);
  if (limit === null || !(longer > limit)) return { width, height };
  // side × limit ÷ longer with the product first, as the core does: side × (limit ÷ longer) can
  // land just under the limit and lose two pixels.
  const side = (value: number) => Math.max(2, Math.floor((value * limit) / longer / 2) * 2);
  return { width: side(width), height: side(height) };
}

export const formatSize = (size: { width: number; height: number }): string => `${size.width} × ${size.height}`;

export interface ExportFailure {
  stage: string;
  code: string;
}

const STAGES = ["request", "source", "snapshot", "render", "save", "worker"];
const IO_KINDS = [
  "not_found", "permission_denied", "connection_refused", "connection_reset", "host_unreachable", "network_unreachable",
  "connection_aborted", "not_connected", "addr_in_use", "addr_not_available", "network_down", "broken_pipe",
  "already_exists", "would_block", "not_a_directory", "is_a_directory", "directory_not_empty", "read_only_filesystem",
  "filesystem_loop", "stale_network_file_handle", "invalid_input", "invalid_data", "timed_out", "write_zero",
  "storage_full", "not_seekable", "quota_exceeded", "file_too_large", "resource_busy", "executable_file_busy",
  "deadlock", "crosses_devices", "too_many_links", "invalid_filename", "argument_list_too_long", "interrupted",
  "unsupported", "unexpected_eof", "out_of_memory", "in_progress", "other", "uncategorized",
];
const PREFIX = "VIDEO_EXPORT_FAILED:";
export const EXPORT_CANCELLED = "VIDEO_EXPORT_CANCELLED";

function isKnownCode(code: string): boolean {
  if (code === "native" || code === "unknown") return true;
  if (/^(hresult|transcode)_[0-9A-F]{8}$/.test(code)) return true;
  return code.startsWith("io_") && IO_KINDS.includes(code.slice(3));
}

export function parseExportFailure(text: string): ExportFailure {
  if (text.startsWith(PREFIX)) {
    const rest = text.slice(PREFIX.length);
    const colon = rest.indexOf(":");
    if (colon > 0) {
      const stage = rest.slice(0, colon);
      const code = rest.slice(colon + 1);
      if (STAGES.includes(stage) && isKnownCode(code)) return { stage, code };
    }
  }
  return { stage: "unknown", code: "unknown" };
}

const MESSAGES: Record<string, string> = {
  source: "Couldn't read the original video. Check that it is still available, then retry.",
  snapshot: "Couldn't prepare the video. Check temporary-folder access and free space, then retry.",
  render: "Couldn't render the video. Your edit is still here. Retry or report this error code.",
  save: "Couldn't save the copy to the library. Check library access and free space, then retry.",
  request: "Couldn't start the export. Reopen the video and retry.",
  progress: "Couldn't start the export. Retry the export.",
  annotations: "Couldn't prepare the annotations for export. Reduce their size or number, then retry.",
  open: "The copy was saved to the library, but couldn't be opened. Try Open again.",
};

export const failureMessage = (stage: string): string =>
  MESSAGES[stage] ?? "Couldn't export the video. Your edit is still here. Retry or report this error code.";

export type ExportPhase = "preparing" | "rendering" | "saving";

export interface ExportProgress {
  requestId: string;
  phase: string;
  progress: number | null;
}

// A payload of this request, its fraction kept within 0…1 (none when absent or not finite).
export function readProgress(payload: unknown, requestId: string | null): ExportProgress | null {
  if (!payload || typeof payload !== "object" || requestId === null) return null;
  const p = payload as Record<string, unknown>;
  if (p.requestId !== requestId) return null;
  const value = typeof p.progress === "number" && Number.isFinite(p.progress) ? Math.min(1, Math.max(0, p.progress)) : null;
  return { requestId, phase: typeof p.phase === "string" ? p.phase : "rendering", progress: value };
}

export function phaseText(phase: string): string {
  if (phase === "saving") return "Saving to library…";
  if (phase === "preparing") return "Preparing video…";
  return "Exporting video…";
}

export const percentText = (progress: number | null): string => (progress === null ? "" : ` ${Math.floor(progress * 100)}%`);

export function newRequestId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
