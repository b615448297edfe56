// The item menu of a library card: placed in the document body at its anchor, kept inside the
// window, navigable with the arrow keys, closed by Tab, Escape, an outside press or a lost focus.
import { createPortal } from "preact/compat";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { placeMenu } from "./model";
import { listen } from "../../components/listen";

export interface MenuRow {
  label: string;
  icon: string;
  disabled?: boolean;
  destructive?: boolean;
  // Rows that start editing on the card keep the focus there.
  keepsFocus?: boolean;
  action(): void;
}

export type MenuEntry = MenuRow | "separator";

export interface ItemMenuProps {
  anchor: { x: number; y: number };
  rows: MenuEntry[];
  fromKeyboard: boolean;
  opener: HTMLElement | null;
  onClose(returnFocus: boolean): void;
}

export function ItemMenu({ anchor, rows, fromKeyboard, opener, onClose }: ItemMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);

  const measure = () => {
    const menu = ref.current;
    if (!menu) return;
    setPosition(placeMenu(anchor, { width: menu.offsetWidth, height: menu.offsetHeight }, { width: window.innerWidth, height: window.innerHeight }));
  };
  useLayoutEffect(measure, [anchor.x, anchor.y]);

  // The focus moves in once the menu is placed: a menu still hidden for measuring cannot take it.
  const focused = useRef(false);
  useEffect(() => {
    const menu = ref.current;
    if (!menu || !position || focused.current) return;
    focused.current = true;
    (fromKeyboard ? (enabledRows()[0] ?? menu) : menu).focus();
  }, [position]);

  useEffect(() => {
    const menu = ref.current;
    if (!menu) return;
    const observer = new ResizeObserver(measure);
    observer.observe(menu);
    const onPointer = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!menu.contains(target) && !opener?.contains(target)) onClose(false);
    };
    const onBlur = () => onClose(false);
    const stopWindow = listen(window, { resize: measure, blur: onBlur });
    const stopPointer = listen(document, { pointerdown: onPointer }, true);
    return () => {
      observer.disconnect();
      stopWindow();
      stopPointer();
    };
  }, []);

  const enabledRows = () => [...(ref.current?.querySelectorAll<HTMLButtonElement>("button[role=menuitem]:not(:disabled)") ?? [])];

  const onKeyDown = (event: KeyboardEvent) => {
    const list = enabledRows();
    const index = list.indexOf(document.activeElement as HTMLButtonElement);
    let next: HTMLButtonElement | undefined;
    switch (event.key) {
      case "ArrowDown":
        next = list[(index + 1) % list.length];
        break;
      case "ArrowUp":
        next = list[(index - 1 + list.length) % list.length];
        break;
      case "Home":
        next = list[0];
        break;
      case "End":
        next = list[list.length - 1];
        break;
      case "Tab":
      case "Escape":
        event.preventDefault();
        event.stopPropagation();
        onClose(true);
        return;
      default:
        return;
    }
    event.preventDefault();
    next?.focus();
  };

  return createPortal(
    <div
      ref={ref}
      role="menu"
      tabIndex={-1}
      class="library-menu"
      style={{ left: `${position?.left ?? 0}px`, top: `${position?.top ?? 0}px`, visibility: position ? "visible" : "hidden" }}
      onKeyDown={onKeyDown}
    >
      {rows.map((row, index) =>
        row === "separator" ? (
          <div key={`separator-${index}`} class="library-menu__separator" role="separator" />
        ) : (
          <button
            key={row.label}
            type="button"
            role="menuitem"
            class={"library-menu__row" + (row.destructive ? " is-destructive" : "")}
            disabled={row.disabled}
            onClick={() => {
              onClose(!row.keepsFocus);
              row.action();
            }}
          >
            <span class="library-menu__icon">
              <Icon name={row.icon} size={15} />
            </span>
            {translate(row.label)}
          </button>
        ),
      )}
    </div>,
    document.body,
  );
}
