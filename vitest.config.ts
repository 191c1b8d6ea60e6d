import { defineConfig } from "vitest/config";

export default defineConfig({
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  test: {
    include: ["ui/**/*.test.ts", "ui/**/*.test.tsx"],
    environment: "happy-dom",
  },
});
