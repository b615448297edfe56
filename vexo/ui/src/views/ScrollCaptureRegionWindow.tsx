// The scroll-capture-region window's view; for now only its root element, which names the view.
import type { ScrollCaptureRegionProps } from "../router";

export default function ScrollCaptureRegionWindow(_props: ScrollCaptureRegionProps) {
  return <div data-view="scroll-capture-region" />;
}
