// The Shortcuts tab's fixed tables and pure rules: the six actions, chords from key events, which
// chords need a confirmation, their display labels, the row groups, and the in-app reference.

export type ShortcutActionId = "capture" | "record" | "ocr" | "library" | "recordingPauseResume" | "recordingStop";
export type ShortcutScope = "global" | "recording";
export type ShortcutAvailability = "enabled" | "occupied" | "disabled" | "systemManaged" | "inactive";

export interface ShortcutEntry {
  action: ShortcutActionId;
  scope: ShortcutScope;
  label?: string | null;
  defaultLabel: string;
  status: ShortcutAvailability;
  isDefault: boolean;
}

export interface ShortcutActionInfo {
  action: ShortcutActionId;
  title: string;
  description: string;
  icon: string;
  iconSize: number;
  launcher: string;
}

export const SHORTCUT_ACTIONS: readonly ShortcutActionInfo[] = [
  { action: "capture", title: "Screenshot", description: "Choose a window or region to capture.", icon: "camera.viewfinder", iconSize: 18, launcher: "vexo --capture" },
  { action: "record", title: "Record", description: "Choose a region for a new recording.", icon: "record.circle.fill", iconSize: 19, launcher: "vexo --record" },
  { action: "ocr", title: "Recognize Text", description: "Choose a region to recognize text.", icon: "text.viewfinder", iconSize: 19, launcher: "vexo --ocr" },
  { action: "library", title: "Show main window", description: "Bring Vexo to the front.", icon: "photo.on.rectangle", iconSize: 19, launcher: "vexo --library" },
  {
    action: "recordingPauseResume",
    title: "Pause/Resume Recording",
    description: "Pause/Resume Recording",
    icon: "pause.circle.fill",
    iconSize: 19,
    launcher: "vexo --toggle-recording-pause",
  },
  { action: "recordingStop", title: "Stop and Save Recording", description: "Stop and Save Recording", icon: "stop.fill", iconSize: 19, launcher: "vexo --stop-recording" },
];

export const actionInfo = (action: ShortcutActionId) => SHORTCUT_ACTIONS.find((info) => info.action === action)!;

const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "AltGraph", "Fn"]);
const MODIFIER_CODES = new Set(["ControlLeft", "ControlRight", "ShiftLeft", "ShiftRight", "AltLeft", "AltRight", "MetaLeft", "MetaRight"]);

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export const isModifierOnly = (e: Pick<KeyLike, "key" | "code">) => MODIFIER_KEYS.has(e.key) || MODIFIER_CODES.has(e.code);
export const isPrintScreen = (e: Pick<KeyLike, "key" | "code">) => e.code === "PrintScreen" || e.key === "PrintScreen";

// The held modifiers in the fixed order, then the key part: "Control+Shift+KeyA".
export function chordFrom(e: KeyLike, keyPart: string): string {
  const parts: string[] = [];
  if (e.ctrlKey) parts.push("Control");
  if (e.altKey) parts.push("Alt");
  if (e.shiftKey) parts.push("Shift");
  if (e.metaKey) parts.push("Super");
  parts.push(keyPart);
  return parts.join("+");
}

const STRONG_MODIFIERS = new Set(["control", "ctrl", "alt", "super", "meta", "command"]);

// A chord without Control, Alt or Super whose key also types or navigates elsewhere.
export function needsConfirmation(chord: string): boolean {
  const parts = chord.split("+");
  const key = parts[parts.length - 1];
  if (parts.slice(0, -1).some((part) => STRONG_MODIFIERS.has(part.toLowerCase()))) return false;
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(key) || key === "PrintScreen") return false;
  const lower = key.toLowerCase();
  return !lower.startsWith("audiovolume") && !lower.startsWith("media");
}

const KEY_LABELS: Record<string, string> = {
  Space: "Space", Enter: "Enter", Tab: "Tab", Escape: "Esc", ArrowUp: "↑", ArrowDown: "↓", ArrowLeft: "←", ArrowRight: "→",
  Backspace: "Backspace", Delete: "Delete", PageUp: "Page Up", PageDown: "Page Down", CapsLock: "Caps Lock", NumLock: "Num Lock",
  ScrollLock: "Scroll Lock", PrintScreen: "Print Screen", Backquote: "`", Minus: "-", Equal: "=", BracketLeft: "[", BracketRight: "]",
  Backslash: "\\", IntlBackslash: "\\", Semicolon: ";", Quote: "'", Comma: ",", Period: ".", Slash: "/", NumpadAdd: "Num +",
  NumpadSubtract: "Num -", NumpadMultiply: "Num *", NumpadDivide: "Num /", NumpadDecimal: "Num .", NumpadEnter: "Num Enter", NumpadEqual: "Num =",
};

const MODIFIER_LABELS: Record<string, string> = { control: "Ctrl", ctrl: "Ctrl", alt: "Alt", shift: "Shift", super: "Win", meta: "Win", command: "Win" };

// The label of a chord the core has not bound yet: "Control+Shift+KeyA" → "Ctrl+Shift+A".
export function chordLabel(chord: string): string {
  const parts = chord.split("+");
  const key = parts.pop() ?? "";
  const mods = parts.map((part) => MODIFIER_LABELS[part.toLowerCase()] ?? part);
  const keyLabel = KEY_LABELS[key] ?? key.replace(/^(Key|Digit)/, "").replace(/^Numpad/, "Num ");
  return [...mods, keyLabel].join("+");
}

// The global group, then the recording group, each in action-table order; empty groups left out.
export function groupsOf(entries: readonly ShortcutEntry[]): Array<{ scope: ShortcutScope; entries: ShortcutEntry[] }> {
  const ordered = SHORTCUT_ACTIONS.map((info) => entries.find((entry) => entry.action === info.action)).filter((e): e is ShortcutEntry => !!e);
  return (["global", "recording"] as const)
    .map((scope) => ({ scope, entries: ordered.filter((entry) => entry.scope === scope) }))
    .filter((group) => group.entries.length > 0);
}

export const recorderWidth = (labels: readonly string[]) => (labels.some((label) => [...label].length > 24) ? 300 : 240);

// The in-app reference. "Mod" is Ctrl (⌘ on macOS); "/" between keys means either.
export interface ReferenceRow {
  name: string;
  keys: string;
  macOnly?: boolean;
}

export const IN_APP_SHORTCUTS: ReadonlyArray<{ group: string; rows: readonly ReferenceRow[] }> = [
  {
    group: "Capture and image editing",
    rows: [
      { name: "Select", keys: "V" }, { name: "Pen", keys: "P" }, { name: "Rectangle", keys: "R" }, { name: "Line", keys: "L" },
      { name: "Arrow", keys: "A" }, { name: "Text", keys: "T" }, { name: "Label bubble", keys: "B" }, { name: "Numbered callout", keys: "N" },
      { name: "Mosaic", keys: "M" }, { name: "Watermark", keys: "W" }, { name: "Crop saved image", keys: "C" },
      { name: "Finish screenshot / save image", keys: "Enter" }, { name: "Undo", keys: "Mod Z" }, { name: "Redo", keys: "Shift Mod Z" },
      { name: "Delete selected annotation", keys: "Delete / ⌫" }, { name: "Copy screenshot while annotating", keys: "Mod C" },
      { name: "Copy color before annotating", keys: "Mod C" }, { name: "Cancel capture / close image editor", keys: "Esc" },
      { name: "Cancel countdown", keys: "Esc" },
    ],
  },
  {
    group: "Editing text",
    rows: [
      { name: "Finish text", keys: "Enter" }, { name: "New line", keys: "Shift Enter" }, { name: "Finish callout text", keys: "Mod Enter" },
      { name: "Cancel text edit", keys: "Esc" },
    ],
  },
  {
    group: "Library and previews",
    rows: [
      { name: "Search", keys: "Mod F" }, { name: "Select all in selection mode", keys: "Mod A" }, { name: "Paste image into library", keys: "Mod V" },
      { name: "Copy focused capture or preview", keys: "Mod C" }, { name: "Open focused capture", keys: "Enter / Space" },
      { name: "Clear selection / close menu", keys: "Esc" }, { name: "Close preview or pinned image", keys: "Esc / Mod W" },
    ],
  },
  {
    group: "Video playback and editing",
    rows: [
      { name: "Play / pause video", keys: "Space" }, { name: "Seek 5 seconds in playback", keys: "← / →" }, { name: "Split clip", keys: "S" },
      { name: "Delete selected clip or effect", keys: "Delete / ⌫" }, { name: "Undo", keys: "Mod Z" }, { name: "Redo", keys: "Shift Mod Z" },
      { name: "Save video project", keys: "Mod S" }, { name: "Close video", keys: "Mod W" }, { name: "Reorder focused clip", keys: "Alt ← / →" },
      { name: "Trim focused edge by 0.1 seconds", keys: "← / →" }, { name: "Trim focused edge by 1 second", keys: "Shift ← / →" },
      { name: "Reorder selected effect layer", keys: "Alt ↑ / ↓", macOnly: true },
    ],
  },
];

// The key caps of one reference row, "/" kept as the "or" between them.
export function referenceCaps(keys: string, mac: boolean): string[] {
  return keys.split(" ").map((part) => (part === "Mod" ? (mac ? "⌘" : "Ctrl") : mac && part === "Shift" ? "⇧" : mac && part === "Alt" ? "⌥" : part));
}

// --- The desktop portal panel -------------------------------------------------------------

export type PortalState = "unsupported" | "checking" | "unavailable" | "ready" | "connecting" | "active" | "declined" | "failed" | "closed";
export type PortalOperation = "setup" | "configure" | "refresh" | "disconnect";

export interface PortalStatus {
  revision: number;
  status: PortalState;
  available: boolean;
  canConfigure: boolean;
  appId: string;
  bindings: Array<{ id: string; description: string; command: string; trigger: string | null }>;
}

export const PORTAL_STATUS_LINES: Record<PortalState, string> = {
  unsupported: "Desktop shortcuts are unavailable in this session.",
  checking: "Checking desktop shortcut support…",
  unavailable: "This desktop does not provide a usable GlobalShortcuts Portal. Use the commands below.",
  ready: "Set up shortcuts with your desktop's permission dialog.",
  connecting: "Waiting for desktop shortcut approval…",
  active: "Current desktop bindings",
  declined: "Shortcut permission was declined or setup was cancelled. No Portal shortcuts are active.",
  failed: "Desktop shortcut setup failed. No Portal shortcuts are active. Use the commands below or retry.",
  closed: "The desktop shortcut session ended. Reconnect to use Portal shortcuts again.",
};

export const PORTAL_BINDINGS = [
  { id: "capture", title: "Capture", command: "vexo --capture" },
  { id: "pause-resume", title: "Pause/Resume Recording", command: "vexo --toggle-recording-pause" },
  { id: "stop", title: "Stop Recording", command: "vexo --stop-recording" },
] as const;

// The panel's buttons for a status and the running operation; "cancel" is Cancel Setup.
export function portalButtons(status: PortalStatus | null, running: PortalOperation | null) {
  const state = status?.status;
  const settled = running === null && state !== "connecting" && state !== "checking";
  const buttons: Array<{ id: PortalOperation | "cancel"; label: string; disabled: boolean }> = [];
  if (status?.canConfigure && state === "active") {
    buttons.push({ id: "configure", label: "Open Desktop Shortcut Settings", disabled: !settled });
  } else {
    buttons.push({
      id: "setup",
      label: state === "closed" ? "Reconnect Desktop Shortcuts" : "Set Up Desktop Shortcuts",
      disabled: !settled || !status || state === "unavailable",
    });
  }
  buttons.push({ id: "refresh", label: "Refresh Shortcut Status", disabled: !settled });
  if (state === "active") buttons.push({ id: "disconnect", label: "Disconnect Desktop Shortcuts", disabled: !settled });
  if (running === "setup") buttons.push({ id: "cancel", label: "Cancel Setup", disabled: false });
  return buttons;
}

export function portalStatusFrom(answer: unknown): PortalStatus {
  const value = answer as Partial<PortalStatus> | null;
  if (!value || typeof value.revision !== "number" || typeof value.status !== "string" || !Array.isArray(value.bindings)) {
    throw "unexpected desktop shortcut status";
  }
  return value as PortalStatus;
}
