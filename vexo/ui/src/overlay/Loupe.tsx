// The colour loupe: one sample of the frozen pixels under a resting pointer per animation frame,
// its panel, and Ctrl+C to copy the sampled colour.
import { useEffect, useLayoutEffect, useMemo, useReducer, useRef } from "preact/hooks";
import { ipc } from "../ipc";
import { translate } from "../i18n";
import { loupePanelPosition, type Point, type Rect } from "../picture/geometry";
import { isCopyKey, loupeActive, sampleAt, type LoupeControl, type LoupeSample } from "./loupe-sample";
import { boundsOf, inEditable, IS_APPLE, type Model, type Store } from "./model";
import { nextFrame } from "./move-painter";

const activeIn = (model: Model) => loupeActive({ ...model, captured: !!model.info && !!model.image });

export function useLoupe({ m, update }: Store): LoupeControl {
  const pendingPoint = useRef<Point | null>(null);
  const copying = useRef(false);
  const panel = useRef<(() => void) | null>(null);
  // One sample per animation frame, the pointer's last point in it; the frame's wait is bounded
  // (the engine holds frames back while it is busy drawing), so the loupe never lags for long.
  const sampling = useMemo(() => nextFrame(() => {
    const p = pendingPoint.current;
    pendingPoint.current = null;
    if (p && active()) take(p);
  }), []);
  useEffect(() => () => sampling.cancel(), []);

  const show = (sample: LoupeSample | null) => {
    m.current.sample = sample;
    if (panel.current) panel.current();
    else update(() => {});
  };
  const take = (point: Point) => show(sampleAt(m.current.pixels, point, boundsOf(m.current)));
  const active = () => activeIn(m.current);
  const request = (point: Point) => {
    pendingPoint.current = point;
    sampling.request();
  };
  const clear = () => {
    pendingPoint.current = null;
    if (m.current.sample) show(null);
  };
  const copy = (event: KeyboardEvent): boolean => {
    if (!isCopyKey(event, IS_APPLE) || inEditable(event.target) || (window.getSelection()?.toString() ?? "") !== "") return false;
    if (!active()) return false;
    if (pendingPoint.current) {
      const p = pendingPoint.current;
      pendingPoint.current = null;
      take(p);
    }
    const sample = m.current.sample;
    if (!sample) return false;
    event.preventDefault();
    if (event.repeat || copying.current) return true;
    copying.current = true;
    const hex = sample.hex;
    ipc.copyCaptureColor(hex).then(
      () => update((model) => (model.feedback = { hex, failed: false })),
      () => update((model) => (model.feedback = { hex, failed: true })),
    ).finally(() => (copying.current = false));
    return true;
  };
  return { active, request, clear, copy, panel };
}

// The panel of the overlay's current sample, while the loupe is active.
export function Loupe({ model, control }: { model: Model; control: LoupeControl }) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useLayoutEffect(() => {
    control.panel.current = () => redraw(0);
    return () => (control.panel.current = null);
  }, []);
  const sample = model.sample;
  return sample && control.active() ? <LoupePanel sample={sample} bounds={boundsOf(model)} feedback={model.feedback} /> : null;
}

function LoupePanel({ sample, bounds, feedback }: { sample: LoupeSample; bounds: Rect; feedback: { hex: string; failed: boolean } | null }) {
  const canvas = useRef<HTMLCanvasElement | null>(null);
  useEffect(() => {
    const context = canvas.current?.getContext("2d");
    if (!context) return;
    const scratch = document.createElement("canvas");
    scratch.width = scratch.height = 15;
    scratch.getContext("2d")?.putImageData(new ImageData(sample.preview, 15, 15), 0, 0);
    context.imageSmoothingEnabled = false;
    context.clearRect(0, 0, 180, 180);
    context.drawImage(scratch, 0, 0, 180, 180);
    scratch.width = scratch.height = 0;
  }, [sample]);
  const at = loupePanelPosition(sample.point, bounds);
  const status = feedback && feedback.hex === sample.hex
    ? translate(feedback.failed ? "Could not copy color" : "Color copied")
    : translate(IS_APPLE ? "⌘C to copy color" : "Ctrl+C to copy color");
  return (
    <div class="vexo-hud vexo-loupe" style={{ left: `${at.x}px`, top: `${at.y}px` }}>
      <div class="vexo-loupe__preview">
        <canvas ref={canvas} width={180} height={180} />
        <div class="vexo-loupe__cross-h" />
        <div class="vexo-loupe__cross-v" />
        <div class="vexo-loupe__centre" />
      </div>
      <div class="vexo-loupe__row"><span>{translate("Coordinates")}</span><span>{`${sample.pixel.x}, ${sample.pixel.y}`}</span></div>
      <div class="vexo-loupe__row">
        <span>{translate("Color value")}</span>
        <span><i class="vexo-loupe__swatch" style={{ background: sample.hex }} />{sample.hex}</span>
      </div>
      <div class="vexo-loupe__status">{status}</div>
    </div>
  );
}
