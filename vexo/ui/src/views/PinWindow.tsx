// The pin window's view; for now only its root element, which names the view.
import type { ItemProps } from "../router";

export default function PinWindow(_props: ItemProps) {
  return <div data-view="pin" />;
}
