import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// "virtual:tool-manifest": each automation tool's method, description and scope, read from the
// server's own manifest text, so the page and the server never describe different tools.
function toolManifest(): Plugin {
  const file = resolve(import.meta.dirname, "../src/mcp/tool_manifest_text.cpp");
  const id = "\0virtual:tool-manifest";
  return {
    name: "tool-manifest",
    resolveId: (source) => (source === "virtual:tool-manifest" ? id : undefined),
    load(loaded) {
      if (loaded !== id) return undefined;
      this.addWatchFile(file);
      const text = readFileSync(file, "utf8");
      const start = text.indexOf('R"manifest(') + 'R"manifest('.length;
      const tools = JSON.parse(text.slice(start, text.indexOf(')manifest"'))) as { method: string; description: string; scope: string }[];
      return `export default ${JSON.stringify(tools.map(({ method, description, scope }) => ({ method, description, scope })))};`;
    },
  };
}

// Two pages, each with its own entry module. The page is served from the asset table under a
// policy without 'unsafe-eval' and without inline scripts, so nothing may rely on either.
export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  plugins: [toolManifest()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "safari16",
    assetsInlineLimit: 0,
    sourcemap: false,
    rollupOptions: {
      output: {
        // Libraries in modules of their own, so an edit of the page leaves their keys alone.
        manualChunks(id: string) {
          if (id.includes("/node_modules/preact/")) return "preact";
          if (id.includes("/node_modules/nanostores/") || id.includes("/node_modules/@nanostores/")) return "store";
          return undefined;
        },
      },
      input: {
        index: resolve(import.meta.dirname, "index.html"),
        realtimeOutput: resolve(import.meta.dirname, "realtime-output.html"),
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["tests/**/*.test.{ts,tsx}"],
    // Checked against the built backend by the C++ tests (vitest.backend.config.ts).
    // tests/browser runs in Chromium (vitest.browser.config.ts).
    exclude: ["tests/backend/**", "tests/browser/**", "node_modules/**"],
    setupFiles: ["tests/repeating_timers.ts"],
    // The first test of a file that boots the page imports and transforms every page module,
    // which takes seconds on a loaded 2-core machine.
    testTimeout: 20_000,
  },
});
