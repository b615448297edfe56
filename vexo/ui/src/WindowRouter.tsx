// Draws the view of this window's kind. Each view is a module of its own, loaded only when its
// kind is drawn, so no window starts up with another window's code; the overlay alone comes with
// the entry, since a capture waits on every step before its frozen picture shows.
import { lazy } from "preact/compat";
import type { ComponentType } from "preact";
import type { Route, WindowKind } from "./router";
import OverlayWindow from "./views/OverlayWindow";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
const VIEWS: Record<WindowKind, ComponentType<any>> = {
  library: lazy(() => import("./views/LibraryWindow")),
  overlay: OverlayWindow,
  countdown: lazy(() => import("./views/CountdownWindow")),
  "control-panel": lazy(() => import("./views/ControlPanelWindow")),
  "scroll-capture": lazy(() => import("./views/ScrollCaptureWindow")),
  "recording-region": lazy(() => import("./views/RecordingRegionWindow")),
  ripple: lazy(() => import("./views/RippleWindow")),
  editor: lazy(() => import("./views/EditorWindow")),
  viewer: lazy(() => import("./views/ViewerWindow")),
  pin: lazy(() => import("./views/PinWindow")),
  toast: lazy(() => import("./views/ToastWindow")),
  confirm: lazy(() => import("./views/ConfirmWindow")),
};

export function WindowRouter({ route }: { route: Route }) {
  const View = VIEWS[route.window];
  return <View {...route.props} />;
}
