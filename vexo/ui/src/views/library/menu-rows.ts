// The rows of a card's item menu: which show for an item, and which are disabled.
import type { AssetDto } from "../../ipc";
import { opensInEditor } from "./model";

export type MenuRowId =
  | "copy"
  | "copy-file"
  | "recognize-qr"
  | "text"
  | "pin"
  | "rename"
  | "add-tag"
  | "open"
  | "reveal"
  | "gif"
  | "restore-file"
  | "remove-record"
  | "restore"
  | "trash"
  | "delete";

export interface MenuRowSpec {
  id: MenuRowId;
  label: string;
  icon: string;
  disabled: boolean;
  destructive?: boolean;
  // Rows that start editing on the card keep the focus there.
  keepsFocus?: boolean;
}

export interface MenuFlags {
  // The item's availability as last answered (undefined: not asked).
  availability: string | undefined;
  showingTrash: boolean;
  converting: boolean;
}

export function menuRowSpecs(item: AssetDto, flags: MenuFlags): Array<MenuRowSpec | "separator"> {
  const usable = flags.availability === undefined || flags.availability === "ready";
  const missing = flags.availability === "missing";
  const trash = flags.showingTrash;
  const image = item.kind === "image";
  const hasText = item.ocrText !== null && item.ocrText !== undefined;
  const rows: Array<MenuRowSpec | "separator"> = [
    { id: "copy", label: "Copy", icon: "doc.on.doc", disabled: !usable },
    { id: "copy-file", label: "Copy File", icon: "doc.on.doc", disabled: !usable },
  ];
  if (image && !trash) rows.push({ id: "recognize-qr", label: "Recognize QR Codes", icon: "qrcode", disabled: !usable });
  if (image && (!trash || hasText)) rows.push({ id: "text", label: hasText ? "Read Text" : "Recognize Text Locally", icon: "text.viewfinder", disabled: !hasText && !usable });
  if (image && !hasText && !trash) rows.push({ id: "pin", label: "Pin Screenshot on Top", icon: "photo.on.rectangle", disabled: !usable });
  rows.push(
    { id: "rename", label: "Rename", icon: "character.textbox", disabled: flags.converting || !usable, keepsFocus: true },
    { id: "add-tag", label: "Add Tag…", icon: "tag", disabled: false, keepsFocus: true },
    { id: "open", label: opensInEditor(item) ? "Edit" : "Open", icon: image ? "pencil.tip" : "photo.on.rectangle", disabled: !usable },
    { id: "reveal", label: "Show in Folder", icon: "folder", disabled: missing },
  );
  if (item.gifEligible) rows.push({ id: "gif", label: flags.converting ? "Creating GIF…" : "Convert to GIF", icon: "sparkles.rectangle.stack", disabled: flags.converting || !usable });
  if (missing && !trash) {
    rows.push(
      { id: "restore-file", label: "Restore File…", icon: "folder", disabled: false },
      { id: "remove-record", label: "Remove Record", icon: "trash.fill", disabled: false, destructive: true },
    );
  }
  rows.push(
    "separator",
    trash ? { id: "restore", label: "Restore", icon: "arrow.uturn.backward", disabled: false } : { id: "trash", label: "Move to Trash", icon: "trash.fill", disabled: false },
    { id: "delete", label: "Delete Permanently", icon: "trash.fill", disabled: false, destructive: true },
  );
  return rows;
}
