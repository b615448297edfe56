// Tagging by drag and drop: a press on a card prepares a drag of the selection (or of the card
// alone); after 6 px it starts, the chip under the pointer is highlighted, and a release over a
// chip tags the dragged captures. Escape, a lost focus or a release elsewhere cancels.
import { useEffect, useRef } from "preact/hooks";
import type { AssetDto } from "../../ipc";
import type { LibraryStore } from "./store";
import { selectionOf } from "./guards";
import { listen } from "../../components/listen";

interface Drag {
  ids: string[];
  start: { x: number; y: number };
  pointer: number;
  element: HTMLElement;
  active: boolean;
}

const chipAt = (x: number, y: number): string | null =>
  (document.elementFromPoint(x, y) as HTMLElement | null)?.closest?.("[data-tag-chip]")?.getAttribute("data-tag-chip") ?? null;

export function useTagDrag(store: LibraryStore, allowed: () => boolean) {
  const drag = useRef<Drag | null>(null);
  // The click that ends a drag must not open the card.
  const swallowClick = useRef(false);

  const cancel = () => {
    const active = drag.current;
    drag.current = null;
    document.documentElement.classList.remove("is-grabbing");
    if (active?.active) store.actions.setDragTag(null);
  };

  const start = (item: AssetDto, event: PointerEvent) => {
    if (!allowed()) return;
    const s = store.get();
    const ids = s.selected.has(item.id) ? selectionOf(s) : [item.id];
    drag.current = { ids, start: { x: event.clientX, y: event.clientY }, pointer: event.pointerId, element: event.currentTarget as HTMLElement, active: false };
  };

  useEffect(() => {
    const onMove = (event: PointerEvent) => {
      const active = drag.current;
      if (!active || active.pointer !== event.pointerId) return;
      if (!active.active) {
        if (Math.hypot(event.clientX - active.start.x, event.clientY - active.start.y) < 6) return;
        active.active = true;
        active.element.setPointerCapture?.(event.pointerId);
        document.documentElement.classList.add("is-grabbing");
      }
      store.actions.setDragTag(chipAt(event.clientX, event.clientY));
    };
    const onUp = (event: PointerEvent) => {
      const active = drag.current;
      if (!active || active.pointer !== event.pointerId) return;
      cancel();
      if (!active.active) return;
      swallowClick.current = true;
      setTimeout(() => (swallowClick.current = false), 0);
      const tag = chipAt(event.clientX, event.clientY);
      if (tag !== null) void store.actions.tagByDrag(active.ids, tag);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && drag.current) cancel();
    };
    const stopPointer = listen(window, { pointermove: onMove, pointerup: onUp, pointercancel: cancel, blur: cancel });
    const stopKeys = listen(window, { keydown: onKey }, true);
    return () => {
      stopPointer();
      stopKeys();
    };
  }, []);

  return { start, cancel, consumeClick: () => swallowClick.current };
}
