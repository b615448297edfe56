// The ripple window's view; for now only its root element, which names the view.

export default function RippleWindow() {
  return <div data-view="ripple" />;
}
