// The click-through frame of a scrolling capture: dims the display outside the region, outlines
// it and says how to go on. The core keeps this window out of the grabbed frames.
import { useEffect, useState } from "preact/hooks";
import type { ScrollCaptureRegionProps } from "../router";
import { translate } from "../i18n";
import { watchDrawnRegion } from "../drawn-region";
import { hintSlot, snapSelection } from "./scroll-panel";
import { listen } from "../components/listen";

export default function ScrollCaptureRegionWindow({ x, y, width, height }: ScrollCaptureRegionProps) {
  const [size, setSize] = useState({ w: window.innerWidth, h: window.innerHeight, r: window.devicePixelRatio });
  useEffect(() => {
    const resize = () => setSize({ w: window.innerWidth, h: window.innerHeight, r: window.devicePixelRatio });
    return listen(window, { resize: resize });
  }, []);
  useEffect(() => watchDrawnRegion(), []);
  const sel = snapSelection(x, y, width, height, size.r, size.w, size.h);
  const dim = "rgba(0,0,0,0.45)";
  // Only the border and the hint are drawn where the screen does not composite: the dimming needs
  // a compositor, and the window is shaped to what is marked drawn.
  const box = (left: number, top: number, w: number, h: number, background: string, key: string) =>
    w > 0 && h > 0 ? <div key={key} data-drawn={key.startsWith("border") ? "" : undefined} style={{ position: "absolute", left: `${left}px`, top: `${top}px`, width: `${w}px`, height: `${h}px`, background }} /> : null;
  const hint = sel ? hintSlot(sel, size.w, size.h) : null;
  return (
    <div data-view="scroll-capture-region" class="vexo-scroll-region vexo-dark" style={{ position: "fixed", inset: 0, pointerEvents: "none", background: "transparent" }}>
      {sel && [
        box(0, 0, size.w, sel.top, dim, "above"),
        box(0, sel.top, sel.left, sel.bottom - sel.top, dim, "left"),
        box(sel.right, sel.top, size.w - sel.right, sel.bottom - sel.top, dim, "right"),
        box(0, sel.bottom, size.w, size.h - sel.bottom, dim, "below"),
        box(sel.left - 1, sel.top - 1, sel.right - sel.left + 2, 1, "var(--vexo-label, #f2f2f2)", "border-top"),
        box(sel.left - 1, sel.bottom, sel.right - sel.left + 2, 1, "var(--vexo-label, #f2f2f2)", "border-bottom"),
        box(sel.left - 1, sel.top, 1, sel.bottom - sel.top, "var(--vexo-label, #f2f2f2)", "border-left"),
        box(sel.right, sel.top, 1, sel.bottom - sel.top, "var(--vexo-label, #f2f2f2)", "border-right"),
      ]}
      {hint && (
        <div class="vexo-scroll-region__hint" style={{ position: "absolute", left: `${hint.left}px`, top: `${hint.top}px`, width: `${hint.width}px`, height: "28px", lineHeight: "28px", textAlign: "center", fontSize: "11px", whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis", color: "#f2f2f2" }}>
          <span data-drawn class="vexo-scroll-region__hint-text" style={{ background: "rgba(0,0,0,0.6)", borderRadius: "6px", padding: "3px 8px" }}>{translate("Scroll up or down")}</span>
        </div>
      )}
    </div>
  );
}
