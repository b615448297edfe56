// A pinned screenshot: the picture alone in a frameless always-on-top window. Dragging the picture
// moves the window (the window manager's move), the corner grip resizes it keeping the aspect,
// the zoom bar and the View menu change the view, and Close, Escape or Ctrl+W close it.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { ItemProps } from "../router";
import { translate } from "../i18n";
import { Icon } from "../components/VexoIcons";
import { isComposing } from "../components/text-composition";
import { useImageViewport } from "../components/useImageViewport";
import { currentWindow, events, itemFileUrl } from "../ipc";
import { MENU_ITEMS, MENU_LABELS, currentMenuItem, zoomText, type MenuItem } from "./pin-rules";
import { usePinResize } from "./pin-resize";
import "./PinWindow.css";
import { listen } from "../components/listen";

export default function PinWindow({ id }: ItemProps) {
  const [pinned, setPinned] = useState(true);
  const [busy, setBusy] = useState(false);
  const [pinError, setPinError] = useState(false);
  const generation = useRef(0);
  const [reload, setReload] = useState(0);
  const [natural, setNatural] = useState<{ width: number; height: number } | null>(null);
  const [loadedKey, setLoadedKey] = useState("");
  const [failed, setFailed] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [menuFocus, setMenuFocus] = useState<"first" | "last" | null>(null);
  const { resizing, isResizing, cancelResize, gripHandlers } = usePinResize();
  const zoomButton = useRef<HTMLButtonElement | null>(null);
  const menuRef = useRef<HTMLDivElement | null>(null);
  const rootRef = useRef<HTMLDivElement | null>(null);

  const key = `${id}:${reload}`;
  const ready = natural !== null && !failed && loadedKey === key;
  const viewport = useImageViewport(ready ? natural : null, key, !ready, {
    padding: 0,
    allowUpscale: true,
    alignLongImagesToTop: true,
    fitWidthWhenOverflowing: true,
    isInteracting: isResizing,
  });
  // A window opened without a usable id has no picture to load.
  const src = (() => {
    try {
      return `${itemFileUrl(id, false)}?v=${reload}`;
    } catch {
      return null;
    }
  })();

  const closeMenu = (refocus: boolean) => {
    setMenuOpen(false);
    setMenuFocus(null);
    if (refocus) zoomButton.current?.focus();
  };

  useEffect(() => {
    const offs = [
      events.assetContentChanged((changed) => {
        if (changed !== id) return;
        setReload((r) => r + 1);
        setFailed(false);
        setMenuOpen(false);
      }),
      events.pinOnTop(() => {
        generation.current += 1;
        setPinned(true);
        setPinError(false);
      }),
    ];
    for (const off of offs) off.catch(() => undefined);
    return () => offs.forEach((off) => void off.then((unlisten) => unlisten(), () => undefined));
  }, [id]);

  // Swapped as the page is drawn: an Escape in the frame the menu opens closes the menu, not the pin.
  useLayoutEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || isComposing(event)) return;
      const closeKey = event.key === "Escape" ||
        ((event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "w");
      if (!closeKey) return;
      event.preventDefault();
      if (event.repeat) return;
      if (event.key === "Escape" && menuOpen) return closeMenu(true);
      void currentWindow.close();
    };
    const onBlur = () => {
      setMenuOpen(false);
      cancelResize();
    };
    const onContext = (event: Event) => event.preventDefault();
    return listen(window, { keydown: onKey, blur: onBlur, contextmenu: onContext });
  }, [menuOpen]);

  // A press outside the menu and its button closes the menu.
  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (menuRef.current?.contains(target) || zoomButton.current?.contains(target)) return;
      setMenuOpen(false);
    };
    return listen(window, { pointerdown: onDown }, true);
  }, [menuOpen]);

  const marked = ready ? currentMenuItem(viewport.mode, viewport.layout.zoom, natural!, viewport.containerSize) : null;

  useEffect(() => {
    if (!menuOpen || !menuRef.current) return;
    const items = [...menuRef.current.querySelectorAll<HTMLButtonElement>("[role=menuitemradio]")];
    const index = menuFocus === "first" ? 0 : menuFocus === "last" ? items.length - 1 : Math.max(0, MENU_ITEMS.indexOf(marked ?? "width"));
    items[marked || menuFocus ? index : 0]?.focus();
  }, [menuOpen]);

  const togglePin = async () => {
    const next = !pinned;
    const at = generation.current;
    setBusy(true);
    setPinError(false);
    try {
      await currentWindow.setAlwaysOnTop(next);
      if (generation.current === at) setPinned(next);
    } catch {
      if (generation.current === at) setPinError(true);
    } finally {
      setBusy(false);
    }
  };

  const choose = (item: MenuItem) => {
    if (item === "actual") viewport.changeView("manual", 1);
    else viewport.changeView(item);
    closeMenu(true);
  };

  const onMenuKey = (event: KeyboardEvent) => {
    if (event.altKey || event.ctrlKey || event.metaKey || isComposing(event)) return;
    const items = [...(menuRef.current?.querySelectorAll<HTMLButtonElement>("[role=menuitemradio]") ?? [])];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    const move = (to: number) => items[(to + items.length) % items.length]?.focus();
    if (event.key === "Escape") {
      event.preventDefault();
      closeMenu(true);
    } else if (event.key === "Tab") {
      event.preventDefault();
      closeMenu(false);
      const buttons = [...(rootRef.current?.querySelectorAll<HTMLButtonElement>("button:not([role=menuitemradio])") ?? [])]
        .filter((b) => !b.disabled && b.offsetParent !== null);
      const from = buttons.indexOf(zoomButton.current!);
      buttons[(from + (event.shiftKey ? -1 : 1) + buttons.length) % buttons.length]?.focus();
    } else if (event.key === "ArrowDown") { event.preventDefault(); move(at + 1); }
    else if (event.key === "ArrowUp") { event.preventDefault(); move(at - 1); }
    else if (event.key === "Home") { event.preventDefault(); move(0); }
    else if (event.key === "End") { event.preventDefault(); move(items.length - 1); }
  };

  const onAreaDown = (event: PointerEvent) => {
    viewport.handlers.onPointerDown(event);
    if (event.button !== 0 || event.pointerType === "touch" || viewport.panReady || viewport.panning) return;
    const element = event.currentTarget as HTMLElement;
    // A press on a scrollbar scrolls instead of moving the window.
    if (event.offsetX > element.clientWidth || event.offsetY > element.clientHeight) return;
    setMenuOpen(false);
    void currentWindow.startDragging().catch(() => undefined);
  };

  const layout = viewport.layout;
  return (
    <div
      ref={rootRef}
      data-view="pin"
      class={`pin-window${menuOpen ? " pin-window--menu" : ""}${resizing ? " pin-window--resizing" : ""}`}
      aria-label={translate("Pinned screenshot")}
    >
      <div
        ref={viewport.containerRef}
        class="pin-window__area"
        style={{ cursor: viewport.cursor }}
        onPointerDown={onAreaDown}
        onPointerMove={viewport.handlers.onPointerMove}
        onPointerUp={viewport.handlers.onPointerUp}
        onPointerCancel={viewport.handlers.onPointerCancel}
        onScroll={viewport.handlers.onScroll}
      >
        <div class="pin-window__surface" style={{ width: `${layout.surface.width}px`, height: `${layout.surface.height}px` }}>
          {src && <img
            key={key}
            class="pin-window__picture"
            src={src}
            alt={translate("Screenshot Reference")}
            draggable={false}
            style={{ left: `${layout.x}px`, top: `${layout.y}px`, width: `${layout.width}px`, height: `${layout.height}px`, visibility: ready ? "visible" : "hidden" }}
            onLoad={(event) => {
              if (`${id}:${reload}` !== key) return;
              const img = event.currentTarget as HTMLImageElement;
              if (!img.naturalWidth || !img.naturalHeight) return setFailed(true);
              setNatural({ width: img.naturalWidth, height: img.naturalHeight });
              setLoadedKey(key);
            }}
            onError={() => setFailed(true)}
          />}
        </div>
        {(failed || !src) && <div class="pin-window__failed">{translate("Can't read this file")}</div>}
      </div>

      <div class="pin-window__corner">
        <button
          type="button"
          class="pin-window__button"
          aria-label={translate(pinned ? "Unpin" : "Pin on Top")}
          title={translate(pinned ? "Unpin" : "Pin on Top")}
          data-pinned={pinned ? "true" : "false"}
          disabled={busy}
          onClick={() => void togglePin()}
        >
          <Icon name={pinned ? "pin.slash" : "pin"} size={14} />
        </button>
        <button type="button" class="pin-window__button" aria-label={translate("Close")} title={translate("Close")} onClick={() => void currentWindow.close()}>
          <Icon name="xmark" size={14} />
        </button>
      </div>
      {pinError && <div class="pin-window__error" role="alert">{translate("Could not change window pinning on this desktop.")}</div>}

      <div class="pin-window__zoom">
        <button type="button" class="pin-window__button pin-window__step" aria-label={translate("Zoom out")} title={translate("Zoom out")} disabled={!ready} onClick={() => viewport.zoomBy(0.8)}>
          <Icon name="minus" size={14} />
        </button>
        <button
          ref={zoomButton}
          type="button"
          class="pin-window__value"
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          aria-label={`${translate("Zoom level")}: ${zoomText(ready ? layout.zoom : null)}`}
          title={translate("Drag to move the window. Scroll to view. Pinch or hold Ctrl/Command and scroll to zoom. Hold Space and drag to pan.")}
          disabled={!ready}
          onClick={() => (menuOpen ? closeMenu(false) : (setMenuFocus(null), setMenuOpen(true)))}
          onKeyDown={(event) => {
            if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
            event.preventDefault();
            setMenuFocus(event.key === "ArrowDown" ? "first" : "last");
            setMenuOpen(true);
          }}
        >
          {zoomText(ready ? layout.zoom : null)}
        </button>
        <button type="button" class="pin-window__button pin-window__step" aria-label={translate("Zoom in")} title={translate("Zoom in")} disabled={!ready} onClick={() => viewport.zoomBy(1.25)}>
          <Icon name="plus" size={14} />
        </button>
      </div>
      {menuOpen && (
        <div ref={menuRef} class="pin-window__menu" role="menu" aria-label={translate("View")} onKeyDown={onMenuKey}>
          {MENU_ITEMS.map((item) => (
            <button key={item} type="button" role="menuitemradio" aria-checked={marked === item} onClick={() => choose(item)}>
              <span class="pin-window__check">{marked === item ? <Icon name="checkmark" size={12} /> : null}</span>
              {translate(MENU_LABELS[item])}
            </button>
          ))}
        </div>
      )}
      <div class="pin-window__grip" {...gripHandlers} />
      <div class="pin-window__frame" />
    </div>
  );
}
