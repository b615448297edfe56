// The overlay's start: its capture token (from the address, or handed to a window made ahead of
// time), the capture's info, the frozen picture, the recording options and the desktop's
// capabilities; then one word to the core that the picture is in place.
import { useLayoutEffect, useRef } from "preact/hooks";
import { ipc, listen, currentWindow, DEFAULT_RECORDING_OPTIONS } from "../ipc";
import { loadFrozenPicture } from "../picture/frozen-picture";
import { logFailure, type CaptureInfo, type Store } from "./model";

const TOKEN = /^[0-9a-f]{32}$/;

// `mounted` is kept by the hook for the view's late answers; `leave` runs when the view goes.
export function useCaptureStart({ m, update }: Store, leave: () => void) {
  const mounted = useRef(true);
  const failed = useRef(false);
  const fail = (text: string) => {
    if (failed.current) return;
    failed.current = true;
    logFailure(text);
    ipc.cancelCapture().catch(() => currentWindow.close().catch(() => {}));
  };

  const startCaptureWith = (token: string) => {
    ipc.startCapture().then(
      (answer) => {
        if (!mounted.current) return;
        const info = answer as CaptureInfo;
        update((model) => {
          model.info = info;
          model.mode = info.initialMode ?? "screenshot";
        });
      },
      (error) => {
        logFailure(`overlay startCapture rejected: ${error}`);
        currentWindow.close().catch(() => {});
      },
    );
    loadFrozenPicture(token).then(
      (picture) => {
        if (!mounted.current) return;
        update((model) => {
          model.image = picture.canvas;
          model.pixels = picture.pixels;
        });
      },
      (error) => fail(String(error)),
    );
    ipc.getRecordingOptions().then(
      (options) => {
        if (mounted.current && options && typeof options === "object") update((model) => (model.recordOptions = { ...DEFAULT_RECORDING_OPTIONS, ...options }));
      },
      () => {},
    );
    Promise.all([ipc.platformCapabilities().catch(() => null), ipc.micSupported().catch(() => false)]).then(([caps, mic]) => {
      if (!mounted.current) return;
      const c = (caps && typeof caps === "object" ? caps : {}) as Record<string, unknown>;
      update((model) => {
        model.support = { systemAudio: c.systemAudio === true, microphone: mic === true && c.microphone === true, clickHighlights: c.clickHighlights === true };
        model.trayRecordingControls = c.manualUpdates === true;
        model.scrollingCapture = c.scrollingCapture === true;
      });
    });
  };

  // A window made ahead of time (standby) has no token yet: it says it waits, and the core hands
  // it one capture. The window is hidden until the picture is in place (overlay_painted below),
  // so this runs as a layout effect: a hidden page may never reach its next animation frame.
  useLayoutEffect(() => {
    mounted.current = true;
    const query = new URLSearchParams(window.location.search);
    let stopListening: (() => void) | null = null;
    let started = false;
    const begin = (token: unknown) => {
      if (started || !mounted.current) return;
      if (typeof token !== "string" || !TOKEN.test(token)) return fail("overlay capture token is missing or invalid");
      started = true;
      startCaptureWith(token);
    };
    if (query.get("standby") === "1") {
      listen("overlay-capture", (payload) => begin((payload as { token?: unknown } | null)?.token)).then(
        (unlisten) => {
          if (!mounted.current) return unlisten();
          stopListening = unlisten;
          ipc.overlayStandbyReady().catch((error) => logFailure(`overlay_standby_ready rejected: ${error}`));
        },
        (error) => logFailure(`overlay could not wait for its capture: ${error}`),
      );
    } else {
      begin(query.get("captureToken"));
    }
    return () => {
      mounted.current = false;
      stopListening?.();
      leave();
    };
  }, []);

  // The frozen picture is in the page: the core shows the window now, so its first frame is it.
  const painted = useRef(false);
  useLayoutEffect(() => {
    if (painted.current || !m.current.info || !m.current.image) return;
    painted.current = true;
    ipc.overlayPainted().catch((error) => logFailure(`overlay_painted rejected: ${error}`));
  });
  return mounted;
}
