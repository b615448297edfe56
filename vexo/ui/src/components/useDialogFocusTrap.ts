// Keeps Tab inside an open modal dialog and gives the focus back to where it was on close.
import { useEffect, type MutableRef } from "preact/hooks";

const CANDIDATES = "button, input, select, textarea, [tabindex]";

export function focusCandidates(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(CANDIDATES)].filter((element) => {
    if ((element as HTMLButtonElement).disabled) return false;
    if (element.getAttribute("tabindex") === "-1") return false;
    return element.getClientRects().length > 0;
  });
}

export function useDialogFocusTrap(ref: MutableRef<HTMLElement | null>, open: boolean): void {
  useEffect(() => {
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
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      if (previous && previous.isConnected) previous.focus();
    };
  }, [open]);
}
