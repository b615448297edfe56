// Where the About tab's folder menu goes: below its button when it fits, else above, else as low
// as the window allows; always inside an 8 px margin.

export interface FolderMenuPlacement {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const FOLDER_ITEM_HEIGHT = 40;

export function placeFolderMenu(
  button: { left: number; top: number; bottom: number },
  viewport: { width: number; height: number },
  itemCount: number,
): FolderMenuPlacement {
  const width = Math.min(240, viewport.width - 16);
  const height = Math.min(itemCount * FOLDER_ITEM_HEIGHT + 14, viewport.height - 16);
  const below = button.bottom + 6;
  const above = button.top - 6 - height;
  let top: number;
  if (below + height <= viewport.height - 8) top = below;
  else if (above >= 8) top = above;
  else top = Math.max(8, viewport.height - height - 8);
  const left = Math.max(8, Math.min(button.left, viewport.width - width - 8));
  return { left, top, width, height };
}
