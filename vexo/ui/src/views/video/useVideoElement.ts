// The video editor's player: its element, the time and paused state it shows, and its events
// handed to the editor's own handlers (always the latest ones, so they read the current edit).
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { listen } from "../../components/listen";

export interface PlayerHandlers {
  // The picture's size may be known now (it can follow the metadata under load).
  sizeKnown(): void;
  timeUpdate(): void;
  seeked(): void;
  paused(): void;
  ended(): void;
}

export function useVideoElement(handlers: PlayerHandlers) {
  const videoRef = useRef<HTMLVideoElement | null>(null);
  const [video, setVideo] = useState<HTMLVideoElement | null>(null);
  const [time, setTime] = useState(0);
  const [paused, setPaused] = useState(true);
  const latest = useRef(handlers);
  latest.current = handlers;

  const setVideoRef = useCallback((element: HTMLVideoElement | null) => {
    videoRef.current = element;
    setVideo(element);
  }, []);

  useEffect(() => {
    const v = videoRef.current;
    if (!v) return;
    const sizeKnown = () => latest.current.sizeKnown();
    return listen(v, {
      resize: sizeKnown,
      loadeddata: sizeKnown,
      timeupdate: () => latest.current.timeUpdate(),
      seeked: () => latest.current.seeked(),
      pause: () => {
        setPaused(true);
        setTime(v.currentTime);
        latest.current.paused();
      },
      play: () => setPaused(false),
      ended: () => {
        latest.current.ended();
        setPaused(true);
      },
    });
  }, [video]);

  return { videoRef, video, setVideoRef, time, setTime, paused };
}
