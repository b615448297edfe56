// The timeline's height, dragged on its separator (or stepped with the arrow keys) within the
// bounds the editor's own height allows; a double click restores the default.
import { useRef, useState, type MutableRef } from "preact/hooks";

export const DEFAULT_TIMELINE_HEIGHT = 230;

export function timelineHeightBounds(editorHeight: number | null): { min: number; max: number } {
  const max = Math.max(160, Math.min(360, 0.45 * (editorHeight && editorHeight > 0 ? editorHeight : 700)));
  return { min: 160, max };
}

export function useTimelineHeight(rootRef: MutableRef<HTMLDivElement | null>) {
  const [height, setHeight] = useState(DEFAULT_TIMELINE_HEIGHT);
  const heightDrag = useRef<{ pointer: number; startY: number; height: number } | null>(null);

  const clampHeight = (value: number) => {
    const bounds = timelineHeightBounds(rootRef.current?.parentElement?.getBoundingClientRect().height ?? null);
    return Math.min(bounds.max, Math.max(bounds.min, value));
  };

  const separatorHandlers = {
    onDblClick: () => setHeight(clampHeight(DEFAULT_TIMELINE_HEIGHT)),
    onPointerDown: (event: PointerEvent) => {
      if (event.button !== 0) return;
      (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
      heightDrag.current = { pointer: event.pointerId, startY: event.clientY, height };
    },
    onPointerMove: (event: PointerEvent) => {
      const drag = heightDrag.current;
      if (drag && drag.pointer === event.pointerId) setHeight(clampHeight(drag.height - (event.clientY - drag.startY)));
    },
    onPointerUp: () => (heightDrag.current = null),
    onPointerCancel: () => (heightDrag.current = null),
    onKeyDown: (event: KeyboardEvent) => {
      if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
      event.preventDefault();
      setHeight(clampHeight(height + (event.key === "ArrowUp" ? 20 : -20)));
    },
  };
  return { height, separatorHandlers };
}
