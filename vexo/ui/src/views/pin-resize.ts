// The pin's corner grip: dragging it resizes the window keeping the picture's aspect. One size
// request is in flight at a time; the latest pointer position waits for it.
import { useRef, useState } from "preact/hooks";
import { currentWindow } from "../ipc";
import { resizeFactor } from "./pin-rules";

interface ResizeDrag {
  pointer: number;
  startX: number;
  startY: number;
  width: number;
  height: number;
  pending: { x: number; y: number } | null;
  applying: boolean;
  cancelled: boolean;
}

export function usePinResize() {
  const resize = useRef<ResizeDrag | null>(null);
  const [resizing, setResizing] = useState(false);

  const applyResize = async () => {
    const drag = resize.current;
    if (!drag || drag.applying || !drag.pending) return;
    const point = drag.pending;
    drag.pending = null;
    drag.applying = true;
    const factor = resizeFactor(point.x - drag.startX, point.y - drag.startY, drag.width, drag.height);
    try {
      await currentWindow.setSize(Math.round(drag.width * factor), Math.round(drag.height * factor));
    } catch {
      drag.cancelled = true;
    }
    drag.applying = false;
    if (drag.cancelled) {
      if (resize.current === drag) resize.current = null;
      setResizing(false);
    } else void applyResize();
  };

  const onGripDown = async (event: PointerEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
    const drag: ResizeDrag = { pointer: event.pointerId, startX: event.screenX, startY: event.screenY, width: 0, height: 0, pending: null, applying: true, cancelled: false };
    resize.current = drag;
    setResizing(true);
    try {
      const size = await currentWindow.innerSize();
      drag.width = size.width;
      drag.height = size.height;
      drag.applying = false;
      void applyResize();
    } catch {
      if (resize.current === drag) resize.current = null;
      setResizing(false);
    }
  };
  const onGripMove = (event: PointerEvent) => {
    const drag = resize.current;
    if (!drag || drag.pointer !== event.pointerId) return;
    drag.pending = { x: event.screenX, y: event.screenY };
    void applyResize();
  };
  const onGripEnd = (event: PointerEvent) => {
    const drag = resize.current;
    if (!drag || drag.pointer !== event.pointerId) return;
    if (event.type === "pointerup") {
      drag.pending = { x: event.screenX, y: event.screenY };
      void applyResize().then(() => { if (resize.current === drag) resize.current = null; });
    } else {
      drag.cancelled = true;
      resize.current = null;
    }
    setResizing(false);
  };

  // Leaving the window drops a drag in progress.
  const cancelResize = () => {
    if (resize.current) resize.current.cancelled = true;
    resize.current = null;
    setResizing(false);
  };

  return {
    resizing,
    isResizing: () => resize.current !== null,
    cancelResize,
    gripHandlers: {
      onPointerDown: (event: PointerEvent) => void onGripDown(event),
      onPointerMove: onGripMove,
      onPointerUp: onGripEnd,
      onPointerCancel: onGripEnd,
      onLostPointerCapture: onGripEnd,
    },
  };
}
