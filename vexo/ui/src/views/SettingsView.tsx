// The Settings section of the library window, loaded only when Settings is first opened. Its tabs
// are not built yet; the module keeps Settings' code out of the library window's start-up.
export default function SettingsView() {
  return <div data-view="settings" class="settings-view" />;
}
