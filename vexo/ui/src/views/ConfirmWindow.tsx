// The confirm window's view; for now only its root element, which names the view.
import type { ConfirmProps } from "../router";

export default function ConfirmWindow(_props: ConfirmProps) {
  return <div data-view="confirm" />;
}
