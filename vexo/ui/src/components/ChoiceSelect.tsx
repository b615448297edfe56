// A drop-down choice control: a themed trigger and an always-dark list box placed in the document
// body above everything, with full keyboard handling.
import { createPortal } from "preact/compat";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { ComponentChildren } from "preact";
import { Icon } from "./VexoIcons";
import { focusCandidates } from "./useDialogFocusTrap";
import "./ChoiceSelect.css";
import { listen } from "./listen";

export interface ChoiceOption<T extends string = string> {
  value: T;
  label: string;
  description?: string;
  trailing?: string;
}

export interface ChoiceSelectProps<T extends string = string> {
  value: T;
  onChange: (value: T) => void;
  options: ReadonlyArray<ChoiceOption<T>>;
  label: string;
  disabled?: boolean;
  className?: string;
  menuClassName?: string;
  menuMinWidth?: number;
  onOpen?: () => void;
  menuHeader?: ComponentChildren;
  menuStatus?: ComponentChildren;
  missingValueLabel?: string;
}

export interface MenuPlacement {
  left: number;
  width: number;
  maxHeight: number;
  top?: number;
  bottom?: number;
  upward: boolean;
}

// Opens upward only when the room below is short of what the options want and there is more
// room above.
export function placeChoiceMenu(
  trigger: { left: number; top: number; bottom: number; width: number },
  viewport: { width: number; height: number },
  optionCount: number,
  menuMinWidth = 280,
): MenuPlacement {
  const width = Math.min(Math.max(trigger.width, menuMinWidth), viewport.width - 16);
  const left = Math.min(Math.max(trigger.left, 8), Math.max(8, viewport.width - width - 8));
  const below = Math.max(0, viewport.height - trigger.bottom - 12);
  const above = Math.max(0, trigger.top - 12);
  const upward = below < Math.min(280, optionCount * 70) && above > below;
  if (upward) return { left, width, upward, bottom: viewport.height - trigger.top + 5, maxHeight: Math.min(360, above) };
  return { left, width, upward, top: trigger.bottom + 5, maxHeight: Math.min(360, below) };
}

export function ChoiceSelect<T extends string = string>(props: ChoiceSelectProps<T>) {
  const { value, onChange, options, label, disabled = false, menuMinWidth = 280 } = props;
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [placement, setPlacement] = useState<MenuPlacement | null>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const chosen = options.find((option) => option.value === value);

  const place = () => {
    const trigger = triggerRef.current;
    if (!trigger) return;
    setPlacement(placeChoiceMenu(trigger.getBoundingClientRect(), { width: window.innerWidth, height: window.innerHeight }, options.length, menuMinWidth));
  };

  const openMenu = (at?: "first" | "last") => {
    if (disabled || options.length === 0) return;
    props.onOpen?.();
    const index = options.findIndex((option) => option.value === value);
    setHighlight(at === "first" ? 0 : at === "last" ? options.length - 1 : Math.max(0, index));
    place();
    setOpen(true);
  };
  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) triggerRef.current?.focus();
  };

  useEffect(() => {
    if (disabled && open) setOpen(false);
  }, [disabled]);
  // The highlight follows its value when the options change under an open menu.
  const highlightedValue = useRef<T | undefined>(undefined);
  useEffect(() => {
    if (!open) return;
    if (options.length === 0) {
      setOpen(false);
      return;
    }
    const index = options.findIndex((option) => option.value === highlightedValue.current);
    setHighlight(index >= 0 ? index : 0);
  }, [options]);
  highlightedValue.current = options[highlight]?.value;

  useLayoutEffect(() => {
    if (!open) return;
    const menu = menuRef.current;
    menu?.querySelectorAll<HTMLElement>(".vexo-choice-option")[highlight]?.focus();
  }, [open, highlight]);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!menuRef.current?.contains(target) && !triggerRef.current?.contains(target)) close(false);
    };
    const onFocus = (event: FocusEvent) => {
      const target = event.target as Node;
      if (!menuRef.current?.contains(target) && !triggerRef.current?.contains(target)) close(false);
    };
    const stops = [
      listen(window, { resize: place }),
      listen(window, { scroll: place }, true),
      listen(document, { pointerdown: onPointer }, true),
      listen(document, { focusin: onFocus }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [open]);

  const choose = (index: number) => {
    const option = options[index];
    if (!option) return;
    onChange(option.value);
    close(true);
  };

  // Tab leaves the menu to the focusable element after (or before) the trigger; inside a dialog
  // the move wraps within it.
  const moveFocusFromTrigger = (backward: boolean) => {
    const trigger = triggerRef.current;
    if (!trigger) return;
    const scope = (trigger.closest("[role=dialog], [aria-modal=true]") as HTMLElement | null) ?? document.body;
    const list = focusCandidates(scope).filter((element) => !menuRef.current?.contains(element) && !element.closest("details:not([open]) > :not(summary)"));
    const index = list.indexOf(trigger);
    const next = list[index + (backward ? -1 : 1)];
    if (next) next.focus();
    else if (scope !== document.body) list[backward ? list.length - 1 : 0]?.focus();
    else trigger.focus();
  };

  const onMenuKey = (event: KeyboardEvent) => {
    const count = options.length;
    switch (event.key) {
      case "ArrowDown":
        event.preventDefault();
        setHighlight((highlight + 1) % count);
        break;
      case "ArrowUp":
        event.preventDefault();
        setHighlight((highlight - 1 + count) % count);
        break;
      case "Home":
        event.preventDefault();
        setHighlight(0);
        break;
      case "End":
        event.preventDefault();
        setHighlight(count - 1);
        break;
      case "Enter":
      case " ":
        event.preventDefault();
        choose(highlight);
        break;
      case "Escape":
        event.preventDefault();
        event.stopPropagation();
        close(true);
        break;
      case "Tab":
        event.preventDefault();
        setOpen(false);
        moveFocusFromTrigger(event.shiftKey);
        break;
    }
  };

  const onTriggerKey = (event: KeyboardEvent) => {
    if (open) return;
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      openMenu();
    } else if (event.key === "Home" || event.key === "End") {
      event.preventDefault();
      openMenu(event.key === "Home" ? "first" : "last");
    }
  };

  const shown = chosen?.label ?? props.missingValueLabel ?? label;
  return (
    <>
      <button
        ref={triggerRef}
        type="button"
        class={["vexo-choice-trigger", props.className].filter(Boolean).join(" ")}
        aria-label={label}
        aria-haspopup="listbox"
        aria-expanded={open}
        disabled={disabled}
        title={shown}
        onClick={() => (open ? close(false) : openMenu())}
        onKeyDown={onTriggerKey}
      >
        <span class="vexo-choice-trigger__label">{shown}</span>
        {chosen?.trailing ? <span class="vexo-choice-trigger__trailing">{chosen.trailing}</span> : null}
        <Icon name="chevron.down" size={14} />
      </button>
      {open && placement
        ? createPortal(
            <div
              ref={menuRef}
              role="listbox"
              aria-label={label}
              class={["vexo-choice-menu", props.menuClassName].filter(Boolean).join(" ")}
              data-placement={placement.upward ? "up" : "down"}
              style={{
                left: `${placement.left}px`,
                width: `${placement.width}px`,
                maxHeight: `${placement.maxHeight}px`,
                top: placement.top === undefined ? undefined : `${placement.top}px`,
                bottom: placement.bottom === undefined ? undefined : `${placement.bottom}px`,
              }}
              onKeyDown={onMenuKey}
            >
              {props.menuHeader ? <div class="vexo-choice-menu__header">{props.menuHeader}</div> : null}
              {options.map((option, index) => (
                <button
                  key={option.value}
                  type="button"
                  role="option"
                  tabIndex={index === highlight ? 0 : -1}
                  aria-selected={option.value === value}
                  class={"vexo-choice-option" + (option.value === value ? " is-chosen" : "") + (index === highlight ? " is-highlighted" : "")}
                  onClick={() => choose(index)}
                  onPointerMove={() => index !== highlight && setHighlight(index)}
                >
                  <span class="vexo-choice-option__text">
                    <span class="vexo-choice-option__title">{option.label}</span>
                    {option.description ? <span class="vexo-choice-option__description">{option.description}</span> : null}
                  </span>
                  {option.trailing ? <span class="vexo-choice-option__trailing">{option.trailing}</span> : null}
                  <Icon name="checkmark" size={14} style={{ visibility: option.value === value ? "visible" : "hidden" }} />
                </button>
              ))}
              {props.menuStatus ? <div class="vexo-choice-menu__status">{props.menuStatus}</div> : null}
            </div>,
            document.body,
          )
        : null}
    </>
  );
}

export default ChoiceSelect;
