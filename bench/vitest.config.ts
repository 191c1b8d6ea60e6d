import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// Benchmarks run on their own: npx vitest run --config bench/vitest.config.ts
export default defineConfig({
  root: fileURLToPath(new URL("..", import.meta.url)),
  test: {
    include: ["bench/**/*.bench-run.ts"],
    environment: "node",
    testTimeout: 3_600_000,
    hookTimeout: 3_600_000,
  },
});
