import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { answeringAfter, usePageHarness } from "../support/page";
import { textProblems } from "../support/text-fit";
import { buildLog, card, core, items, libraryOpener } from "../support/library";

const harness = usePageHarness();
const withLibrary = libraryOpener(harness);

const LANGUAGES = ["en", "ja", "de", "ko", "fr", "ru", "zh-Hans", "zh-Hant"];
// The window's minimum and its default size.
const SIZES = [
  { width: 820, height: 540 },
  { width: 960, height: 640 },
];
// ctest keeps them in the build tree; a run by hand keeps them in the package's cache.
const SHOTS = process.env.VEXO_UI_SCREENSHOTS ?? join(process.cwd(), "node_modules/.cache/vexo-screenshots");

// Every fault of the header row as a sentence: a control outside the row's content box, one on
// another line than the rest, a label cut or wrapped, or a row grown past its height.
function rowFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const row = document.querySelector(".library-header__row") as HTMLElement;
    const style = getComputedStyle(row);
    const box = row.getBoundingClientRect();
    const left = box.left + parseFloat(style.paddingLeft) - 0.5;
    const right = box.right - parseFloat(style.paddingRight) + 0.5;
    const middle = box.top + box.height / 2;
    const faults: string[] = [];
    if (box.height > 86.5) faults.push(`the row is ${box.height} high`);
    const controls = [...row.querySelectorAll<HTMLElement>(".library-header__titles, .library-search, .library-actions > *")];
    for (const control of controls) {
      const name = control.dataset.action ?? control.getAttribute("aria-label") ?? control.className;
      const r = control.getBoundingClientRect();
      if (r.left < left || r.right > right) faults.push(`${name} overflows (${r.left}–${r.right} of ${left}–${right})`);
      if (Math.abs(r.top + r.height / 2 - middle) > 1) faults.push(`${name} is off the row`);
      if (control.matches("button") && (r.height > 36.5 || control.scrollWidth > control.clientWidth + 1)) faults.push(`${name} wraps or cuts its label`);
    }
    for (const line of row.querySelectorAll<HTMLElement>(".library-title, .library-subtitle")) {
      if (line.scrollWidth > line.clientWidth + 1) faults.push(`"${line.textContent}" is cut`);
    }
    return faults;
  });
}

const collapsed = (page: Page) =>
  page.evaluate(() => {
    const shown = new Set([...document.querySelectorAll<HTMLElement>(".library-actions [data-action]")].map((b) => b.dataset.action));
    return [...document.querySelectorAll<HTMLElement>(".library-actions-measure [data-measure]")].map((b) => b.dataset.measure as string).filter((id) => !id.endsWith(":icon") && !shown.has(id));
  });

describe("library header", () => {
  test("one row at the minimum and the default size in every language: Library, selecting, Trash", async () => {
    mkdirSync(SHOTS, { recursive: true });
    // Trash holds the same items, so that Empty Trash shows too.
    const answers = answeringAfter(200, core({ list_assets: { value: items() } }));
    const runs = SIZES.flatMap((viewport) => LANGUAGES.map((language) => ({ viewport, language })));
    const report: string[] = [];
    // Eight windows at a time: the languages of one size side by side.
    for (const size of SIZES) {
      await Promise.all(
        runs
          .filter((run) => run.viewport === size)
          .map(({ viewport, language }) =>
            withLibrary({ ...answers, get_language: { value: language } }, async (page) => {
              const at = `${language} ${viewport.width}x${viewport.height}`;
              await card(page, buildLog).waitFor();
              await page.page.evaluate(() => document.fonts.ready.then(() => true));
              for (const fault of await rowFaults(page.page)) report.push(`${at}, Library: ${fault}`);
              for (const problem of await textProblems(page.page)) report.push(`${at}, Library: ${problem.kind} "${problem.text}"`);
              await page.page.screenshot({ path: join(SHOTS, `library-header-${language}-${viewport.width}x${viewport.height}.png`) });
              await page.page.locator('.library-actions [data-action="select"]').click();
              await page.page.locator('.library-actions-measure [data-measure="select-all"]').waitFor({ state: "attached" });
              for (const fault of await rowFaults(page.page)) report.push(`${at}, selecting: ${fault}`);
              await page.page.locator(".library-nav__entry").nth(3).click();
              await page.page.locator('.library-actions-measure [data-measure="empty-trash"]').waitFor({ state: "attached" });
              await page.page.locator('.library-actions [data-action="select"]').click();
              await page.page.locator('.library-actions-measure [data-measure="select-all"]').waitFor({ state: "attached" });
              for (const fault of await rowFaults(page.page)) report.push(`${at}, Trash selecting: ${fault}`);
            }, { viewport }),
          ),
      );
    }
    assert.deepEqual(report, []);
  });

  test("actions that do not fit run from the overflow menu, opened by pointer or keyboard", async () => {
    await withLibrary(answeringAfter(200, core({ paste_clipboard_image: { value: null } })), async (page) => {
      await card(page, buildLog).waitFor();
      assert.ok((await collapsed(page.page)).includes("paste"), "Paste Image goes first");
      const more = page.page.locator(".library-actions").getByRole("button", { name: "More Actions" });
      await more.click();
      await page.page.getByRole("menuitem", { name: "Paste Image" }).click();
      await page.page.getByText("Clipboard image added to Library.").waitFor();
      assert.equal((await page.callsOf("paste_clipboard_image")).length, 1);
      await more.focus();
      await page.page.keyboard.press("Enter");
      // The keyboard lands on the first row.
      await page.page.waitForFunction(() => document.activeElement?.getAttribute("role") === "menuitem");
      await page.page.keyboard.press("Escape");
      assert.equal(await page.page.getByRole("menu").count(), 0);
      assert.equal(await page.page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "More Actions");
      // With room enough, nothing collapses and the menu button goes.
      await page.page.setViewportSize({ width: 1400, height: 800 });
      await page.page.locator('.library-actions [data-action="paste"]').waitFor();
      assert.equal(await more.count(), 0);
    }, { viewport: { width: 820, height: 540 } });
  });

  test("the search field keeps its place and width while typing, its clear button inside", async () => {
    await withLibrary(answeringAfter(200, core({ get_language: { value: "de" } })), async (page) => {
      await card(page, buildLog).waitFor();
      const field = page.page.locator(".library-search");
      const before = await field.boundingBox();
      await page.page.locator(".library-search input").pressSequentially("Demo");
      const clear = await field.locator(".library-search__clear").boundingBox();
      const after = await field.boundingBox();
      assert.ok(before && after && clear);
      assert.deepEqual([after.x, after.width, after.height], [before.x, before.width, before.height]);
      assert.ok(clear.x >= after.x && clear.x + clear.width <= after.x + after.width, "the clear button sits inside the field");
    }, { viewport: { width: 960, height: 640 } });
  });
});
