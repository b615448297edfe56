// The overlay's recording options: the rules by which a switch, the format and the microphone
// choice change the options record, what the switches show, the start failure's banner text, and
// where the options panel goes beside the selection.
import type { RecordingOptions } from "../ipc";
import type { Rect } from "../picture/geometry";

export type SwitchKey = "capturesSystemAudio" | "capturesMicrophone" | "showsCursor" | "highlightsClicks";

// Every change made in the panel asks for the countdown again.
export function toggled(options: RecordingOptions, key: SwitchKey): RecordingOptions {
  const next = { ...options, [key]: !options[key], usesCountdown: true };
  if (key === "showsCursor" && !next.showsCursor) next.highlightsClicks = false;
  return next;
}

export function withFormat(options: RecordingOptions, format: RecordingOptions["outputFormat"]): RecordingOptions {
  return { ...options, outputFormat: format, usesCountdown: true };
}

// The menu's empty value is the system default microphone.
export function withMicrophone(options: RecordingOptions, value: string): RecordingOptions {
  return { ...options, capturesMicrophone: true, usesCountdown: true, microphoneDeviceId: value === "" ? null : value };
}

export interface Support {
  systemAudio: boolean;
  microphone: boolean;
  clickHighlights: boolean;
}

export interface SwitchView {
  key: SwitchKey;
  label: string;
  checked: boolean;
  disabled: boolean;
  tooltip: string;
}

const GIF_TOOLTIP = "GIF · 12 fps · 720 px long edge · No audio";
const UNAVAILABLE = "Unavailable on this platform";

// The four switches as shown: a GIF greys out the sound without changing what is stored.
export function switchViews(options: RecordingOptions, support: Support): SwitchView[] {
  const gif = options.outputFormat === "gif";
  const sound = (key: SwitchKey, label: string, supported: boolean): SwitchView => ({
    key,
    label,
    checked: !gif && supported && options[key] === true,
    disabled: gif || !supported,
    tooltip: gif ? GIF_TOOLTIP : supported ? label : UNAVAILABLE,
  });
  const highlight: SwitchView = {
    key: "highlightsClicks",
    label: "Click highlight",
    checked: options.showsCursor && support.clickHighlights && options.highlightsClicks,
    disabled: !support.clickHighlights || !options.showsCursor,
    tooltip: !support.clickHighlights ? UNAVAILABLE : !options.showsCursor ? "Enable pointer to highlight clicks" : "Click highlight",
  };
  return [
    sound("capturesSystemAudio", "System audio", support.systemAudio),
    sound("capturesMicrophone", "Microphone", support.microphone),
    { key: "showsCursor", label: "Pointer", checked: options.showsCursor, disabled: false, tooltip: "Pointer" },
    highlight,
  ];
}

const START_FAILURES = [
  "The selected microphone is unavailable. Choose another microphone and try again.",
  "Microphone access is off. Enable Vexo in System Settings to record your microphone.",
];

export function startFailureText(error: unknown): string {
  const text = String(error);
  return START_FAILURES.find((known) => text.includes(known)) ?? "Could not start screen recording.";
}

export type MicrophoneMenuState = "unloaded" | "loading" | "ready" | "failed";

// What the menu shows in place of a value that has no choice (none when it has one).
export function microphoneMissingLabel(state: MicrophoneMenuState, deviceId: string | null, ids: readonly string[]): string {
  if (state === "loading") return "Loading microphones…";
  if (state === "failed") return "Unable to load microphones";
  if (state === "ready" && deviceId !== null && !ids.includes(deviceId)) return "Selected microphone is unavailable";
  return "Choose microphone";
}

export interface PanelPlacement {
  x: number;
  y: number;
  width: number;
  maxHeight: number;
  constrained: boolean;
}

const GAP = 12;
const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));
const inside = (r: Rect, area: Rect) =>
  r.x >= area.x - 0.5 && r.y >= area.y - 0.5 && r.x + r.width <= area.x + area.width + 0.5 && r.y + r.height <= area.y + area.height + 0.5;
const overlaps = (a: Rect, b: Rect) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
const grown = (r: Rect, by: number): Rect => ({ x: r.x - by, y: r.y - by, width: r.width + 2 * by, height: r.height + 2 * by });

// The options panel beside (or inside) the selection, clear of the mode selector.
export function placeRecordOptions(
  selection: Rect,
  bounds: Rect,
  modeSelector: Rect | null,
  measuredHeight: number,
  sizeControlsOpen: boolean,
): PanelPlacement {
  const area: Rect = { x: bounds.x + 8, y: bounds.y + 8, width: Math.max(bounds.width - 16, 0), height: Math.max(bounds.height - 16, 0) };
  const w = Math.min(336, area.width);
  const h = Math.min(measuredHeight, area.height);
  const clear = (r: Rect) => !modeSelector || !overlaps(r, grown(modeSelector, GAP));
  const centreX = clamp(selection.x + selection.width / 2 - w / 2, area.x, area.x + area.width - w);
  const centreY = clamp(selection.y + selection.height / 2 - h / 2, area.y, area.y + area.height - h);
  const done = (x: number, y: number, maxHeight: number): PanelPlacement => ({ x, y, width: w, maxHeight, constrained: maxHeight < 128 });

  const centred: Rect = { x: centreX, y: centreY, width: w, height: h };
  if (inside(centred, grown(selection, -GAP)) && clear(centred)) return done(centreX, centreY, area.height);

  const middleY = selection.y + selection.height / 2 - h / 2;
  const candidates: Array<[number, number]> = [
    [centreX, selection.y + selection.height + GAP],
    [centreX, selection.y - h - GAP - (sizeControlsOpen ? 38 : 0)],
    [selection.x + selection.width + (sizeControlsOpen ? 80 : GAP), middleY],
    [selection.x - w - GAP, middleY],
  ];
  for (const [x, y] of candidates) {
    const r = { x, y, width: w, height: h };
    if (inside(r, area) && clear(r)) return done(x, y, area.height);
  }

  // Around the mode selector: the free parts of the area, nearest to the centred position.
  const parts: Rect[] = [];
  if (!modeSelector) parts.push(area);
  else {
    const m = grown(modeSelector, GAP);
    const right = area.x + area.width, bottom = area.y + area.height;
    parts.push(
      { x: area.x, y: area.y, width: area.width, height: m.y - area.y },
      { x: area.x, y: m.y + m.height, width: area.width, height: bottom - (m.y + m.height) },
      { x: area.x, y: area.y, width: m.x - area.x, height: area.height },
      { x: m.x + m.width, y: area.y, width: right - (m.x + m.width), height: area.height },
    );
  }
  const wide = parts.filter((p) => p.width >= w && p.height > 0);
  if (wide.length === 0) return done(centreX, centreY, area.height);
  const tall = wide.filter((p) => p.height >= h);
  const pick = (p: Rect) => {
    const ph = Math.min(h, p.height);
    const x = clamp(centreX, p.x, p.x + p.width - w), y = clamp(centreY, p.y, p.y + p.height - ph);
    return { p, x, y, d: Math.hypot(x - centreX, y - centreY) };
  };
  const best = tall.length
    ? tall.map(pick).sort((a, b) => a.d - b.d)[0]
    : pick(wide.reduce((a, b) => (b.height > a.height ? b : a)));
  return done(best.x, best.y, best.p.height);
}
