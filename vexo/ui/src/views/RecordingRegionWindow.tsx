// The recording-region window's view; for now only its root element, which names the view.

export default function RecordingRegionWindow() {
  return <div data-view="recording-region" />;
}
