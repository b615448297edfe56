// Twelve small JPEG frames of the video for the timeline's filmstrips, made by a second muted
// video element while editing; only a strip that got no frame at all says so under the timeline.
import { useEffect, useState } from "preact/hooks";
import { thumbnailTimes } from "./cuts";
import { listen } from "../../components/listen";

export interface Thumbnails {
  images: string[];
  failed: boolean;
}

const WAIT_MS = 8000;

function waitFor(element: HTMLVideoElement, event: string, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    const done = (ok: boolean) => {
      clearTimeout(timer);
      stopElement();
      stopAbort();
      if (ok) resolve();
      else reject(new Error("thumbnail frame unavailable"));
    };
    const onEvent = () => done(true);
    const onError = () => done(false);
    const onAbort = () => done(false);
    const timer = setTimeout(() => done(false), WAIT_MS);
    const stopElement = listen<EventTarget>(element, { [event]: onEvent, error: onError });
    const stopAbort = listen(signal, { abort: onAbort });
  });
}

export function thumbnailCanvasSize(width: number, height: number): { width: number; height: number } {
  const w = Math.max(1, width);
  const h = Math.max(1, height);
  const tall = Math.max(1, Math.round((160 * h) / w));
  if (tall <= 160) return { width: 160, height: tall };
  return { width: Math.max(1, Math.round((160 * w) / h)), height: 160 };
}

export function useThumbnails(url: string, duration: number, revision: number, active: boolean): Thumbnails {
  const [state, setState] = useState<Thumbnails>({ images: [], failed: false });
  useEffect(() => {
    if (!active || !(duration > 0)) return;
    const abort = new AbortController();
    const element = document.createElement("video");
    element.muted = true;
    element.playsInline = true;
    element.crossOrigin = "anonymous";
    element.preload = "auto";
    setState({ images: [], failed: false });
    void (async () => {
      try {
        const loaded = waitFor(element, "loadeddata", abort.signal);
        element.src = url;
        await loaded;
        const size = thumbnailCanvasSize(element.videoWidth, element.videoHeight);
        const canvas = document.createElement("canvas");
        canvas.width = size.width;
        canvas.height = size.height;
        const context = canvas.getContext("2d");
        if (!context) throw new Error("no canvas");
        // One frame per slot: a frame that cannot be had takes its neighbour's picture, so the strip
        // stays in step with the times; only a strip without any frame says it failed.
        const images: string[] = [];
        let missing = 0;
        for (const time of thumbnailTimes(duration)) {
          let image: string | null = null;
          try {
            if (Math.abs(element.currentTime - time) > 0.0001) {
              const seeked = waitFor(element, "seeked", abort.signal);
              element.currentTime = time;
              await seeked;
            }
            context.drawImage(element, 0, 0, size.width, size.height);
            image = canvas.toDataURL("image/jpeg", 0.65);
          } catch {
            if (abort.signal.aborted) return;
          }
          if (abort.signal.aborted) return;
          if (image === null) {
            if (images.length > 0) images.push(images[images.length - 1]);
            else missing += 1;
            continue;
          }
          while (missing > 0) {
            images.push(image);
            missing -= 1;
          }
          images.push(image);
          setState({ images: [...images], failed: false });
        }
        if (images.length === 0) setState({ images: [], failed: true });
      } catch {
        if (!abort.signal.aborted) setState((s) => ({ images: s.images, failed: s.images.length === 0 }));
      }
    })();
    return () => {
      abort.abort();
      element.removeAttribute("src");
      element.load();
    };
  }, [url, duration, revision, active]);
  return state;
}
