// Windows drawn over the screen tell the core which parts they draw: the elements marked
// `data-drawn`, each with its corner radius. Where the screen does not composite, the core shapes
// the window to them, so what lies outside stays visible (X shows clear pixels as black there).
import { firstStateDrawn } from "./first-frame";
import { currentWindow } from "./ipc";

export interface DrawnRect {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
}

// The corner radius of an element's box as drawn: a percentage is of its shorter side.
export function cornerRadius(value: string, width: number, height: number): number {
  const n = Number.parseFloat(value);
  if (!Number.isFinite(n) || n <= 0) return 0;
  return value.trim().endsWith("%") ? (n / 100) * Math.min(width, height) : n;
}

// The flat list the core reads: x, y, width, height and radius of each non-empty part.
export function flattenDrawn(rects: DrawnRect[]): number[] {
  const out: number[] = [];
  for (const r of rects) {
    if (!(r.width > 0 && r.height > 0)) continue;
    out.push(r.x, r.y, r.width, r.height, Math.max(0, Math.min(r.radius, r.width / 2, r.height / 2)));
  }
  return out;
}

function measure(root: ParentNode): DrawnRect[] {
  const out: DrawnRect[] = [];
  root.querySelectorAll<Element>("[data-drawn]").forEach((element) => {
    const box = element.getBoundingClientRect();
    // "round": a disc or an SVG circle, whose box has no radius of its own.
    const radius = element.getAttribute("data-drawn") === "round"
      ? Math.min(box.width, box.height) / 2
      : cornerRadius(getComputedStyle(element).borderTopLeftRadius, box.width, box.height);
    out.push({ x: box.left, y: box.top, width: box.width, height: box.height, radius });
  });
  return out;
}

// Follows the marked elements (added, removed, resized, moved) and reports each new region once.
// Answers the function that stops following.
export function watchDrawnRegion(root: HTMLElement = document.body): () => void {
  let last = "";
  let timer = 0;
  // A timer, not an animation frame: a window shaped to little may draw no frames until told more.
  const report = () => {
    timer = 0;
    const rects = flattenDrawn(measure(root));
    const key = rects.join(",");
    if (key === last) return firstStateDrawn();
    last = key;
    void currentWindow.setDrawnRegion(rects).then(firstStateDrawn, () => {
      last = "";
      firstStateDrawn();
    });
  };
  const schedule = () => {
    if (!timer) timer = window.setTimeout(report, 0);
  };
  const mutations = new MutationObserver(schedule);
  mutations.observe(root, { subtree: true, childList: true, attributes: true, characterData: true });
  const sizes = new ResizeObserver(schedule);
  sizes.observe(root);
  window.addEventListener("resize", schedule);
  report();
  return () => {
    mutations.disconnect();
    sizes.disconnect();
    window.removeEventListener("resize", schedule);
    if (timer) clearTimeout(timer);
  };
}
