// What the viewer window decides without the page: its states, how an availability answer maps to
// one, the time format of every video control and the remembered playback rate.
import type { AssetDto } from "../../ipc";

export type ViewerState =
  | { kind: "loading" }
  | { kind: "ready"; item: AssetDto }
  | { kind: "missing"; item: AssetDto | null }
  | { kind: "unreadable"; item: AssetDto | null; libraryUnavailable: boolean; availabilityUnknown: boolean }
  | { kind: "playbackFailed"; item: AssetDto };

// The state for an availability status (null: the check itself failed).
export function stateForAvailability(status: string | null, item: AssetDto | null): ViewerState {
  const unreadable = (libraryUnavailable: boolean, availabilityUnknown: boolean): ViewerState => ({
    kind: "unreadable",
    item,
    libraryUnavailable,
    availabilityUnknown,
  });
  if (status === null) return item ? { kind: "playbackFailed", item } : unreadable(false, true);
  if (status === "missing") return { kind: "missing", item };
  if (status === "unreadable") return unreadable(false, false);
  if (status === "libraryUnavailable") return unreadable(true, false);
  return item ? { kind: "playbackFailed", item } : unreadable(false, false);
}

export function formatVideoTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "—";
  const n = Math.floor(seconds * 10 + 0.5);
  const minutes = Math.floor(n / 600);
  const secs = Math.floor(n / 10) % 60;
  return `${minutes}:${String(secs).padStart(2, "0")}.${n % 10}`;
}

export const PLAYBACK_RATE_KEY = "vexo.video.playback-rate";
export const PLAYBACK_PRESETS = [0.5, 0.75, 1, 1.25, 1.5, 2] as const;

export const isPlaybackRate = (value: number): boolean => Number.isFinite(value) && value >= 0.1 && value <= 8;

export function readPlaybackRate(stored: string | null): number {
  if (stored === null || stored.trim() === "") return 1;
  const value = Number(stored);
  return isPlaybackRate(value) ? value : 1;
}

export function loadPlaybackRate(): number {
  try {
    return readPlaybackRate(window.localStorage.getItem(PLAYBACK_RATE_KEY));
  } catch {
    return 1;
  }
}

export function storePlaybackRate(rate: number): void {
  try {
    window.localStorage.setItem(PLAYBACK_RATE_KEY, String(rate));
  } catch {
    // Remembering the rate is a convenience only.
  }
}

// Where a pointer at `clientX` lies on a bar, with a 6 px inset at both ends.
export function barValue(clientX: number, rect: { left: number; width: number }, max: number): number {
  const inner = Math.max(1, rect.width - 12);
  const ratio = Math.min(1, Math.max(0, (clientX - rect.left - 6) / inner));
  return ratio * max;
}
