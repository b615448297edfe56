// The text-fit probe: every piece of text on screen either fits its box or ends in an ellipsis, is not
// cut by a box around it or by the window's edge (unless that box scrolls to it), and text in a
// control laid out as one line (a button, a tab, a menu row) stays on one line.
import type { Page } from "playwright-core";

export interface TextProblem {
  kind: "clipped" | "overflows" | "wraps" | "cut off";
  text: string;
}

export function textProblems(page: Page): Promise<TextProblem[]> {
  return page.evaluate(() => {
    const problems: Array<{ kind: "clipped" | "overflows" | "wraps" | "cut off"; text: string }> = [];
    const outside = (r: DOMRect, box: { left: number; top: number; right: number; bottom: number }) =>
      r.left < box.left - 1 || r.top < box.top - 1 || r.right > box.right + 1 || r.bottom > box.bottom + 1;
    // The boxes that cut what they hold, nearest first, up to the first that scrolls (what it cuts
    // can be scrolled to); the window last when nothing scrolls.
    const cutters = (el: HTMLElement) => {
      const boxes: DOMRect[] = [];
      for (let at = el.parentElement; at && at !== document.documentElement; at = at.parentElement) {
        const style = getComputedStyle(at);
        const overflow = [style.overflowX, style.overflowY];
        if (overflow.some((o) => o === "auto" || o === "scroll")) return boxes;
        if (overflow.some((o) => o === "hidden" || o === "clip")) boxes.push(at.getBoundingClientRect());
      }
      boxes.push(new DOMRect(0, 0, innerWidth, innerHeight));
      return boxes;
    };
    const oneLine = "button, [role=tab], [role=menuitem], [role=option], .vexo-button";
    for (const el of document.querySelectorAll<HTMLElement>("body *")) {
      const texts = [...el.childNodes].filter((node) => node.nodeType === Node.TEXT_NODE && node.textContent!.trim() !== "");
      if (texts.length === 0) continue;
      const box = el.getBoundingClientRect();
      if (box.width === 0 || box.height === 0 || el.closest("[hidden], [aria-hidden=true]")) continue;
      // Text for screen readers only, kept in a one-pixel box.
      if (box.width <= 1 && box.height <= 1) continue;
      const style = getComputedStyle(el);
      if (style.visibility !== "visible" || Number(style.opacity) === 0) continue;
      const text = texts.map((node) => node.textContent!.trim()).join(" ");
      // The rectangles of the element's own text, one per line box it takes.
      const rects = texts.flatMap((node) => {
        const range = document.createRange();
        range.selectNodeContents(node);
        return [...range.getClientRects()].filter((r) => r.width > 0);
      });
      const ellipsis = style.textOverflow === "ellipsis";
      // Cut by its own box without an ellipsis.
      if (style.overflowX !== "visible" && el.scrollWidth > el.clientWidth + 1 && !ellipsis) problems.push({ kind: "clipped", text });
      // Running out of a box that lets it show over its neighbours.
      else if (style.overflowX === "visible" && rects.some((r) => r.right > box.right + 1 || r.left < box.left - 1)) problems.push({ kind: "overflows", text });
      // Cut by a box around it or by the window: what shows of a box that cuts its own text is the box.
      else if (cutters(el).some((cut) => (style.overflowX !== "visible" ? [box] : rects).some((r) => outside(r, cut)))) problems.push({ kind: "cut off", text });
      if (el.closest(oneLine)) {
        // A second line starts at least half a line below the first.
        const tops = rects.map((r) => r.top).sort((a, b) => a - b);
        const half = (parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.2) / 2;
        if (tops.length > 1 && tops[tops.length - 1] - tops[0] > half) problems.push({ kind: "wraps", text });
      }
    }
    return problems;
  });
}
