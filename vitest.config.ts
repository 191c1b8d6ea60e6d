import { defineConfig } from "vitest/config";

export default defineConfig({
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  test: {
    include: ["ui/**/*.test.ts", "ui/**/*.test.tsx"],
    environment: "happy-dom",
    // CI may run on two loaded cores, where a whole-window render test takes
    // several times what it takes here; a hang still fails, just later.
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
