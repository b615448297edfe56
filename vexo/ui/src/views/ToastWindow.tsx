// The toast window's view; for now only its root element, which names the view.
import type { ToastProps } from "../router";

export default function ToastWindow(_props: ToastProps) {
  return <div data-view="toast" />;
}
