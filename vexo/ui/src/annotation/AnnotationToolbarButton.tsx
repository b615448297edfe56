// The button of every annotation toolbar, with its key badge and tooltip. The engine's geometry
// helpers are exported from here too, for the overlay's region selection.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { createPortal } from "preact/compat";
import { Icon } from "../components/VexoIcons";
import { translate } from "../i18n";
import "./annotation.css";
import { listen } from "../components/listen";

export {
  HANDLES, clampPoint, contains, handleAt, intersect, isLargeEnough, normalizeRect, rectFromPoints, resizeRect,
  type Handle, type Point, type Rect, type Size,
} from "./geometry";

export const isApplePlatform = () => typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform ?? "");

// "Mod+Shift+Z" as the user reads it: "Ctrl+Shift+Z", or "⇧⌘Z" on Apple keyboards.
export function keyLabel(shortcut: string, apple = isApplePlatform()): string {
  const parts = shortcut.split("+");
  const named = parts.map((part) => {
    if (part === "Mod") return apple ? "⌘" : "Ctrl";
    if (part === "Shift") return apple ? "⇧" : "Shift";
    if (part === "Escape") return "Esc";
    if (part === "Enter" && apple) return "Return";
    return part;
  });
  if (!apple) return named.join("+");
  const shift = named.indexOf("⇧");
  if (shift > 0) named.unshift(...named.splice(shift, 1));
  return named.join("");
}

export function accessibleShortcut(shortcut: string, apple = isApplePlatform()): string {
  return shortcut.split("+").map((part) => (part === "Mod" ? (apple ? "Meta" : "Control") : part)).join("+");
}

export function tooltipText(title: string, shortcut: string | undefined, apple = isApplePlatform()): string {
  if (!shortcut) return title;
  const label = keyLabel(shortcut, apple);
  return title.includes(label) ? title : `${title} · ${label}`;
}

// Above the button when there is room for the tooltip, else below; always 8 px inside the window.
export function tooltipPosition(button: DOMRect, tip: { width: number; height: number }, view: { width: number; height: number }): { left: number; top: number } {
  const above = button.top >= tip.height + 16;
  const top = above ? button.top - 8 - tip.height : button.bottom + 8;
  const left = button.left + button.width / 2 - tip.width / 2;
  return {
    left: Math.min(Math.max(8, left), Math.max(8, view.width - tip.width - 8)),
    top: Math.min(Math.max(8, top), Math.max(8, view.height - tip.height - 8)),
  };
}

export interface AnnotationToolbarButtonProps {
  icon: string;
  title: string;
  shortcut?: string;
  active?: boolean;
  primary?: boolean;
  expanded?: boolean;
  disabled?: boolean;
  onClick?: () => void;
}

export function AnnotationToolbarButton(props: AnnotationToolbarButtonProps) {
  const ref = useRef<HTMLButtonElement>(null);
  const tipRef = useRef<HTMLDivElement>(null);
  const [shown, setShown] = useState(false);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  const title = translate(props.title);
  const text = tooltipText(title, props.shortcut);
  const label = props.shortcut ? keyLabel(props.shortcut) : "";
  const badge = props.primary && props.shortcut === "Enter" ? "↵" : props.primary || /^[A-Z]$/.test(label) ? label : null;

  const place = () => {
    const button = ref.current, tip = tipRef.current;
    if (!button || !tip) return;
    setPosition(tooltipPosition(button.getBoundingClientRect(), tip.getBoundingClientRect(), { width: window.innerWidth, height: window.innerHeight }));
  };
  useLayoutEffect(() => {
    if (shown) place();
  }, [shown, text]);
  useEffect(() => {
    if (!shown) return;
    const stopResize = listen(window, { resize: place });
    const stopScroll = listen(window, { scroll: place }, true);
    return () => {
      stopResize();
      stopScroll();
    };
  }, [shown]);

  return (
    <>
      <button
        ref={ref}
        type="button"
        class={`vexo-annotation-toolbar-button${props.primary ? " vexo-annotation-toolbar-button--primary" : ""}${props.active ? " is-active" : ""}`}
        style={{ position: "relative", width: props.primary ? "48px" : "32px", height: props.primary ? "30px" : "32px" }}
        aria-label={title}
        aria-keyshortcuts={props.shortcut ? accessibleShortcut(props.shortcut) : undefined}
        aria-pressed={props.active ?? undefined}
        aria-expanded={props.expanded ?? undefined}
        disabled={props.disabled}
        onClick={() => props.onClick?.()}
        onKeyDown={(event) => {
          if (event.key === "Enter" || event.key === " ") event.stopPropagation();
        }}
        onPointerEnter={() => setShown(true)}
        onPointerLeave={() => setShown(false)}
        onFocus={() => setShown(true)}
        onBlur={() => setShown(false)}
      >
        <Icon name={props.icon} size={18} />
        {badge && <span class="vexo-annotation-toolbar-key">{badge}</span>}
      </button>
      {shown && typeof document !== "undefined" && createPortal(
        <div
          ref={tipRef}
          role="tooltip"
          class="vexo-annotation-toolbar-tooltip"
          style={{ position: "fixed", maxWidth: "260px", pointerEvents: "none", left: `${position?.left ?? -9999}px`, top: `${position?.top ?? -9999}px` }}
        >
          {text}
        </div>,
        document.body,
      )}
    </>
  );
}
