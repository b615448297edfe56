// The frame of a modal dialog: its backdrop, the dialog element with its labels, and the focus kept
// inside it while it is open. The keys are the dialog's own: when Escape closes it (not while busy,
// not while an input method composes) and whether other keys go on to the window differ by dialog.
import type { ComponentChildren } from "preact";
import type { MutableRef } from "preact/hooks";
import { useDialogFocusTrap } from "./useDialogFocusTrap";

export interface ModalFrameProps {
  backdropClass: string;
  className: string;
  role?: "dialog" | "alertdialog";
  labelledBy: string;
  describedBy?: string;
  dialogRef: MutableRef<HTMLDivElement | null>;
  onKeyDown(event: KeyboardEvent): void;
  onBackdropPointerDown?(event: PointerEvent): void;
  children: ComponentChildren;
}

export function ModalFrame(props: ModalFrameProps) {
  useDialogFocusTrap(props.dialogRef, true);
  return (
    <div class={props.backdropClass} onPointerDown={props.onBackdropPointerDown}>
      <div
        ref={props.dialogRef}
        class={props.className}
        role={props.role ?? "dialog"}
        aria-modal="true"
        aria-labelledby={props.labelledBy}
        aria-describedby={props.describedBy}
        tabIndex={-1}
        onKeyDown={props.onKeyDown}
      >
        {props.children}
      </div>
    </div>
  );
}

// The keys of a dialog that keeps every key from the window: Escape closes it when `closes` allows.
export function keepingKeys(onClose: () => void, closes: (event: KeyboardEvent) => boolean) {
  return (event: KeyboardEvent) => {
    event.stopPropagation();
    if (event.key === "Escape" && closes(event)) {
      event.preventDefault();
      onClose();
    }
  };
}
