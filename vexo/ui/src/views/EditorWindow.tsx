// The editor window's view; for now only its root element, which names the view.
import type { ItemProps } from "../router";

export default function EditorWindow(_props: ItemProps) {
  return <div data-view="editor" />;
}
