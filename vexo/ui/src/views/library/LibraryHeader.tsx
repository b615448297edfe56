// The captures section's header: titles, the search field and the actions on one row. Actions
// that do not fit move, in their collapse order, into an overflow menu instead of wrapping.
import { useEffect, useLayoutEffect, useRef, useState, type MutableRef } from "preact/hooks";
import { Fragment, type ComponentChildren } from "preact";
import { translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { isComposing } from "../../components/text-composition";
import { ItemMenu } from "./ItemMenu";
import { fitActions, type HeaderFit } from "./header-fit";

export interface HeaderAction {
  id: string;
  label: string;
  icon: string;
  iconSize: number;
  title?: string;
  className: string;
  disabled: boolean;
  // Disabled for as long as the library holds nothing: the first to go into the menu.
  idle?: boolean;
  destructive?: boolean;
  // 0: always on the row; otherwise the higher, the earlier it moves into the menu.
  collapse: number;
  run(): void;
}

export interface SearchProps {
  text: string;
  onChange(text: string): void;
  inputRef: MutableRef<HTMLInputElement | null>;
}

export interface LibraryHeaderProps {
  title: string;
  subtitle: string;
  // The subtitle the row keeps room for: the count, also while "Loading Library…" stands in its
  // place for a moment (which may then be cut), so that the actions do not jump at each keystroke.
  reservedSubtitle: string;
  search: SearchProps | null;
  actions: HeaderAction[];
  children?: ComponentChildren;
}

function SearchField({ text, onChange, inputRef }: SearchProps) {
  return (
    <label class="library-search">
      <Icon name="magnifyingglass" size={14} />
      <input
        ref={inputRef}
        type="text"
        value={text}
        placeholder={translate("Search captures")}
        aria-label={translate("Search captures")}
        onInput={(event) => onChange((event.target as HTMLInputElement).value)}
        onKeyDown={(event) => {
          if (event.key === "Escape" && text !== "" && !isComposing(event)) {
            event.preventDefault();
            event.stopPropagation();
            onChange("");
          }
        }}
      />
      {text !== "" ? (
        <button type="button" class="library-search__clear" aria-label={translate("Clear Search")} title={translate("Clear Search")} onClick={() => onChange("")}>
          <Icon name="xmark" size={10} />
        </button>
      ) : null}
    </label>
  );
}

function ActionButton({ action, iconOnly, measuring }: { action: HeaderAction; iconOnly: boolean; measuring?: boolean }) {
  const label = translate(action.label);
  return (
    <button
      type="button"
      class={action.className + (iconOnly ? " is-icon-only" : "")}
      data-action={measuring ? undefined : action.id}
      data-measure={measuring ? action.id + (iconOnly ? ":icon" : "") : undefined}
      title={action.title ?? (iconOnly ? label : undefined)}
      aria-label={iconOnly ? label : undefined}
      disabled={action.disabled}
      tabIndex={measuring ? -1 : undefined}
      onClick={measuring ? undefined : action.run}
    >
      <Icon name={action.icon} size={action.iconSize} />
      {iconOnly ? null : label}
    </button>
  );
}

const px = (value: string) => parseFloat(value) || 0;

// Measures the row against a hidden copy of every action at its natural width (with and without
// its label) and answers what collapses. Runs after each render (labels change with language and
// state) and whenever the row's size changes.
function useHeaderFit(row: MutableRef<HTMLDivElement | null>, measure: MutableRef<HTMLDivElement | null>, actions: HeaderAction[]): HeaderFit {
  const [fit, setFit] = useState<HeaderFit>({ hidden: [], iconOnly: false });
  const refit = () => {
    const element = row.current;
    const copies = measure.current;
    if (!element || !copies) return;
    const style = getComputedStyle(element);
    const gap = px(style.columnGap);
    let available = element.clientWidth - px(style.paddingLeft) - px(style.paddingRight);
    // The titles' own widths, from the copies: the titles block itself fills the free space.
    const lines = [...copies.querySelectorAll("[data-measure-title]")].map((line) => line.getBoundingClientRect().width);
    available -= Math.max(0, ...lines) + gap;
    const search = element.querySelector<HTMLElement>(".library-search");
    if (search) available -= search.getBoundingClientRect().width + gap;
    const width = (selector: string) => copies.querySelector<HTMLElement>(selector)?.getBoundingClientRect().width ?? 0;
    const sizes = actions.map((action) => ({
      id: action.id,
      collapse: action.collapse,
      idle: action.idle,
      width: width(`[data-measure="${action.id}"]`),
      iconWidth: width(`[data-measure="${action.id}:icon"]`),
    }));
    // A pixel of slack for sub-pixel text widths.
    const next = fitActions(sizes, available - 1, px(getComputedStyle(copies).columnGap), width(".library-actions__more"));
    setFit((shown) => (shown.iconOnly === next.iconOnly && shown.hidden.join() === next.hidden.join() ? shown : next));
  };
  useLayoutEffect(refit);
  useEffect(() => {
    const element = row.current;
    if (!element) return;
    const observer = new ResizeObserver(() => refit());
    observer.observe(element);
    void document.fonts?.ready.then(() => refit());
    return () => observer.disconnect();
  }, []);
  return fit;
}

export function LibraryHeader({ title, subtitle, reservedSubtitle, search, actions, children }: LibraryHeaderProps) {
  const row = useRef<HTMLDivElement>(null);
  const measure = useRef<HTMLDivElement>(null);
  const moreButton = useRef<HTMLButtonElement>(null);
  const [menu, setMenu] = useState<{ anchor: { x: number; y: number }; fromKeyboard: boolean } | null>(null);
  const { hidden, iconOnly } = useHeaderFit(row, measure, actions);
  const overflow = actions.filter((action) => hidden.includes(action.id));
  useEffect(() => {
    if (overflow.length === 0) setMenu(null);
  }, [overflow.length]);

  return (
    <header class="library-header">
      <div class="library-header__row" ref={row}>
        <div class="library-header__titles">
          <h1 class="library-title">{title}</h1>
          <div class="library-subtitle">{subtitle}</div>
        </div>
        {search ? <SearchField {...search} /> : null}
        <div class="library-actions">
          {actions
            .filter((action) => !hidden.includes(action.id))
            .map((action) => (
              <ActionButton key={action.id} action={action} iconOnly={iconOnly} />
            ))}
          {overflow.length > 0 ? (
            <button
              ref={moreButton}
              type="button"
              class="vexo-icon-button library-actions__more"
              // No tooltip while its menu is open: it would cover the menu's first row.
              title={menu !== null ? undefined : translate("More Actions")}
              aria-label={translate("More Actions")}
              aria-haspopup="menu"
              aria-expanded={menu !== null}
              onClick={(event) => {
                if (menu) {
                  setMenu(null);
                  return;
                }
                const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
                setMenu({ anchor: { x: box.right, y: box.bottom }, fromKeyboard: event.detail === 0 });
              }}
            >
              <Icon name="ellipsis.circle" size={17} />
            </button>
          ) : null}
        </div>
        <div class="library-actions-measure" ref={measure} aria-hidden="true" inert>
          {actions.map((action) => (
            <Fragment key={action.id}>
              <ActionButton action={action} iconOnly={false} measuring />
              <ActionButton action={action} iconOnly measuring />
            </Fragment>
          ))}
          <span class="vexo-icon-button library-actions__more" />
          <span class="library-actions-measure__title" data-measure-title>
            {title}
          </span>
          <span class="library-actions-measure__subtitle" data-measure-title>
            {reservedSubtitle}
          </span>
        </div>
      </div>
      {children}
      {menu && overflow.length > 0 ? (
        <ItemMenu
          anchor={menu.anchor}
          fromKeyboard={menu.fromKeyboard}
          opener={moreButton.current}
          rows={overflow.map((action) => ({ label: action.label, icon: action.icon, disabled: action.disabled, destructive: action.destructive, action: action.run }))}
          onClose={(returnFocus) => {
            setMenu(null);
            if (returnFocus) moreButton.current?.focus();
          }}
        />
      ) : null}
    </header>
  );
}
