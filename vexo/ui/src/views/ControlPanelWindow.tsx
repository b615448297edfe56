// The control-panel window's view; for now only its root element, which names the view.

export default function ControlPanelWindow() {
  return <div data-view="control-panel" />;
}
