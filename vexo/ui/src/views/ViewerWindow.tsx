// The viewer window's view; for now only its root element, which names the view.
import type { ItemProps } from "../router";

export default function ViewerWindow(_props: ItemProps) {
  return <div data-view="viewer" />;
}
