// The pin window's rules that need no window: the zoom text, the marked view and the corner drag.
export type MenuItem = "width" | "fit" | "actual";
export const MENU_ITEMS: readonly MenuItem[] = ["width", "fit", "actual"];
export const MENU_LABELS: Record<MenuItem, string> = { width: "Fit width", fit: "Fit image", actual: "Actual size" };

// The zoom as a percentage with one decimal.
export function zoomText(zoom: number | null): string {
  return zoom === null ? "—" : `${Math.round(zoom * 1000) / 10}%`;
}

// The menu item that marks the current view.
export function currentMenuItem(mode: string, zoom: number, picture: { width: number; height: number }, view: { width: number; height: number }): MenuItem | null {
  if (mode === "manual") return Math.abs(zoom - 1) <= 0.001 ? "actual" : null;
  if (mode === "auto") {
    const tall = picture.height > 2 * picture.width || (picture.height * view.width) / picture.width > view.height + 1;
    return tall ? "width" : "fit";
  }
  return mode === "width" ? "width" : mode === "fit" ? "fit" : null;
}

// The factor of a corner drag: the larger relative move (the vertical one on a tie), never below
// what keeps the window 80 × 60 (a window already smaller does not shrink further).
export function resizeFactor(dx: number, dy: number, width: number, height: number): number {
  const rx = dx / width, ry = dy / height;
  const change = Math.abs(rx) > Math.abs(ry) ? rx : ry;
  const floor = Math.min(1, Math.max(80 / width, 60 / height));
  return Math.max(floor, 1 + change);
}
