// The video fitted into the stage, with the edited preview drawn over it in editing mode.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { translate } from "../../i18n";
import { listen } from "../../components/listen";

export interface StageVideoProps {
  setRef: (element: HTMLVideoElement | null) => void;
  video: HTMLVideoElement | null;
  url: string;
  crossOrigin: "anonymous" | undefined;
  autoPlay: boolean;
  size: { width: number; height: number };
  editing: boolean;
  previewAllowed: () => boolean;
  onMetadata: () => void;
  onError: () => void;
}

export function StageVideo(props: StageVideoProps) {
  const { video, size, editing } = props;
  const stageRef = useRef<HTMLDivElement | null>(null);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const [box, setBox] = useState({ width: 0, height: 0 });
  const scale = Math.min(1, 1280 / Math.max(size.width, size.height));

  useLayoutEffect(() => {
    const stage = stageRef.current;
    if (!stage) return;
    const measure = () => {
      const rect = stage.getBoundingClientRect();
      const fit = Math.min(rect.width / size.width, rect.height / size.height);
      setBox({ width: Math.max(0, size.width * fit), height: Math.max(0, size.height * fit) });
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(stage);
    return () => observer.disconnect();
  }, [size.width, size.height]);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!editing || !video || !canvas) return;
    let frames = 0;
    let frame = 0;
    const draw = () => {
      if (video.readyState < 2 || video.seeking || !props.previewAllowed()) return;
      const context = canvas.getContext("2d");
      try {
        context?.drawImage(video, 0, 0, canvas.width, canvas.height);
      } catch {
        // A frame that cannot be drawn leaves the last one.
      }
    };
    const tick = () => {
      draw();
      if (!video.paused || frames-- > 0) frame = requestAnimationFrame(tick);
      else frame = 0;
    };
    const trigger = () => {
      frames = 3;
      if (frame === 0) frame = requestAnimationFrame(tick);
    };
    const stopTriggers = listen(video, { seeked: trigger, loadeddata: trigger, play: trigger, pause: trigger, timeupdate: trigger });
    trigger();
    let callback = 0;
    const withFrames = video as HTMLVideoElement & { requestVideoFrameCallback?: (cb: () => void) => number; cancelVideoFrameCallback?: (id: number) => void };
    if (withFrames.requestVideoFrameCallback) {
      const onFrame = () => {
        trigger();
        callback = withFrames.requestVideoFrameCallback!(onFrame);
      };
      callback = withFrames.requestVideoFrameCallback(onFrame);
    }
    return () => {
      stopTriggers();
      if (frame) cancelAnimationFrame(frame);
      if (callback) withFrames.cancelVideoFrameCallback?.(callback);
    };
  }, [editing, video]);

  return (
    <div ref={stageRef} class="video-stage">
      <div class="video-stage__box" style={{ width: `${box.width}px`, height: `${box.height}px` }}>
        <video
          ref={props.setRef}
          class="video-stage__video"
          src={props.url}
          crossOrigin={props.crossOrigin}
          preload="metadata"
          playsInline
          autoPlay={props.autoPlay}
          onLoadedMetadata={props.onMetadata}
          onError={props.onError}
          style={{ pointerEvents: editing ? "none" : undefined }}
        />
        {editing && (
          <canvas
            ref={canvasRef}
            class="video-stage__preview"
            aria-label={translate("Edited video preview")}
            width={Math.max(1, Math.round(size.width * scale))}
            height={Math.max(1, Math.round(size.height * scale))}
          />
        )}
      </div>
    </div>
  );
}
