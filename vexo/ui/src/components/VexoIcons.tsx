// The page's icon set: outline pictures of our own on a 24 × 24 grid, named by the symbol names
// the core also uses (toast and notice symbols). Unknown names draw the warning triangle.
import type { JSX } from "preact";

type Shape = JSX.Element;

const WARNING: Shape = (
  <>
    <path d="M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z" />
    <path d="M12 9v4M12 17h.01" />
  </>
);
const DASHED_SQUARE: Shape = <rect x="4" y="4" width="16" height="16" rx="2" stroke-dasharray="3 3" />;
const DOT_CIRCLE: Shape = (
  <>
    <circle cx="12" cy="12" r="9" />
    <circle cx="12" cy="12" r="3" />
  </>
);
const FILM: Shape = (
  <>
    <rect x="3" y="3" width="18" height="18" rx="2" />
    <path d="M7 3v18M17 3v18M3 7.5h4M3 12h18M3 16.5h4M17 7.5h4M17 16.5h4" />
  </>
);
const TRASH: Shape = (
  <>
    <path d="M3 6h18M8 6V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6" />
    <path d="M10 11v6M14 11v6" />
  </>
);
const STAR: Shape = <path d="m12 2 3.1 6.3 6.9 1-5 4.9 1.2 6.8L12 17.8 5.8 21l1.2-6.8-5-4.9 6.9-1z" />;
const PICTURE: Shape = (
  <>
    <rect x="3" y="3" width="18" height="18" rx="2" />
    <circle cx="9" cy="9" r="2" />
    <path d="m21 15-3.1-3.1a2 2 0 0 0-2.8 0L6 21" />
  </>
);
const COPY: Shape = (
  <>
    <rect x="8" y="8" width="14" height="14" rx="2" />
    <path d="M4 16c-1.1 0-2-.9-2-2V4c0-1.1.9-2 2-2h10c1.1 0 2 .9 2 2" />
  </>
);
const PIN: Shape = <path d="M12 17v5M9 10.8a2 2 0 0 1-1.1 1.8l-1.8.9A2 2 0 0 0 5 15.2V17h14v-1.8a2 2 0 0 0-1.1-1.8l-1.8-.9a2 2 0 0 1-1.1-1.8V7a1 1 0 0 1 1-1 2 2 0 0 0 0-4H8a2 2 0 0 0 0 4 1 1 0 0 1 1 1z" />;

const SHAPES: Record<string, Shape> = {
  scissors: (
    <>
      <circle cx="6" cy="6" r="3" />
      <circle cx="6" cy="18" r="3" />
      <path d="M20 4 8.1 15.9M14.5 14.5 20 20M8.1 8.1 12 12" />
    </>
  ),
  "speaker.slash": (
    <>
      <path d="M11 5 6 9H2v6h4l5 4z" />
      <path d="m22 9-6 6M16 9l6 6" />
    </>
  ),
  "arrow.up.left.and.arrow.down.right": <path d="M15 3h6v6M9 21H3v-6M21 3l-7 7M3 21l7-7" />,
  "arrow.down.right.and.arrow.up.left": <path d="M4 14h6v6M20 10h-6V4M14 10l7-7M3 21l7-7" />,
  cursorarrow: <path d="m4 4 7 17 2.5-7.5L21 11z" />,
  crop: <path d="M6 2v14a2 2 0 0 0 2 2h14M18 22V8a2 2 0 0 0-2-2H2" />,
  "pencil.tip": (
    <>
      <path d="M17 3a2.8 2.8 0 1 1 4 4L7.5 20.5 2 22l1.5-5.5z" />
      <path d="m15 5 4 4" />
    </>
  ),
  "rectangle.dashed": DASHED_SQUARE,
  "square.dashed": DASHED_SQUARE,
  "line.diagonal": <path d="M5 19 19 5" />,
  "arrow.up.right": <path d="M7 17 17 7M7 7h10v10" />,
  textformat: <path d="M4 7V4h16v3M9 20h6M12 4v16" />,
  watermark: (
    <>
      <path d="M5 22h14M19.3 14.3a2.4 2.4 0 0 0-1.7-.7H6.4A2.4 2.4 0 0 0 4 16v1a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-1c0-.6-.3-1.2-.7-1.7z" />
      <path d="M14 13.6V10a4 4 0 1 0-4 0v3.6" />
    </>
  ),
  "number.circle": (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M10 9l2-1v8" />
    </>
  ),
  "record.circle.fill": DOT_CIRCLE,
  "square.grid.3x3.fill": (
    <>
      <rect x="3" y="3" width="18" height="18" rx="2" />
      <path d="M3 9h18M3 15h18M9 3v18M15 3v18" />
    </>
  ),
  "arrow.uturn.backward": <path d="M9 14 4 9l5-5M4 9h10.5a5.5 5.5 0 0 1 0 11H11" />,
  "arrow.uturn.forward": <path d="m15 14 5-5-5-5M20 9H9.5a5.5 5.5 0 0 0 0 11H13" />,
  checkmark: <path d="M20 6 9 17l-5-5" />,
  "checkmark.circle.fill": (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="m8.5 12 2.5 2.5 5-5" />
    </>
  ),
  "exclamationmark.triangle": WARNING,
  "exclamationmark.triangle.fill": WARNING,
  "video.fill": FILM,
  "sparkles.rectangle.stack": FILM,
  trash: TRASH,
  "trash.fill": TRASH,
  "trash.slash": TRASH,
  "pause.circle.fill": (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M10 15V9M14 15V9" />
    </>
  ),
  "play.circle.fill": (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="m10 8 6 4-6 4z" />
    </>
  ),
  "ellipsis.circle": (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M8 12h.01M12 12h.01M16 12h.01" />
    </>
  ),
  xmark: <path d="M18 6 6 18M6 6l12 12" />,
  "camera.viewfinder": (
    <>
      <path d="M14.5 4h-5L7 7H4a2 2 0 0 0-2 2v9a2 2 0 0 0 2 2h16a2 2 0 0 0 2-2V9a2 2 0 0 0-2-2h-3z" />
      <circle cx="12" cy="13" r="3" />
    </>
  ),
  "record.circle": (
    <>
      <path d="m16 13 5.2 3.5a.5.5 0 0 0 .8-.4V7.9a.5.5 0 0 0-.8-.4L16 11" />
      <rect x="2" y="6" width="14" height="12" rx="2" />
    </>
  ),
  "text.viewfinder": <path d="M3 7V5a2 2 0 0 1 2-2h2M17 3h2a2 2 0 0 1 2 2v2M21 17v2a2 2 0 0 1-2 2h-2M7 21H5a2 2 0 0 1-2-2v-2M8 8h8M12 8v8" />,
  qrcode: (
    <>
      <rect x="3" y="3" width="6" height="6" rx="1" />
      <rect x="15" y="3" width="6" height="6" rx="1" />
      <rect x="3" y="15" width="6" height="6" rx="1" />
      <path d="M15 15h2v2h-2zM19 19h2v2h-2zM15 19h.01M19 15h2M12 3v6M12 12h9M3 12h6M12 16v5" />
    </>
  ),
  "arrows.up.down": <path d="m7 7 5-5 5 5M7 17l5 5 5-5M12 2v20" />,
  pin: PIN,
  "pin.slash": (
    <>
      <path d="M12 17v5M15 9.3V7a1 1 0 0 1 1-1 2 2 0 0 0 0-4H8M9 9v1.8a2 2 0 0 1-1.1 1.8l-1.8.9A2 2 0 0 0 5 15.2V17h12" />
      <path d="m2 2 20 20" />
    </>
  ),
  "moon.fill": <path d="M12 3a6 6 0 0 0 9 9 9 9 0 1 1-9-9z" />,
  "character.textbox": (
    <>
      <rect x="2" y="6" width="20" height="12" rx="2" />
      <path d="M7 10v4M6 10h2M6 14h2" />
    </>
  ),
  "play.fill": <path d="m6 3 14 9-14 9z" />,
  "pause.fill": <path d="M8 4v16M16 4v16" />,
  "stop.fill": <rect x="5" y="5" width="14" height="14" rx="2" />,
  "slider.horizontal.3": <path d="M21 4h-7M10 4H3M21 12h-9M8 12H3M21 20h-5M12 20H3M14 2v4M8 10v4M16 18v4" />,
  "doc.on.doc": COPY,
  star: STAR,
  "star.fill": STAR,
  magnifyingglass: (
    <>
      <circle cx="11" cy="11" r="7" />
      <path d="m21 21-4.3-4.3" />
    </>
  ),
  folder: <path d="M20 20a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.9a2 2 0 0 1-1.7-.9l-.8-1.2A2 2 0 0 0 7.9 3H4a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2z" />,
  "photo.on.rectangle": PICTURE,
  "play.rectangle": (
    <>
      <rect x="3" y="3" width="18" height="18" rx="2" />
      <path d="m10 8 6 4-6 4z" />
    </>
  ),
  tag: (
    <>
      <path d="M12.6 2.6A2 2 0 0 0 11.2 2H4a2 2 0 0 0-2 2v7.2a2 2 0 0 0 .6 1.4l8.7 8.7a2.4 2.4 0 0 0 3.4 0l6.6-6.6a2.4 2.4 0 0 0 0-3.4z" />
      <circle cx="7.5" cy="7.5" r="1" />
    </>
  ),
  eye: (
    <>
      <path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z" />
      <circle cx="12" cy="12" r="3" />
    </>
  ),
  // Single icons that views draw directly.
  "chevron.down": <path d="m6 9 6 6 6-6" />,
  "chevron.up": <path d="m18 15-6-6-6 6" />,
  "chevron.left": <path d="m15 18-6-6 6-6" />,
  "chevron.right": <path d="m9 18 6-6-6-6" />,
  plus: <path d="M5 12h14M12 5v14" />,
  minus: <path d="M5 12h14" />,
  "info.circle": (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M12 11v6M12 7.5h.01" />
    </>
  ),
  "photo.badge.plus": (
    <>
      <path d="M16 5h6M19 2v6M21 11.5V19a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h7.5" />
      <path d="m21 15-3.1-3.1a2 2 0 0 0-2.8 0L6 21" />
      <circle cx="9" cy="9" r="2" />
    </>
  ),
  "arrow.counterclockwise": (
    <>
      <path d="M3 12a9 9 0 1 0 9-9 9.8 9.8 0 0 0-6.7 2.7L3 8" />
      <path d="M3 3v5h5" />
    </>
  ),
  "speaker.wave.2": (
    <>
      <path d="M11 4.7a.7.7 0 0 0-1.2-.5L6.4 7.6A2 2 0 0 1 5 8H3a1 1 0 0 0-1 1v6a1 1 0 0 0 1 1h2a2 2 0 0 1 1.4.6l3.4 3.4a.7.7 0 0 0 1.2-.5z" />
      <path d="M16 9a5 5 0 0 1 0 6M19.4 18.4a9 9 0 0 0 0-12.8" />
    </>
  ),
  "grip.vertical": <path d="M9 5h.01M9 12h.01M9 19h.01M15 5h.01M15 12h.01M15 19h.01" />,
  "arrow.up.forward.square": <path d="M15 3h6v6M10 14 21 3M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6" />,
  film: FILM,
};

// Shapes drawn filled in the current colour instead of outlined.
const FILLED = new Set(["star.fill"]);

export function hasIcon(name: string): boolean {
  return Object.prototype.hasOwnProperty.call(SHAPES, name);
}

export interface IconProps {
  name: string;
  size?: number;
  style?: JSX.CSSProperties;
  strokeWidth?: number;
}

export function Icon({ name, size = 16, style, strokeWidth = 2 }: IconProps) {
  const known = hasIcon(name);
  return (
    <svg
      class="vexo-icon"
      data-icon={known ? name : "exclamationmark.triangle"}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill={FILLED.has(name) ? "currentColor" : "none"}
      stroke="currentColor"
      stroke-width={strokeWidth}
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
      style={style}
    >
      {known ? SHAPES[name] : WARNING}
    </svg>
  );
}

export const VexoIcons = { Icon, hasIcon };
export default Icon;
