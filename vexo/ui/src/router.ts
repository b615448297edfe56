// Which view a window shows: the `window` query parameter names the kind (absent or unknown:
// library), and the router hands some kinds their parameters, read from the decoded query.

export const WINDOW_KINDS = [
  "library",
  "overlay",
  "countdown",
  "control-panel",
  "scroll-capture",
  "recording-region",
  "ripple",
  "editor",
  "viewer",
  "pin",
  "toast",
  "confirm",
] as const;
export type WindowKind = (typeof WINDOW_KINDS)[number];

export interface ScrollCaptureProps {
  sessionId: string;
  compact: boolean;
}
export interface ItemProps {
  id: string;
}
export interface ToastProps {
  title?: string;
  symbol?: string;
}
export interface ConfirmProps {
  kind: string;
  title: string;
  message: string;
  confirmLabel: string;
  ids?: string[];
  localize: boolean;
  // The token of the screen beneath, which the page draws dimmed where nothing composites.
  backdrop?: string;
}

export type Route =
  | { window: "library" | "overlay" | "countdown" | "control-panel" | "recording-region" | "ripple"; props: Record<string, never> }
  | { window: "scroll-capture"; props: ScrollCaptureProps }
  | { window: "editor" | "viewer" | "pin"; props: ItemProps }
  | { window: "toast"; props: ToastProps }
  | { window: "confirm"; props: ConfirmProps };

export function isWindowKind(value: unknown): value is WindowKind {
  return typeof value === "string" && (WINDOW_KINDS as readonly string[]).includes(value);
}

// The windows that may play videos learn the media server's origin before they draw.
export function needsMediaOrigin(kind: WindowKind): boolean {
  return kind === "library" || kind === "viewer" || kind === "toast";
}

export function parseRoute(search: string): Route {
  const query = new URLSearchParams(search);
  const text = (name: string) => query.get(name) ?? "";
  const optional = (name: string) => query.get(name) ?? undefined;
  const requested = query.get("window");
  const kind: WindowKind = isWindowKind(requested) ? requested : "library";
  switch (kind) {
    case "scroll-capture":
      return { window: "scroll-capture", props: { sessionId: text("sessionId"), compact: query.get("compact") === "1" } };
    case "editor":
      return { window: "editor", props: { id: text("id") } };
    case "viewer":
      return { window: "viewer", props: { id: text("id") } };
    case "pin":
      return { window: "pin", props: { id: text("id") } };
    case "toast": {
      const props: ToastProps = {};
      const title = optional("title");
      const symbol = optional("symbol");
      if (title !== undefined) props.title = title;
      if (symbol !== undefined) props.symbol = symbol;
      return { window: "toast", props };
    }
    case "confirm": {
      const props: ConfirmProps = {
        kind: text("kind"),
        title: text("title"),
        message: text("message"),
        confirmLabel: text("confirmLabel"),
        localize: query.get("localize") === "1",
      };
      const ids = query.get("ids");
      if (ids !== null) props.ids = ids.split(",").filter((id) => id !== "");
      const backdrop = query.get("backdrop");
      if (backdrop !== null && /^[0-9a-f]{32}$/.test(backdrop)) props.backdrop = backdrop;
      return { window: "confirm", props };
    }
    default:
      return { window: kind, props: {} };
  }
}
