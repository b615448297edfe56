// Keeps Tab inside an open modal dialog and gives the focus back to where it was on close.
import { useLayoutEffect, type MutableRef } from "preact/hooks";
import { listen } from "./listen";

const CANDIDATES = "button, input, select, textarea, [tabindex]";

export function focusCandidates(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(CANDIDATES)].filter((element) => {
    if ((element as HTMLButtonElement).disabled) return false;
    if (element.getAttribute("tabindex") === "-1") return false;
    return element.getClientRects().length > 0;
  });
}

// Before the first paint, as the dialogs' first focus is: the element to give the focus back to is
// read before that focus moves it (a dialog's own layout effect runs after its frame's).
export function useDialogFocusTrap(ref: MutableRef<HTMLElement | null>, open: boolean): void {
  useLayoutEffect(() => {
    if (!open) return;
    const previous = document.activeElement as HTMLElement | null;
    const onKey = (event: KeyboardEvent) => {
      const dialog = ref.current;
      if (event.key !== "Tab" || event.defaultPrevented || !dialog) return;
      const candidates = focusCandidates(dialog);
      event.preventDefault();
      if (candidates.length === 0) {
        dialog.focus();
        return;
      }
      const active = document.activeElement as HTMLElement | null;
      const index = active ? candidates.indexOf(active) : -1;
      const inside = active !== dialog && active !== null && dialog.contains(active);
      let next: HTMLElement;
      if (!inside || index < 0) next = event.shiftKey ? candidates[candidates.length - 1] : candidates[0];
      else if (event.shiftKey) next = candidates[(index - 1 + candidates.length) % candidates.length];
      else next = candidates[(index + 1) % candidates.length];
      next.focus();
    };
    // A control disabled while it holds the focus (a dialog's button while its action runs) drops
    // the focus to the body, where the dialog's own keys (Escape) no longer reach: keep it on the
    // dialog. Engines differ in when they move it (at once, or at the next frame), so look right
    // after the render that disabled it.
    let lastInside: HTMLElement | null = null;
    const onFocusIn = (event: FocusEvent) => {
      if (ref.current?.contains(event.target as Node)) lastInside = event.target as HTMLElement;
    };
    const observer = new MutationObserver(() => {
      const dialog = ref.current;
      const active = document.activeElement;
      if (!dialog || !lastInside || !(lastInside as HTMLButtonElement).disabled) return;
      if (active === lastInside || active === null || active === document.body) dialog.focus();
    });
    if (ref.current) observer.observe(ref.current, { subtree: true, attributes: true, attributeFilter: ["disabled"] });
    const stop = listen(document, { focusin: onFocusIn, keydown: onKey });
    return () => {
      observer.disconnect();
      stop();
      if (previous && previous.isConnected) previous.focus();
    };
  }, [open]);
}
