// Marquee selection over the grid's empty space: a rectangle in the grid's scrolled coordinates
// that, once moved 5 px, adds every card it touches to the selection.
import { useState, type MutableRef } from "preact/hooks";
import { rectsIntersect } from "./model";

export interface Marquee {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export function useMarquee(grid: MutableRef<HTMLDivElement | null>, busy: boolean, selected: () => ReadonlySet<string>, select: (ids: Set<string>) => void) {
  const [marquee, setMarquee] = useState<Marquee | null>(null);
  const at = (element: HTMLElement, event: PointerEvent) => {
    const box = element.getBoundingClientRect();
    return { x: event.clientX - box.left + element.scrollLeft, y: event.clientY - box.top + element.scrollTop };
  };
  const onPointerDown = (event: PointerEvent) => {
    const element = grid.current;
    const target = event.target as HTMLElement;
    if (!element || event.button !== 0 || busy || target.closest(".library-card, button, input, a, [role=menu]")) return;
    const { x, y } = at(element, event);
    element.setPointerCapture?.(event.pointerId);
    setMarquee({ x0: x, y0: y, x1: x, y1: y });
  };
  const onPointerMove = (event: PointerEvent) => {
    const element = grid.current;
    if (!marquee || !element) return;
    const { x, y } = at(element, event);
    setMarquee({ ...marquee, x1: x, y1: y });
  };
  const onPointerUp = () => {
    const element = grid.current;
    const rect = marquee;
    setMarquee(null);
    if (!rect || !element || Math.hypot(rect.x1 - rect.x0, rect.y1 - rect.y0) < 5) return;
    const box = element.getBoundingClientRect();
    const area = { left: Math.min(rect.x0, rect.x1), right: Math.max(rect.x0, rect.x1), top: Math.min(rect.y0, rect.y1), bottom: Math.max(rect.y0, rect.y1) };
    const next = new Set(selected());
    for (const card of element.querySelectorAll<HTMLElement>("[data-card-id]")) {
      const r = card.getBoundingClientRect();
      const left = r.left - box.left + element.scrollLeft;
      const top = r.top - box.top + element.scrollTop;
      if (rectsIntersect(area, { left, top, right: left + r.width, bottom: top + r.height })) next.add(card.dataset.cardId as string);
    }
    select(next);
  };
  return { marquee, handlers: { onPointerDown, onPointerMove, onPointerUp } };
}
