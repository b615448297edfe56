// The player's controls under a video: seek bar with a hover time, play/pause, time, mute and
// volume, the playback-speed dialog (remembered in local storage) and full screen; Space and the
// arrow keys on the window.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { isComposing } from "../../components/text-composition";
import { currentWindow } from "../../ipc";
import { PLAYBACK_PRESETS, barValue, formatVideoTime, isPlaybackRate, loadPlaybackRate, storePlaybackRate } from "./viewer-state";
import { listen } from "../../components/listen";

const KEY_BLOCKERS =
  "input, button, select, textarea, [contenteditable]:not([contenteditable='false']), [role='button'], [role='listbox'], [role='menu'], [role='dialog'], dialog, a, summary";

export function playerKeyAllowed(event: KeyboardEvent): boolean {
  if (event.defaultPrevented || isComposing(event) || event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return false;
  const target = event.target;
  return !(target instanceof Element && target.closest(KEY_BLOCKERS));
}

export function PlaybackControls({ video, active }: { video: HTMLVideoElement | null; active: boolean }) {
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(Number.NaN);
  const [paused, setPaused] = useState(true);
  const [muted, setMuted] = useState(false);
  const [volume, setVolume] = useState(1);
  const [rate, setRate] = useState(1);
  const [speedOpen, setSpeedOpen] = useState(false);
  const [custom, setCustom] = useState("");
  const [hover, setHover] = useState<{ x: number; value: number } | null>(null);
  const [fullscreen, setFullscreen] = useState(false);
  const barRef = useRef<HTMLDivElement | null>(null);
  const speedButton = useRef<HTMLButtonElement | null>(null);
  const speedDialog = useRef<HTMLDivElement | null>(null);
  const scrub = useRef<{ pointer: number; resume: boolean } | null>(null);
  const known = Number.isFinite(duration) && duration > 0;

  useEffect(() => {
    if (!video) return;
    // The default rate too: a reload of the video resets its rate to the default.
    video.defaultPlaybackRate = video.playbackRate = loadPlaybackRate();
    const sync = () => {
      setTime(video.currentTime);
      setDuration(video.duration);
      setPaused(video.paused);
      setMuted(video.muted);
      setVolume(video.volume);
      setRate(video.playbackRate);
    };
    const names = ["timeupdate", "loadedmetadata", "durationchange", "play", "pause", "ended", "volumechange", "ratechange", "seeked"];
    const stopSync = listen<EventTarget>(video, Object.fromEntries(names.map((name) => [name, sync])));
    sync();
    let frame = 0;
    const tick = () => {
      if (!video.paused) setTime(video.currentTime);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => {
      stopSync();
      cancelAnimationFrame(frame);
    };
  }, [video]);

  useEffect(() => {
    // The window's own state: a window manager can make it full screen without the page.
    const read = () => {
      currentWindow
        .isFullscreen()
        .then((value) => setFullscreen(value === true))
        .catch(() => setFullscreen(document.fullscreenElement !== null));
    };
    read();
    const stopResize = listen(window, { resize: read });
    const stopFullscreen = listen(document, { fullscreenchange: read });
    return () => {
      stopResize();
      stopFullscreen();
    };
  }, []);

  // Registered as the page is drawn, so the keys work from the frame the player shows.
  useLayoutEffect(() => {
    if (!video || !active) return;
    const onKey = (event: KeyboardEvent) => {
      if (!playerKeyAllowed(event)) return;
      if (event.key === " ") {
        event.preventDefault();
        if (video.paused) void video.play().catch(() => undefined);
        else video.pause();
      } else if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
        event.preventDefault();
        const end = Number.isFinite(video.duration) ? video.duration : video.currentTime;
        video.currentTime = Math.min(end, Math.max(0, video.currentTime + (event.key === "ArrowLeft" ? -5 : 5)));
      }
    };
    return listen(window, { keydown: onKey });
  }, [video, active]);

  useEffect(() => {
    if (!speedOpen) return;
    const onPress = (event: PointerEvent) => {
      const target = event.target as Node;
      if (speedDialog.current?.contains(target) || speedButton.current?.contains(target)) return;
      setSpeedOpen(false);
    };
    return listen(document, { pointerdown: onPress }, true);
  }, [speedOpen]);

  const chooseRate = (value: number) => {
    if (video) video.defaultPlaybackRate = video.playbackRate = value;
    setRate(value);
    storePlaybackRate(value);
    setSpeedOpen(false);
    speedButton.current?.focus();
  };

  const seekTo = (clientX: number) => {
    const bar = barRef.current;
    if (!bar || !video || !known) return;
    video.currentTime = barValue(clientX, bar.getBoundingClientRect(), duration);
    setTime(video.currentTime);
  };

  const hoverAt = (clientX: number) => {
    const bar = barRef.current;
    if (!bar || !known) return setHover(null);
    const rect = bar.getBoundingClientRect();
    const x = Math.min(rect.width - 26, Math.max(26, clientX - rect.left));
    setHover({ x, value: barValue(clientX, rect, duration) });
  };

  const customValue = Number(custom);
  const customValid = custom.trim() !== "" && isPlaybackRate(customValue);
  const quiet = muted || volume === 0;
  const progress = known ? Math.min(1, time / duration) : 0;

  return (
    <div class="viewer-playback" role="region" aria-label={translate("Playback controls")}>
      <div
        ref={barRef}
        class="viewer-playback__seek"
        role="slider"
        tabIndex={known ? 0 : -1}
        aria-label={translate("Playback position")}
        aria-disabled={!known}
        aria-valuemin={0}
        aria-valuemax={known ? duration : 0}
        aria-valuenow={time}
        aria-valuetext={formatVideoTime(time)}
        onPointerMove={(event) => {
          hoverAt(event.clientX);
          if (scrub.current?.pointer === event.pointerId) seekTo(event.clientX);
        }}
        onPointerLeave={() => setHover(null)}
        onPointerDown={(event) => {
          if (!video || !known || event.button !== 0) return;
          (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
          scrub.current = { pointer: event.pointerId, resume: !video.paused };
          video.pause();
          seekTo(event.clientX);
        }}
        onPointerUp={(event) => {
          const drag = scrub.current;
          if (!drag || drag.pointer !== event.pointerId) return;
          scrub.current = null;
          if (drag.resume) void video?.play().catch(() => undefined);
        }}
        onPointerCancel={() => {
          const drag = scrub.current;
          scrub.current = null;
          if (drag?.resume) void video?.play().catch(() => undefined);
        }}
      >
        <div class="viewer-playback__track">
          <div class="viewer-playback__fill" style={{ width: `${progress * 100}%` }} />
        </div>
        {hover && (
          <div class="viewer-playback__hover" style={{ left: `${hover.x}px` }}>
            {formatVideoTime(hover.value)}
          </div>
        )}
      </div>
      <div class="viewer-playback__row">
        <button
          type="button"
          class="vexo-icon-button vexo-icon-button--hud"
          disabled={!known}
          aria-label={translate(paused ? "Play" : "Pause")}
          title={translate(paused ? "Play" : "Pause")}
          onClick={() => (video && video.paused ? void video.play().catch(() => undefined) : video?.pause())}
        >
          <Icon name={paused ? "play.fill" : "pause.fill"} />
        </button>
        <span class="viewer-playback__time">
          {formatVideoTime(time)} / {formatVideoTime(duration)}
        </span>
        <span class="viewer-playback__spacer" />
        <button
          type="button"
          class="vexo-icon-button vexo-icon-button--hud"
          aria-label={translate(quiet ? "Unmute" : "Mute")}
          title={translate(quiet ? "Unmute" : "Mute")}
          onClick={() => {
            if (!video) return;
            if (quiet) {
              video.muted = false;
              if (video.volume === 0) video.volume = 1;
            } else video.muted = true;
          }}
        >
          <Icon name={quiet ? "speaker.slash" : "speaker.wave.2"} />
        </button>
        <input
          type="range"
          class="viewer-playback__volume"
          aria-label={translate("Volume")}
          min={0}
          max={1}
          step={0.01}
          value={quiet ? 0 : volume}
          aria-valuetext={`${Math.round((quiet ? 0 : volume) * 100)}%`}
          onInput={(event) => {
            if (!video) return;
            video.volume = Number((event.currentTarget as HTMLInputElement).value);
            video.muted = false;
          }}
        />
        <div class="viewer-playback__speed">
          <button
            ref={speedButton}
            type="button"
            class="vexo-button vexo-button--ghost viewer-playback__rate"
            aria-label={translate("Playback speed")}
            aria-expanded={speedOpen}
            onClick={() => {
              setCustom(String(rate));
              setSpeedOpen((open) => !open);
            }}
          >
            {`${rate}×`}
          </button>
          {speedOpen && (
            <div
              ref={speedDialog}
              class="viewer-speed vexo-hud"
              role="dialog"
              aria-label={translate("Playback speed")}
              onKeyDown={(event) => {
                if (event.key !== "Escape") return;
                event.preventDefault();
                event.stopPropagation();
                setSpeedOpen(false);
                speedButton.current?.focus();
              }}
            >
              <div class="viewer-speed__head">
                <span>{translate("Playback speed")}</span>
                <span>{`${rate}×`}</span>
              </div>
              <div class="viewer-speed__presets">
                {PLAYBACK_PRESETS.map((preset) => (
                  <button
                    key={preset}
                    type="button"
                    class="vexo-button vexo-button--ghost"
                    role="menuitemradio"
                    aria-pressed={preset === rate}
                    aria-checked={preset === rate}
                    onClick={() => chooseRate(preset)}
                  >
                    {`${preset}×`}
                  </button>
                ))}
              </div>
              <form
                class="viewer-speed__custom"
                onSubmit={(event) => {
                  event.preventDefault();
                  if (customValid) chooseRate(customValue);
                }}
              >
                <input
                  type="number"
                  aria-label={translate("Custom speed")}
                  min={0.1}
                  max={8}
                  step="any"
                  value={custom}
                  onInput={(event) => setCustom((event.currentTarget as HTMLInputElement).value)}
                />
                <span>×</span>
                <button type="submit" class="vexo-button vexo-button--secondary" disabled={!customValid}>
                  {translate("Apply")}
                </button>
              </form>
              <div class="viewer-speed__hint">{translate("0.1–8× · Remembered for playback only")}</div>
            </div>
          )}
        </div>
        <button
          type="button"
          class="vexo-icon-button vexo-icon-button--hud"
          aria-label={translate(fullscreen ? "Exit full screen" : "Full screen")}
          title={translate(fullscreen ? "Exit full screen" : "Full screen")}
          onClick={() => {
            const request = document.fullscreenElement ? document.exitFullscreen() : document.documentElement.requestFullscreen();
            void request.catch(() => undefined);
          }}
        >
          <Icon name={fullscreen ? "arrow.down.right.and.arrow.up.left" : "arrow.up.left.and.arrow.down.right"} />
        </button>
      </div>
    </div>
  );
}

