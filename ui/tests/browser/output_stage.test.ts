// The Canvas Output stage's presenter in Chromium: WebGL2 where the probe passes, drawing the
// frame's rows top first over the letterboxed rectangle; the 2D canvas where it fails, and for a
// Display P3 frame where the drawing buffer's colour space cannot be set.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";
import { closeBrowserSession, openBrowserSession, type BrowserSession } from "./session";

let session: BrowserSession;
let page: Page;

beforeAll(async () => {
  session = await openBrowserSession(["--enable-unsafe-swiftshader", "--use-angle=swiftshader"]);
  page = await session.browser.newPage({ viewport: { width: 960, height: 540 } });
  await page.goto(`${session.url}tests/browser/output_stage.html`);
  await page.waitForFunction(() => window.qvStage !== undefined);
});

afterAll(() => closeBrowserSession(session));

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
