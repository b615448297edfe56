// Ctrl/Cmd+F searches; the record selection's own keys while it is on. The listener is swapped
// as the page is drawn, so a key pressed in the frame a state shows acts on that state.
import { useLayoutEffect, type MutableRef } from "preact/hooks";
import { isComposing } from "../../components/text-composition";
import { listen } from "../../components/listen";

interface Selection {
  busy: boolean;
  onKeyDown(event: KeyboardEvent): void;
}

export function useTextHistoryKeys(searchField: MutableRef<HTMLInputElement | null>, working: boolean, selection: Selection) {
  useLayoutEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (isComposing(event)) return;
      if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "f") {
        if (working || selection.busy) return;
        event.preventDefault();
        searchField.current?.focus();
        searchField.current?.select();
        return;
      }
      selection.onKeyDown(event);
    };
    return listen(window, { keydown: onKey });
  });
}
