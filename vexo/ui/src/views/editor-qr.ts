// Reading the QR codes of the screenshot editor's saved image: one scan at a time, of the revision
// on screen; a scan of another size means the file changed. A scan asked for by the URL or by the
// core (the item's menu) starts as soon as the editor can take it.
import { useEffect, useRef, useState } from "preact/hooks";
import { ipc, isStaleEditorError, listen as listenToCore } from "../ipc";
import type { QrScanResult } from "./qr/qr-model";
import type { Loaded } from "./editor-load";

export const QR_FAILED = "QR recognition failed.";

export interface EditorQrInput {
  id: string;
  loaded: Loaded | null;
  revision: string | null;
  busy: boolean;
  // Another task holds the window (the text dialog, a save under the lock).
  held: () => boolean;
  textBusy: boolean;
  initiallyPending: boolean;
  // The scanned file is not the one on screen.
  onStale: () => void;
  staleText: string;
}

export function useEditorQr({ id, loaded, revision, busy, held, textBusy, initiallyPending, onStale, staleText }: EditorQrInput) {
  const [request, setRequest] = useState<string | null>(null);
  const [scan, setScan] = useState<QrScanResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState(initiallyPending);
  const current = useRef<string | null>(null);
  const scanning = request !== null;

  const cancel = () => {
    const running = current.current;
    current.current = null;
    setRequest(null);
    setScan(null);
    setError(null);
    if (running) ipc.cancelQr(running).catch(() => undefined);
  };

  const start = () => {
    if (!loaded || !revision || held() || scanning) return false;
    const mine = crypto.randomUUID();
    current.current = mine;
    setRequest(mine);
    setScan(null);
    setError(null);
    const size = loaded.size;
    ipc.scanQr(mine, null, id, revision).then(
      (answer) => {
        if (current.current !== mine) return;
        const result = answer as QrScanResult;
        if (result.width !== size.width || result.height !== size.height) {
          onStale();
          cancel();
          return;
        }
        setScan({ ...result, requestId: mine });
      },
      (failure) => {
        if (current.current !== mine) return;
        setError(isStaleEditorError(failure) ? staleText : QR_FAILED);
      },
    );
    return true;
  };

  useEffect(() => {
    if (pending && start()) setPending(false);
  }, [pending, loaded, revision, busy, textBusy]);

  useEffect(() => {
    const take = () => ipc.takeEditorQrRequest().then((asked) => asked === true && setPending(true), () => undefined);
    void take();
    const off = listenToCore("editor-recognize-qr", () => void take());
    off.catch(() => undefined);
    return () => void off.then((stop) => stop(), () => undefined);
  }, []);

  return {
    scanning,
    scan,
    error,
    start,
    cancel,
    // Try again: the running scan ends and a new one starts when it can.
    retry: () => {
      cancel();
      setPending(true);
    },
  };
}
