// The Settings view's tabs in strip order, and the keys that move between them.

export const SETTINGS_TABS = [
  { id: "general", label: "General" },
  { id: "shortcuts", label: "Shortcuts" },
  { id: "ocr", label: "Text Recognition" },
  { id: "about", label: "About" },
] as const;

export type SettingsTab = (typeof SETTINGS_TABS)[number]["id"];

// The index of the tab that a key on the tab at `index` selects, or null for any other key.
// Arrows wrap around; Home and End go to the ends.
export function tabForKey(key: string, index: number, count: number): number | null {
  switch (key) {
    case "ArrowRight":
      return (index + 1) % count;
    case "ArrowLeft":
      return (index - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}
