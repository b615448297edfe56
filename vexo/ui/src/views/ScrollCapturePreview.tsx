// The panel's live picture of the stitched image. A new preview is decoded off screen in the
// hidden one of two stacked slots and only then replaces the visible one, so the picture never
// flickers; the view follows the rows the region shows unless the user is looking around.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { translate } from "../i18n";
import Icon from "../components/VexoIcons";
import type { ScrollDetailPreview, ScrollStatus } from "./scroll-panel";

type SlotPhase = "loading" | "decoding" | "ready" | "failed";
interface Slot {
  preview: ScrollDetailPreview | null;
  token: number;
  phase: SlotPhase;
}

const EMPTY: Slot = { preview: null, token: 0, phase: "loading" };
const INTERACTION_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);

export function samePreview(a: ScrollDetailPreview | null, b: ScrollDetailPreview | null): boolean {
  return !!a && !!b && a.image === b.image && a.top === b.top && a.left === b.left && a.width === b.width &&
    a.height === b.height && a.displayScale === b.displayScale;
}

export default function ScrollCapturePreview({ status }: { status: ScrollStatus | null }) {
  const [slots, setSlots] = useState<[Slot, Slot]>([EMPTY, EMPTY]);
  const [active, setActive] = useState<number | null>(null);
  const [areaWidth, setAreaWidth] = useState(0);
  const area = useRef<HTMLDivElement | null>(null);
  const images = [useRef<HTMLImageElement | null>(null), useRef<HTMLImageElement | null>(null)];
  const tokens = useRef(0);
  const interacting = useRef(false);
  const live = useRef({ slots, active });
  live.current = { slots, active };
  // The last applied picture and scale, and the viewport's last position and direction.
  const applied = useRef<{ top: number; scale: number } | null>(null);
  const viewport = useRef<{ position: number; direction: number } | null>(null);
  const [followTick, setFollowTick] = useState(0);

  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    setAreaWidth(el.clientWidth);
    const observer = new ResizeObserver(() => setAreaWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const activate = (index: number) => {
    const { active: current } = live.current;
    if (interacting.current && current !== null) return;
    setActive(index);
  };

  // Every status that brings a preview: keep it, switch to it once decoded, or start loading it.
  // Looked at again when the user stops looking around and when the shown slot changes: the panel
  // keeps a status that did not change, so the next poll need not bring a new one.
  const incoming = status?.detailPreview ?? null;
  useEffect(() => {
    if (!incoming || !(incoming.width > 0) || !(incoming.height > 0)) return;
    const { slots: now, active: current } = live.current;
    const shownIndex = current ?? 0;
    const other = current === null ? (now[0].preview ? 1 : 0) : 1 - current;
    if (current !== null && samePreview(now[shownIndex].preview, incoming)) {
      if (now[other].preview) setSlots((s) => replace(s, other, EMPTY));
      return;
    }
    if (samePreview(now[other].preview, incoming)) {
      if (now[other].phase === "ready" && (!interacting.current || current === null)) setActive(other);
      return;
    }
    setSlots((s) => replace(s, other, { preview: incoming, token: ++tokens.current, phase: "loading" }));
  }, [status, followTick, active]);

  const onLoad = (index: number, token: number) => {
    const slot = live.current.slots[index];
    if (slot.token !== token || !slot.preview) return;
    const image = slot.preview.image;
    setSlots((s) => (s[index].token === token ? replace(s, index, { ...s[index], phase: "decoding" }) : s));
    const img = images[index].current;
    const settle = () => {
      const el = images[index].current;
      const fine = !!el && el.complete && el.naturalWidth > 0 && el.getAttribute("src") === image;
      setSlots((s) => (s[index].token === token ? replace(s, index, { ...s[index], phase: fine ? "ready" : "failed" }) : s));
      if (fine && live.current.slots[index].token === token) activate(index);
    };
    if (img && typeof img.decode === "function") img.decode().then(settle, settle);
    else settle();
  };
  const onError = (index: number, token: number) =>
    setSlots((s) => (s[index].token === token ? replace(s, index, { ...s[index], phase: "failed" }) : s));

  const shown = active === null ? null : slots[active].preview;
  const scaleOf = (p: ScrollDetailPreview) => Math.min((areaWidth || p.width) / p.width, 1 / (p.displayScale || 1));
  const scale = shown ? scaleOf(shown) : 1;
  const clamp = (el: HTMLDivElement, p: ScrollDetailPreview, a: number, v: number) =>
    Math.max(0, Math.min(v, p.height * a - el.clientHeight));

  // A new picture top or scale carries the scroll position over, so the rows stay in place.
  useLayoutEffect(() => {
    const el = area.current;
    if (!el || !shown) return;
    const before = applied.current;
    if (before && (before.top !== shown.top || before.scale !== scale))
      el.scrollTop = clamp(el, shown, scale, (el.scrollTop * scale) / before.scale + (before.top - shown.top) * scale);
    el.scrollLeft = 0;
    applied.current = { top: shown.top, scale };
  }, [shown?.top, scale, shown?.image]);

  // Follow the viewport: its end when moving down, its start when moving up, its middle when still.
  const position = status ? status.contentOrigin + status.viewportTop : null;
  if (position !== null && (!viewport.current || viewport.current.position !== position)) {
    const last = viewport.current;
    viewport.current = { position, direction: last ? Math.sign(position - last.position) : 0 };
  }
  useLayoutEffect(() => {
    const el = area.current;
    if (!el || !shown || !status || interacting.current || position === null) return;
    if (!samePreview(status.detailPreview, shown)) return;
    const direction = viewport.current?.direction ?? 0;
    const end = position + status.viewportHeight;
    if (direction > 0 && position > shown.top + shown.height) return;
    if (direction < 0 && end < shown.top) return;
    const start = Math.max(0, position - shown.top) * scale;
    const stop = Math.min(shown.height, end - shown.top) * scale;
    if (!(stop > start)) return;
    const target = direction > 0 ? stop - el.clientHeight : direction < 0 ? start : (start + stop - el.clientHeight) / 2;
    el.scrollTop = clamp(el, shown, scale, target);
  }, [shown, position, status?.viewportHeight, scale, followTick]);

  const startInteracting = () => (interacting.current = true);
  const stopInteracting = () => {
    interacting.current = false;
    setFollowTick((t) => t + 1);
  };

  return (
    <div
      ref={area}
      class="vexo-scroll-panel__preview"
      tabIndex={0}
      aria-label={translate("Captured area preview")}
      onPointerEnter={startInteracting}
      onPointerDown={startInteracting}
      onWheel={startInteracting}
      onKeyDown={(event) => INTERACTION_KEYS.has(event.key) && startInteracting()}
      onPointerLeave={stopInteracting}
      onBlur={stopInteracting}
    >
      {slots.some((s) => s.preview) && (
        <div class="vexo-scroll-panel__slots" style={{ position: "relative", height: shown ? `${shown.height * scale}px` : "0" }}>
          {slots.map((slot, index) => {
            if (!slot.preview) return null;
            const a = scaleOf(slot.preview);
            return (
              <img
                key={slot.token}
                ref={images[index]}
                src={slot.preview.image}
                alt=""
                draggable={false}
                data-slot={index}
                data-phase={slot.phase}
                data-active={index === active ? "true" : "false"}
                onLoad={() => onLoad(index, slot.token)}
                onError={() => onError(index, slot.token)}
                style={{
                  position: "absolute", top: 0, left: "50%", transform: "translateX(-50%)", display: "block",
                  width: `${slot.preview.width * a}px`, height: `${slot.preview.height * a}px`,
                  visibility: index === active ? "visible" : "hidden",
                }}
              />
            );
          })}
        </div>
      )}
      {!shown && (
        <div class="vexo-scroll-panel__empty"><Icon name="arrows.up.down" /><span>{translate("Preparing preview…")}</span></div>
      )}
    </div>
  );
}

function replace(slots: [Slot, Slot], index: number, slot: Slot): [Slot, Slot] {
  return index === 0 ? [slot, slots[1]] : [slots[0], slot];
}
