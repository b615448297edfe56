// Input-method guards: keys pressed while a composition runs never trigger shortcuts or commits.

const composing = new WeakSet<EventTarget>();

export function setComposing(element: EventTarget | null, flag: boolean): void {
  if (!element) return;
  if (flag) composing.add(element);
  else composing.delete(element);
}

export function isComposing(event: KeyboardEvent): boolean {
  return event.isComposing || event.keyCode === 229 || (event.target !== null && composing.has(event.target));
}

// Inputs that take no typing: a key pressed on a check box or a button belongs to the window.
const kUntypedInputs = new Set(["checkbox", "radio", "button", "submit", "reset", "color", "file", "image"]);

// Whether the keys pressed on the target are its own (typing, moving the caret, selecting its
// text), so that no window shortcut takes them. Every key handler asks this one helper.
export function isTextField(target: EventTarget | null): boolean {
  const element = target as HTMLElement | null;
  if (!element || !element.tagName) return false;
  if (element.tagName === "INPUT") return !kUntypedInputs.has((element as HTMLInputElement).type);
  return element.tagName === "TEXTAREA" || element.tagName === "SELECT" || element.isContentEditable || element.getAttribute("role") === "textbox";
}

export interface InlineEditController {
  cancel(): void;
  commit(): void;
  undo(): void;
  redo(): void;
  nativeHistory?: (direction: "undo" | "redo") => boolean;
  multiline: boolean;
}

// The key handler of inline text editors. The event never reaches the window's own shortcuts.
export function handleInlineEditKey(event: KeyboardEvent, controller: InlineEditController, usesNativeHistory: boolean): void {
  event.stopPropagation();
  if (isComposing(event)) return;
  const modifier = event.ctrlKey || event.metaKey;
  if (event.key === "Escape") {
    event.preventDefault();
    controller.cancel();
  } else if (modifier && (event.key === "z" || event.key === "Z")) {
    if (usesNativeHistory && controller.nativeHistory) {
      if (controller.nativeHistory(event.shiftKey ? "redo" : "undo")) event.preventDefault();
    } else {
      event.preventDefault();
      controller.commit();
      if (event.shiftKey) controller.redo();
      else controller.undo();
    }
  } else if (event.key === "Enter" && !event.shiftKey && (!controller.multiline || modifier)) {
    event.preventDefault();
    controller.commit();
  }
}
