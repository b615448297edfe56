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
