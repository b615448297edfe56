// The library window's view; for now only its root element, which names the view.

export default function LibraryWindow() {
  return <div data-view="library" />;
}
