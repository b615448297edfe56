// The overlay window's view; for now only its root element, which names the view.

export default function OverlayWindow() {
  return <div data-view="overlay" />;
}
