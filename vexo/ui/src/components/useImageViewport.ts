// Zoom, fit and pan of one picture inside a scrolling container (screenshot editor, pin window):
// keeps the view mode and zoom, turns wheel, key and pointer input into view changes, and reports
// the part of the picture in view.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { isComposing, isTextField } from "./text-composition";
import { watchDisplayScale } from "./display-scale";
import {
  DEFAULT_CONTAINER,
  clampZoom,
  computeLayout,
  imagePointAt,
  scrollForPoint,
  visibleViewport,
  wheelZoomFactor,
  type Point,
  type Size,
  type ViewMode,
} from "./viewport-layout";
import { listen } from "./listen";

export interface ImageViewportOptions {
  padding?: number;
  allowUpscale?: boolean;
  alignLongImagesToTop?: boolean;
  fitWidthWhenOverflowing?: boolean;
  isInteracting?: () => boolean;
}


export function useImageViewport(image: Size | null, key: string, disabled: boolean, options: ImageViewportOptions = {}) {
  const padding = options.padding ?? 12;
  const layoutOptions = {
    padding,
    allowUpscale: options.allowUpscale ?? false,
    alignLongImagesToTop: options.alignLongImagesToTop ?? false,
    fitWidthWhenOverflowing: options.fitWidthWhenOverflowing ?? false,
  };
  const containerRef = useRef<HTMLDivElement | null>(null);
  const [container, setContainer] = useState<Size>(DEFAULT_CONTAINER);
  const [ratio, setRatio] = useState(typeof window === "undefined" ? 1 : window.devicePixelRatio || 1);
  const [view, setView] = useState<{ mode: ViewMode; zoom: number }>({ mode: "auto", zoom: 1 });
  const [scroll, setScroll] = useState<Point>({ x: 0, y: 0 });
  const [panReady, setPanReady] = useState(false);
  const [panning, setPanning] = useState(false);
  const gesture = useRef(false);
  const pan = useRef<{ pointer: number; start: Point; scroll: Point } | null>(null);
  const pendingScroll = useRef<Point | null>(null);

  const size = image ?? { width: 1, height: 1 };
  const layout = useMemo(
    () => computeLayout(size, container, ratio, view.mode, view.zoom, layoutOptions),
    [size.width, size.height, container.width, container.height, ratio, view.mode, view.zoom, padding,
      layoutOptions.allowUpscale, layoutOptions.alignLongImagesToTop, layoutOptions.fitWidthWhenOverflowing],
  );
  const state = useRef({ layout, container, scroll, view, ratio });
  state.current = { layout, container, scroll, view, ratio };

  const blocked = () => disabled || gesture.current || (options.isInteracting?.() ?? false);

  const changeView = useCallback((mode: ViewMode, zoom?: number, anchor?: Point) => {
    if (blocked() || !image) return;
    const current = state.current;
    const at = anchor ?? { x: current.container.width / 2, y: current.container.height / 2 };
    const point = imagePointAt(current.layout, current.scroll, at);
    const nextZoom = clampZoom(zoom ?? current.layout.zoom, current.layout.zoom);
    const next = computeLayout(image, current.container, current.ratio, mode, nextZoom, layoutOptions);
    const nextScroll = scrollForPoint(next, current.container, point, at);
    pendingScroll.current = nextScroll;
    setView({ mode, zoom: mode === "manual" ? nextZoom : next.zoom });
    setScroll(nextScroll);
  }, [image?.width, image?.height, disabled]);

  const zoomBy = useCallback((factor: number, anchor?: Point) => {
    changeView("manual", state.current.layout.zoom * factor, anchor);
  }, [changeView]);

  // A new item or image size starts over.
  useEffect(() => {
    setView({ mode: "auto", zoom: 1 });
    setScroll({ x: 0, y: 0 });
    pendingScroll.current = { x: 0, y: 0 };
  }, [key, image?.width, image?.height]);

  // Apply scroll offsets after the surface has its new size.
  useLayoutEffect(() => {
    const element = containerRef.current;
    const target = pendingScroll.current;
    if (!element || !target) return;
    pendingScroll.current = null;
    element.scrollLeft = target.x;
    element.scrollTop = target.y;
  });

  // Resizes and pixel-ratio changes keep the image point under the centre in place.
  useEffect(() => {
    const element = containerRef.current;
    if (!element) return;
    const measure = () => {
      const next = { width: element.clientWidth || DEFAULT_CONTAINER.width, height: element.clientHeight || DEFAULT_CONTAINER.height };
      const nextRatio = window.devicePixelRatio || 1;
      const current = state.current;
      if (next.width === current.container.width && next.height === current.container.height && nextRatio === current.ratio) return;
      if (image) {
        const centre = { x: current.container.width / 2, y: current.container.height / 2 };
        const point = imagePointAt(current.layout, current.scroll, centre);
        const after = computeLayout(image, next, nextRatio, current.view.mode, current.view.zoom, layoutOptions);
        const nextScroll = scrollForPoint(after, next, point, { x: next.width / 2, y: next.height / 2 });
        pendingScroll.current = nextScroll;
        setScroll(nextScroll);
      }
      setContainer(next);
      setRatio(nextRatio);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    const stopScale = watchDisplayScale(measure);
    return () => {
      observer.disconnect();
      stopScale();
    };
  }, [image?.width, image?.height]);

  // Wheel zoom needs a non-passive listener so the page does not scroll while zooming.
  useEffect(() => {
    const element = containerRef.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      if (disabled || (options.isInteracting?.() ?? false)) {
        event.preventDefault();
        return;
      }
      if (!event.ctrlKey && !event.metaKey) return;
      event.preventDefault();
      const box = element.getBoundingClientRect();
      zoomBy(wheelZoomFactor(event.deltaY, event.deltaMode, element.clientHeight), { x: event.clientX - box.left, y: event.clientY - box.top });
    };
    let pinchStart = 1;
    const onGestureStart = () => {
      pinchStart = state.current.layout.zoom;
    };
    const onGestureChange = (event: Event) => {
      const gestureEvent = event as Event & { scale: number; clientX: number; clientY: number };
      event.preventDefault();
      const box = element.getBoundingClientRect();
      changeView("manual", pinchStart * gestureEvent.scale, { x: gestureEvent.clientX - box.left, y: gestureEvent.clientY - box.top });
    };
    const stopWheel = listen(element, { wheel: onWheel }, { passive: false });
    const stopGestures = listen<EventTarget>(element, { gesturestart: onGestureStart, gesturechange: onGestureChange });
    return () => {
      stopWheel();
      stopGestures();
    };
  }, [zoomBy, changeView, disabled]);

  // Registered as the page is drawn, so a zoom key acts on the view as it shows.
  useLayoutEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (disabled || isTextField(event.target) || isComposing(event)) return;
      if (event.code === "Space" && !(event.target as HTMLElement | null)?.closest?.("button")) {
        setPanReady(true);
        if (event.target === document.body || containerRef.current?.contains(event.target as Node)) event.preventDefault();
        return;
      }
      if (!event.ctrlKey && !event.metaKey) return;
      if (event.key === "+" || event.key === "=") zoomBy(1.25);
      else if (event.key === "-") zoomBy(0.8);
      else if (event.key === "0") changeView("fit");
      else if (event.key === "1") changeView("manual", 1);
      else return;
      event.preventDefault();
    };
    const onKeyUp = (event: KeyboardEvent) => {
      if (event.code === "Space") setPanReady(false);
    };
    const onBlur = () => setPanReady(false);
    return listen(window, { keydown: onKeyDown, keyup: onKeyUp, blur: onBlur });
  }, [zoomBy, changeView, disabled]);

  const onPointerDown = (event: PointerEvent) => {
    const element = containerRef.current;
    if (!element) return;
    const box = element.getBoundingClientRect();
    // Presses on the scroll bars are the container's own.
    if (event.clientX - box.left >= element.clientWidth || event.clientY - box.top >= element.clientHeight) return;
    if (event.button === 1 || (event.button === 0 && panReady)) {
      event.preventDefault();
      pan.current = { pointer: event.pointerId, start: { x: event.clientX, y: event.clientY }, scroll: { x: element.scrollLeft, y: element.scrollTop } };
      element.setPointerCapture?.(event.pointerId);
      setPanning(true);
    } else if (event.button === 0) {
      gesture.current = true;
    }
  };
  const onPointerMove = (event: PointerEvent) => {
    const active = pan.current;
    const element = containerRef.current;
    if (!active || !element || active.pointer !== event.pointerId) return;
    element.scrollLeft = active.scroll.x - (event.clientX - active.start.x);
    element.scrollTop = active.scroll.y - (event.clientY - active.start.y);
  };
  const onPointerUp = (event: PointerEvent) => {
    gesture.current = false;
    if (pan.current && pan.current.pointer === event.pointerId) {
      pan.current = null;
      setPanning(false);
    }
  };
  const onScroll = () => {
    const element = containerRef.current;
    if (element) setScroll({ x: element.scrollLeft, y: element.scrollTop });
  };

  return {
    containerRef,
    containerSize: container,
    layout,
    scroll,
    viewSize: { width: layout.width, height: layout.height },
    visibleViewport: visibleViewport(layout, container, scroll),
    mode: view.mode,
    changeView,
    zoomBy,
    handlers: { onPointerDown, onPointerMove, onPointerUp, onPointerCancel: onPointerUp, onScroll },
    panning,
    panReady,
    cursor: panning ? "grabbing" : panReady ? "grab" : undefined,
  };
}

export default useImageViewport;
