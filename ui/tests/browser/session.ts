// The browser tests' set-up: the page served by vite from the source tree, and Debian's Chromium,
// headless, without a sandbox or background networking.
import { resolve } from "node:path";
import { chromium, type Browser } from "playwright-core";
import { createServer, type ViteDevServer } from "vite";

export interface BrowserSession {
  server: ViteDevServer;
  browser: Browser;
  // The address the page's files are served under, ending in "/".
  url: string;
}

export async function openBrowserSession(extraArgs: string[] = []): Promise<BrowserSession> {
  const root = resolve(import.meta.dirname, "../..");
  const server = await createServer({ root, configFile: resolve(root, "vite.config.ts"), logLevel: "error", server: { host: "127.0.0.1", port: 0 } });
  await server.listen();
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-background-networking", ...extraArgs],
  });
  return { server, browser, url: server.resolvedUrls!.local[0] };
}

export async function closeBrowserSession(session: BrowserSession | undefined) {
  await session?.browser.close();
  await session?.server.close();
}
