import { defineConfig } from "vitest/config";

// The page in Chromium (tests/browser): each file serves the page with vite and drives the
// browser with playwright-core.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/browser/**/*.test.ts"],
    testTimeout: 120_000,
    hookTimeout: 60_000,
  },
});
