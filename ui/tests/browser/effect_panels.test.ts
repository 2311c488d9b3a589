// Every effect panel of the catalogue and the "+ Effect" picker, laid out by Chromium at the
// editor window's default size and at its minimum: no value reads "undefined", no select is
// empty, every control keeps a usable width inside the panel, and the picker lists each effect
// once under the Effects menu's names, searches, and scrolls inside the window.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeBrowserSession, openBrowserSession, type BrowserSession } from "./session";

// The shell's editor window (src/shell/app_config.cpp).
const WINDOWS = [
  { name: "default", width: 1200, height: 1000 },
  { name: "minimum", width: 960, height: 800 },
];
// An odd picture size, so that a length converted to pixels lands between whole numbers.
const PICTURE = { width: 1001, height: 777 };

let session: BrowserSession;

beforeAll(async () => {
  session = await openBrowserSession();
});

afterAll(() => closeBrowserSession(session));

async function openEditor(size: { width: number; height: number }): Promise<Page> {
  const page = await session.browser.newPage({ viewport: size });
  page.on("pageerror", (error) => {
    throw error;
  });
  await page.goto(`${session.url}tests/browser/editor.html`);
  await page.waitForFunction(() => document.documentElement.dataset.qvReady === "1");
  await page.evaluate(({ width, height }) => window.qvPage.openPicture(width, height), PICTURE);
  return page;
}

// What is wrong with the shown effect panel, as lines naming the control.
function panelProblems(): string[] {
  const problems: string[] = [];
  const panel = document.querySelector<HTMLElement>('[data-testid="properties-panel"]')!;
  const bounds = panel.getBoundingClientRect();
  const text = panel.innerText;
  for (const bad of ["undefined", "NaN", "null", "[object Object]"]) if (text.includes(bad)) problems.push(`shows "${bad}"`);
  const named = (el: Element) => el.getAttribute("aria-label") ?? el.getAttribute("data-param") ?? el.id ?? el.tagName;
  for (const select of panel.querySelectorAll("select")) {
    if (select.options.length === 0 || select.selectedIndex < 0) problems.push(`${named(select)}: nothing selected`);
  }
  // The widths a user can still aim at and drag in.
  const least = (el: HTMLElement) =>
    el.matches('input[type="range"]') ? 80 : el.matches(".param-unit") ? 36 : el.matches('input[type="checkbox"]') ? 12 : 48;
  for (const el of panel.querySelectorAll<HTMLElement>("input, select, textarea")) {
    const r = el.getBoundingClientRect();
    if (r.width < least(el)) problems.push(`${named(el)}: ${Math.round(r.width)} px wide`);
    if (r.left < bounds.left - 0.5 || r.right > bounds.right + 0.5) problems.push(`${named(el)}: outside the panel`);
  }
  for (const row of panel.querySelectorAll(".param-slider")) {
    const range = row.querySelector('input[type="range"]')?.getBoundingClientRect();
    const unit = row.querySelector(".param-unit")?.getBoundingClientRect();
    if (range && unit && range.right > unit.left + 0.5) problems.push(`${named(row.querySelector(".param-unit")!)}: covers its slider`);
  }
  return problems;
}

const labelsShown = (page: Page) =>
  page.locator('[data-testid="layer-parameters"] label').evaluateAll((labels) => labels.map((l) => (l.firstChild?.textContent ?? "").trim()));

describe.each(WINDOWS)("at the $name window size", (size) => {
  it("shows every effect panel of the catalogue with values and usable controls", async () => {
    const page = await openEditor(size);
    const ids = await page.evaluate(() => window.qvPage.panels());
    expect(ids).toEqual(expect.arrayContaining(await page.evaluate(() => window.qvPage.endpoints(true))));
    const failures: string[] = [];
    for (const id of ids) {
      await page.evaluate((endpoint) => window.qvPage.showEffect(endpoint), id);
      const shown = await page.evaluate(() => window.qvPage.layers().length);
      if (shown !== 1) failures.push(`${id}: no layer added`);
      for (const problem of await page.evaluate(panelProblems)) failures.push(`${id}: ${problem}`);
    }
    expect(failures).toEqual([]);
    await page.close();
  });
});

describe("effect panels", () => {
  it("shows the controls each mode reads and the values of its defaults", async () => {
    const page = await openEditor(WINDOWS[0]);
    const cases = [
      { id: "texture.dither.error_diffusion", shows: ["Diffusion kernel"], hides: ["Matrix"] },
      { id: "texture.dither.ordered", shows: ["Matrix"], hides: ["Diffusion kernel"] },
      { id: "texture.dither.random", shows: [], hides: ["Matrix", "Diffusion kernel"] },
      { id: "screens.crt", shows: ["Mask", "Mask pitch", "Convergence"], hides: [] },
    ];
    for (const c of cases) {
      await page.evaluate((id) => window.qvPage.showEffect(id), c.id);
      const labels = await labelsShown(page);
      expect(labels, c.id).toEqual(expect.arrayContaining(c.shows));
      for (const hidden of c.hides) expect(labels, c.id).not.toContain(hidden);
    }
    await page.evaluate(() => window.qvPage.showEffect("screens.crt"));
    expect(await page.locator('select[data-param="maskType"] option:checked').textContent()).toBe("Aperture grille");
    await page.close();
  });

  it("reads a whole-pixel length as a whole number after a change from percent", async () => {
    const page = await openEditor(WINDOWS[0]);
    await page.evaluate(() => window.qvPage.showEffect("data_corruption.data_mosh"));
    const value = page.locator('label:has(+ .param-slider [data-param="moshBlockSize"]) .param-value');
    expect(await value.textContent()).toBe("4.0");
    await page.selectOption('select[aria-label="Block Size unit"]', "px");
    // 4 % of the picture's 777 px side is 31.08 px.
    expect(await value.textContent()).toBe("31");
    await page.close();
  });
});

describe.each(WINDOWS)("the effect picker at the $name window size", (size) => {
  it("lists each offered effect once under the menu's names and scrolls inside the window", async () => {
    const page = await openEditor(size);
    await page.click('[data-testid="add-effect"]');
    const rows = page.locator('[data-testid="add-effect-list"] button[data-effect]');
    const listed = await rows.evaluateAll((buttons) => buttons.map((b) => ({ id: (b as HTMLElement).dataset.effect!, label: b.textContent })));
    const expected = await page.evaluate(() => window.qvPage.endpoints(false));
    expect(listed.map((row) => row.id)).toEqual(expected);
    const menu = await page.evaluate(() => window.qvPage.menuLabels(false));
    expect(listed.filter((row) => row.label !== menu[row.id])).toEqual([]);
    expect(listed.some((row) => row.id.startsWith("temporal."))).toBe(false);

    const list = page.locator('[data-testid="add-effect-list"]');
    const box = (await list.boundingBox())!;
    expect(box.y + box.height).toBeLessThanOrEqual(size.height);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 600);
    await expect.poll(() => list.evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
    await page.close();
  });
});

describe("the effect picker's search", () => {
  it("ranks label starts first, finds tools by their other names, and adds the first result on Enter", async () => {
    const page = await openEditor(WINDOWS[0]);
    await page.click('[data-testid="add-effect"]');
    const search = page.getByRole("searchbox", { name: "Search effects" });
    await expect.poll(() => search.evaluate((el) => el === document.activeElement)).toBe(true);
    const results = () =>
      page.locator('[data-testid="add-effect-list"] button[data-effect]').evaluateAll((buttons) => buttons.map((b) => (b as HTMLElement).dataset.effect!));

    await search.fill("blur");
    const blur = await results();
    expect(blur.slice(0, 4)).toEqual(["filter.blur", "filter.gaussian_blur", "filter.box_blur", "filter.motion_blur"]);
    expect(new Set(blur).size).toBe(blur.length);
    await search.fill("ev");
    expect(await results()).toContain("image_correction");
    await search.fill("gauss blur");
    expect(await results()).toEqual(["filter.gaussian_blur"]);
    await search.fill("qqqq");
    expect(await results()).toEqual([]);
    expect(await page.locator(".add-effect-empty").textContent()).toContain("qqqq");

    await search.fill("bit crush");
    await search.press("Enter");
    expect(await page.evaluate(() => window.qvPage.layers())).toEqual(["data_corruption"]);
    expect(await page.locator('[data-testid="add-effect-list"]').count()).toBe(0);
    await page.close();
  });

  it("offers the temporal effects in animation mode only", async () => {
    const page = await openEditor(WINDOWS[0]);
    await page.evaluate(() => window.qvPage.setPreviewMode("animation"));
    await page.click('[data-testid="add-effect"]');
    await page.getByRole("searchbox", { name: "Search effects" }).fill("pixel sort");
    const found = await page.locator('[data-testid="add-effect-list"] button[data-effect]').evaluateAll((b) => b.map((x) => (x as HTMLElement).dataset.effect));
    expect(found).toEqual(expect.arrayContaining(["pixel_sort", "temporal.pixel_sort"]));
    await page.close();
  });
});
