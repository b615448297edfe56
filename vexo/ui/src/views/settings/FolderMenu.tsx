// The About tab's "Open Folder" button and its two-item menu, drawn in a layer above the page and
// kept beside its button when the window is resized or anything scrolls.
import { createPortal } from "preact/compat";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { MutableRef } from "preact/hooks";
import { translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { placeFolderMenu, type FolderMenuPlacement } from "./folder-menu";
import { SUPPORT_FOLDERS, type SupportFolder } from "./about-store";
import { listen } from "../../components/listen";

export interface FolderMenuProps {
  // Shown as disabled but kept focusable: the focus comes back here while the chosen folder opens.
  disabled: boolean;
  onChoose: (folder: SupportFolder) => void;
  // Where Tab goes from inside the menu: the button after this one.
  next: MutableRef<HTMLButtonElement | null>;
}

export function FolderMenu({ disabled, onChoose, next }: FolderMenuProps) {
  const [placement, setPlacement] = useState<FolderMenuPlacement | null>(null);
  const [focused, setFocused] = useState(0);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const open = placement !== null;

  const place = () => {
    const button = buttonRef.current;
    if (button) setPlacement(placeFolderMenu(button.getBoundingClientRect(), { width: window.innerWidth, height: window.innerHeight }, SUPPORT_FOLDERS.length));
  };
  const openMenu = () => {
    setFocused(0);
    place();
  };
  const close = (focus: HTMLElement | null) => {
    setPlacement(null);
    focus?.focus();
  };

  useLayoutEffect(() => {
    if (open) menuRef.current?.querySelectorAll<HTMLElement>("[role=menuitem]")[focused]?.focus();
  }, [open, focused]);

  // Before the menu is painted, so a press outside right after it opens is never missed.
  useLayoutEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!menuRef.current?.contains(target) && !buttonRef.current?.contains(target)) close(null);
    };
    const stops = [listen(window, { resize: place }), listen(window, { scroll: place }, true), listen(document, { pointerdown: onPointer }, true)];
    return () => stops.forEach((stop) => stop());
  }, [open]);

  useEffect(() => {
    if (disabled && open) close(null);
  }, [disabled]);

  const choose = (folder: SupportFolder) => {
    close(buttonRef.current);
    onChoose(folder);
  };

  const onMenuKey = (event: KeyboardEvent) => {
    const last = SUPPORT_FOLDERS.length - 1;
    const moves: Record<string, number> = { ArrowDown: focused === last ? 0 : focused + 1, ArrowUp: focused === 0 ? last : focused - 1, Home: 0, End: last };
    if (event.key in moves) {
      event.preventDefault();
      setFocused(moves[event.key]);
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      close(buttonRef.current);
    } else if (event.key === "Tab") {
      event.preventDefault();
      close(event.shiftKey ? buttonRef.current : next.current);
    }
  };

  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        class="vexo-button vexo-button--secondary"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-disabled={disabled}
        onClick={() => (open ? close(null) : !disabled && openMenu())}
        onKeyDown={(event) => {
          if (event.key === "ArrowDown" && !open && !disabled) {
            event.preventDefault();
            openMenu();
          }
        }}
      >
        <Icon name="folder" size={14} />
        <span>{translate("Open Folder")}</span>
        <Icon name="chevron.down" size={12} />
      </button>
      {placement
        ? createPortal(
            <div
              ref={menuRef}
              role="menu"
              aria-label={translate("Open Folder")}
              class="settings-folder-menu"
              style={{ left: `${placement.left}px`, top: `${placement.top}px`, width: `${placement.width}px`, maxHeight: `${placement.height}px` }}
              onKeyDown={onMenuKey}
            >
              {SUPPORT_FOLDERS.map((folder, index) => (
                <button
                  key={folder.value}
                  type="button"
                  role="menuitem"
                  tabIndex={index === focused ? 0 : -1}
                  class="settings-folder-menu__item"
                  onClick={() => choose(folder.value)}
                >
                  {translate(folder.label)}
                </button>
              ))}
            </div>,
            document.body,
          )
        : null}
    </>
  );
}
