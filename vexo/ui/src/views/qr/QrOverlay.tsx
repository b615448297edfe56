// The results of a QR scan: a status line while scanning or when nothing was found, a marker on
// every code, and the details card of the chosen one. Choosing a decoded code keeps it as a QR
// favourite at once (each text once per view); "open" waits for those saves to settle.
import { useEffect, useRef, useState } from "preact/hooks";
import { ipc, type Rect } from "../../ipc";
import { formatText, translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { QrDetailsCard, type QrCardAction } from "./QrDetailsCard";
import { codeCentre, panelPlacement, type QrScanResult, type Viewport } from "./qr-model";
import "./qr.css";

export interface QrOverlayProps {
  scan: QrScanResult | null;
  failed: boolean;
  selection: Rect;
  bounds: Viewport;
  scale: number;
  sourceRect?: Rect;
  error?: string | null;
  onRetry?: () => void;
  onClose: () => void;
  onOpened?: () => void;
}

const errorText = (error: unknown, fallback: string) => (typeof error === "string" ? error : fallback);

function sourceOf({ sourceRect, selection, scale, scan }: QrOverlayProps): Rect {
  if (sourceRect) return sourceRect;
  const x = Math.floor(selection.x * scale) / scale;
  const y = Math.floor(selection.y * scale) / scale;
  const width = scan ? scan.width / scale : (Math.ceil((selection.x + selection.width) * scale) - Math.floor(selection.x * scale)) / scale;
  const height = scan ? scan.height / scale : (Math.ceil((selection.y + selection.height) * scale) - Math.floor(selection.y * scale)) / scale;
  return { x, y, width, height };
}

function ResultsView({ scan, source, bounds, onClose, onOpened }: { scan: QrScanResult; source: Rect; bounds: Viewport; onClose: () => void; onOpened?: () => void }) {
  const [chosen, setChosen] = useState<number | null>(null);
  const [saved, setSaved] = useState<Set<string>>(new Set());
  const [saving, setSaving] = useState<Set<string>>(new Set());
  const [saveErrors, setSaveErrors] = useState<Map<string, string>>(new Map());
  const [opening, setOpening] = useState(false);
  const [panelHeight, setPanelHeight] = useState(240);
  const pending = useRef(new Map<string, Promise<unknown>>());
  const autoSaved = useRef(new Set<string>());
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const node = panel.current;
    if (!node) return;
    node.focus();
    const observer = new ResizeObserver(() => setPanelHeight(node.offsetHeight));
    observer.observe(node);
    return () => observer.disconnect();
  }, [chosen]);

  const choose = (index: number) => {
    if (opening) return;
    setChosen(index);
    const text = scan.codes[index]?.text;
    if (!text || autoSaved.current.has(text)) return;
    autoSaved.current.add(text);
    setSaving((s) => new Set(s).add(text));
    const save = ipc.qrAction(scan.requestId, index, "favorite").then(
      () => setSaved((s) => new Set(s).add(text)),
      (error) => setSaveErrors((m) => new Map(m).set(text, errorText(error, "Could not save this QR code."))),
    );
    const settled = save.finally(() => {
      pending.current.delete(text);
      setSaving((s) => {
        const next = new Set(s);
        next.delete(text);
        return next;
      });
    });
    pending.current.set(text, settled);
  };

  const act = (index: number, text: string) => async (action: QrCardAction) => {
    if (action === "open") {
      setOpening(true);
      try {
        await Promise.allSettled([...pending.current.values()]);
        await ipc.qrAction(scan.requestId, index, action);
        onOpened?.();
      } finally {
        setOpening(false);
      }
      return;
    }
    if (action === "favorite" || action === "unfavorite") await pending.current.get(text)?.catch(() => undefined);
    await ipc.qrAction(scan.requestId, index, action);
    if (action === "favorite") {
      setSaved((s) => new Set(s).add(text));
      setSaveErrors((m) => {
        const next = new Map(m);
        next.delete(text);
        return next;
      });
    } else if (action === "unfavorite") {
      setSaved((s) => {
        const next = new Set(s);
        next.delete(text);
        return next;
      });
    }
  };

  const code = chosen === null ? null : scan.codes[chosen] ?? null;
  const centreOf = (corners: Array<[number, number]> | undefined) => {
    const [fx, fy] = corners && corners.length === 4 ? codeCentre(corners) : [0.5, 0.5];
    return { x: source.x + fx * source.width, y: source.y + fy * source.height };
  };
  const place = code ? panelPlacement(centreOf(code.corners), bounds, panelHeight) : null;

  return (
    <>
      <div role="group" aria-label={translate("Choose a QR code in the image")}>
        {scan.codes.map((c, i) => {
          const at = centreOf(c.corners);
          return (
            <button
              type="button"
              key={c.index}
              class="vexo-qr-marker"
              style={{ position: "absolute", left: `${at.x - 16}px`, top: `${at.y - 16}px`, width: "32px", height: "32px" }}
              aria-label={formatText("QR code %d", c.index + 1)}
              aria-pressed={chosen === i ? "true" : "false"}
              disabled={opening}
              onClick={() => choose(i)}
            >
              <Icon name="checkmark" size={14} />
            </button>
          );
        })}
      </div>
      {code && place ? (
        <div
          ref={panel}
          class="qr-inline-panel"
          role="dialog"
          aria-label={translate("QR Content")}
          tabIndex={-1}
          style={{ position: "absolute", left: `${place.left}px`, top: `${place.top}px`, width: `${place.width}px`, maxHeight: `${place.maxHeight}px` }}
        >
          <button type="button" class="vexo-button vexo-button--icon" aria-label={translate("Close")} onClick={onClose}>
            <Icon name="xmark" size={12} />
          </button>
          <QrDetailsCard
            key={chosen}
            code={code}
            favorite={code.text !== null && saved.has(code.text)}
            autoSaving={code.text !== null && saving.has(code.text)}
            disabled={opening}
            note={code.text !== null ? saveErrors.get(code.text) ?? null : null}
            onAction={act(chosen!, code.text ?? "")}
          />
        </div>
      ) : null}
    </>
  );
}

export function QrOverlay(props: QrOverlayProps) {
  const { scan, failed, error, onRetry, onClose, bounds } = props;
  const source = sourceOf(props);
  const showStatus = !scan || scan.codes.length === 0;
  const status = error
    ? error
    : failed
      ? "QR recognition failed."
      : scan
        ? scan.codes.length
          ? "Choose a QR code in the image"
          : "No QR codes found. Try a clearer image or a larger selection."
        : "Recognizing QR Codes…";
  return (
    <div class="qr-overlay" onPointerDown={(e) => e.stopPropagation()} onContextMenu={(e) => e.stopPropagation()}>
      {showStatus ? (
        <div class="qr-overlay__status" role={failed ? "alert" : "status"}>
          <Icon name="qrcode" size={15} />
          <span>{translate(status)}</span>
          {onRetry && (failed || (scan && scan.codes.length === 0)) ? (
            <button type="button" class="vexo-button vexo-button--secondary" onClick={onRetry}>
              {translate("Retry")}
            </button>
          ) : null}
          <button type="button" class="vexo-button vexo-button--secondary" onClick={onClose}>
            {translate("Close")}
          </button>
        </div>
      ) : null}
      {scan ? <ResultsView key={scan.requestId} scan={scan} source={source} bounds={bounds} onClose={onClose} onOpened={props.onOpened} /> : null}
    </div>
  );
}
