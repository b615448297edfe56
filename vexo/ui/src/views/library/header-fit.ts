// Which header actions go into the overflow menu so that the rest fit on one row.

export interface ActionSize {
  id: string;
  width: number;
  // The width with its icon alone.
  iconWidth: number;
  // 0: never collapses; otherwise the higher, the earlier it moves into the menu.
  collapse: number;
  // Of no use as things stand (a selection in an empty library): it goes into the menu before any
  // other, whatever its order.
  idle?: boolean;
}

export interface HeaderFit {
  hidden: string[];
  // The actions left on the row show their icons alone.
  iconOnly: boolean;
}

// The row holds the shown actions with `gap` between them, and the menu button after them while
// anything is collapsed. Collapses in order until that fits; when even the actions that never
// collapse do not fit with their labels, they keep only their icons.
export function fitActions(actions: readonly ActionSize[], available: number, gap: number, menuWidth: number): HeaderFit {
  const order = actions
    .filter((action) => action.collapse > 0 || action.idle)
    .sort((a, b) => Number(!!b.idle) - Number(!!a.idle) || b.collapse - a.collapse);
  const hidden: string[] = [];
  const needed = (iconOnly: boolean) => {
    const widths = actions.filter((action) => !hidden.includes(action.id)).map((action) => (iconOnly ? action.iconWidth : action.width));
    if (hidden.length > 0) widths.push(menuWidth);
    return widths.reduce((sum, width) => sum + width, 0) + gap * Math.max(0, widths.length - 1);
  };
  for (const action of order) {
    if (needed(false) <= available) return { hidden, iconOnly: false };
    hidden.push(action.id);
  }
  return { hidden, iconOnly: needed(false) > available };
}
