import { test } from "node:test";
import assert from "node:assert/strict";
import type { AssetDto } from "../../src/ipc";
import { menuRowSpecs, type MenuFlags } from "../../src/views/library/menu-rows";

function item(patch: Partial<AssetDto> = {}): AssetDto {
  return { id: "a", kind: "image", createdAt: 0, filename: "a.png", title: null, pixelWidth: 1, pixelHeight: 1, fileSize: 1, isFavorite: false, tags: [], ocrText: null, gifEligible: false, ...patch };
}

// Each row as its label, with "-" when disabled; "|" is the separator.
const rows = (asset: AssetDto, flags: Partial<MenuFlags> = {}) =>
  menuRowSpecs(asset, { availability: undefined, showingTrash: false, converting: false, ...flags })
    .map((row) => (row === "separator" ? "|" : row.label + (row.disabled ? "-" : "")))
    .join(", ");

test("the item menu's rows by kind, recognised text, view, availability and conversion", () => {
  const cases: Array<[AssetDto, Partial<MenuFlags>, string]> = [
    [item(), {}, "Copy, Copy File, Recognize QR Codes, Recognize Text Locally, Pin Screenshot on Top, Rename, Add Tag…, Edit, Show in Folder, |, Move to Trash, Delete Permanently"],
    [item({ ocrText: "hi" }), { showingTrash: true }, "Copy, Copy File, Read Text, Rename, Add Tag…, Open, Show in Folder, |, Restore, Delete Permanently"],
    [item(), { showingTrash: true }, "Copy, Copy File, Rename, Add Tag…, Edit, Show in Folder, |, Restore, Delete Permanently"],
    [item({ kind: "video", gifEligible: true }), { converting: true }, "Copy, Copy File, Rename-, Add Tag…, Open, Show in Folder, Creating GIF…-, |, Move to Trash, Delete Permanently"],
    [
      item(),
      { availability: "missing" },
      "Copy-, Copy File-, Recognize QR Codes-, Recognize Text Locally-, Pin Screenshot on Top-, Rename-, Add Tag…, Edit-, Show in Folder-, Restore File…, Remove Record, |, Move to Trash, Delete Permanently",
    ],
    // Text already recognised stays readable from a file that cannot be read.
    [item({ ocrText: "hi" }), { availability: "unreadable" }, "Copy-, Copy File-, Recognize QR Codes-, Read Text, Rename-, Add Tag…, Open-, Show in Folder, |, Move to Trash, Delete Permanently"],
  ];
  for (const [asset, flags, expected] of cases) assert.equal(rows(asset, flags), expected, JSON.stringify(flags));
});
