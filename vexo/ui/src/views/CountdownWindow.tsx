// The countdown window's view; for now only its root element, which names the view.

export default function CountdownWindow() {
  return <div data-view="countdown" />;
}
