// The chips over the canvas keep their buttons reachable while a canvas tool's overlay takes
// every press over the viewport: the button is the element a click at its centre lands on.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";
import { closeBrowserSession, openBrowserSession, type BrowserSession } from "./session";

let session: BrowserSession;

beforeAll(async () => {
  session = await openBrowserSession();
});

afterAll(() => closeBrowserSession(session));

// Whether a click at the centre of the chip's button reaches the button.
const buttonOnTop = (page: Page, chip: string) =>
  page.evaluate((testId) => {
    const button = document.querySelector<HTMLElement>(`[data-testid="${testId}"] button`);
    if (!button) return `no ${testId}`;
    const r = button.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit === button || button.contains(hit) ? "on top" : `under ${hit?.className || hit?.tagName}`;
  }, chip);

it("keeps the view-mode chip's button above the brush overlay", async () => {
  const page = await session.browser.newPage({ viewport: { width: 1200, height: 1000 } });
  page.on("pageerror", (error) => {
    throw error;
  });
  await page.goto(`${session.url}tests/browser/editor.html`);
  await page.waitForFunction(() => document.documentElement.dataset.qvReady === "1");
  await page.evaluate(() => window.qvPage.openPicture(640, 480));
  await page.evaluate(() => window.qvPage.showEffect("brush"));
  await page.evaluate(() => window.qvPage.setViewMode("solo"));
  await page.waitForSelector('[data-testid="view-mode-chip"]');
  expect(await page.locator(".brush-overlay, [data-testid='brush-overlay']").count()).toBeGreaterThan(0);
  expect(await buttonOnTop(page, "view-mode-chip")).toBe("on top");
  await page.close();
});
