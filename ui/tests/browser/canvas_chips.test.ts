// The chips over the canvas keep their buttons reachable while a canvas tool's overlay takes
// every press over the viewport: the button is the element a click at its centre lands on.
import { resolve } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { createServer, type ViteDevServer } from "vite";
import { afterAll, beforeAll, expect, it } from "vitest";

let server: ViteDevServer;
let browser: Browser;

beforeAll(async () => {
  const root = resolve(import.meta.dirname, "../..");
  server = await createServer({ root, configFile: resolve(root, "vite.config.ts"), logLevel: "error", server: { host: "127.0.0.1", port: 0 } });
  await server.listen();
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-background-networking"],
  });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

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
  const page = await browser.newPage({ viewport: { width: 1200, height: 1000 } });
  page.on("pageerror", (error) => {
    throw error;
  });
  await page.goto(`${server.resolvedUrls!.local[0]}tests/browser/editor.html`);
  await page.waitForFunction(() => document.documentElement.dataset.qvReady === "1");
  await page.evaluate(() => window.qvPage.openPicture(640, 480));
  await page.evaluate(() => window.qvPage.showEffect("brush"));
  await page.evaluate(() => window.qvPage.setViewMode("solo"));
  await page.waitForSelector('[data-testid="view-mode-chip"]');
  expect(await page.locator(".brush-overlay, [data-testid='brush-overlay']").count()).toBeGreaterThan(0);
  expect(await buttonOnTop(page, "view-mode-chip")).toBe("on top");
  await page.close();
});
