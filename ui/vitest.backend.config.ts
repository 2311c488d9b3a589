import { defineConfig } from "vitest/config";

// The page's checks against the backend's own declarations; run by the C++ tests, which hand
// them the built declarations program (QV_EFFECT_DECLARATIONS_TOOL).
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/backend/**/*.test.ts"],
  },
});
