// The scroll-capture window's view; for now only its root element, which names the view.
import type { ScrollCaptureProps } from "../router";

export default function ScrollCaptureWindow(_props: ScrollCaptureProps) {
  return <div data-view="scroll-capture" />;
}
