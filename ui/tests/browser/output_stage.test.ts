// The Canvas Output stage's presenter in Chromium: WebGL2 where the probe passes, drawing the
// frame's rows top first over the letterboxed rectangle; the 2D canvas where it fails, and for a
// Display P3 frame where the drawing buffer's colour space cannot be set.
import { resolve } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { createServer, type ViteDevServer } from "vite";
import { afterAll, beforeAll, expect, it } from "vitest";

let server: ViteDevServer;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  const root = resolve(import.meta.dirname, "../..");
  server = await createServer({ root, configFile: resolve(root, "vite.config.ts"), logLevel: "error", server: { host: "127.0.0.1", port: 0 } });
  await server.listen();
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-background-networking", "--enable-unsafe-swiftshader", "--use-angle=swiftshader"],
  });
  page = await browser.newPage({ viewport: { width: 960, height: 540 } });
  await page.goto(`${server.resolvedUrls!.local[0]}tests/browser/output_stage.html`);
  await page.waitForFunction(() => window.qvStage !== undefined);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

it("draws through WebGL2 where the probe passes, rows top first, letterboxed on the stage", async () => {
  const probe = await page.evaluate(() => window.qvStage.probe());
  expect(probe.available).toBe(true);
  const shown = await page.evaluate(() => window.qvStage.present(false));
  expect(shown.name).toBe("webgl");
  expect(shown.pixels).toEqual([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255, ...new Array(16).fill(0)]);
  // 4 x 2 on 960 x 540: 960 x 480, 30 px bars above and below.
  expect(shown.rect).toEqual([0, 30, 960, 480]);
  expect(shown.hidden).toBe(false);
});

it("converts a Display P3 frame to sRGB where the engine cannot show a tagged buffer", async () => {
  const shown = await page.evaluate(() => window.qvStage.present(true, { available: true, colorSpaceConfigurable: false }, true));
  expect(shown.name).toBe("webgl");
  const first = shown.pixels!.slice(0, 16);
  const expected = [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255];
  first.forEach((v, i) => expect(Math.abs(v - expected[i])).toBeLessThanOrEqual(4)); // the 8-bit P3 values of the primaries are rounded
});

it.each([
  ["no WebGL2", { available: false, colorSpaceConfigurable: true }, false, "canvas2d"],
  ["a Display P3 frame on a buffer that stays sRGB", { available: true, colorSpaceConfigurable: false }, true, "canvas2d"],
  ["an sRGB frame on the same buffer", { available: true, colorSpaceConfigurable: false }, false, "webgl"],
])("chooses its presenter for %s", async (_, probe, p3, name) => {
  const shown = await page.evaluate(([p, displayP3]) => window.qvStage.present(displayP3 as boolean, p as never), [probe, p3] as const);
  expect(shown.name).toBe(name);
});
