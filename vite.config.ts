import { defineConfig } from "vite";
import tailwindcss from "@tailwindcss/vite";

// One HTML page, one script module, one style sheet: the native side embeds
// exactly these three files, so nothing may be split into further chunks.
export default defineConfig({
  root: "ui",
  base: "/",
  plugins: [tailwindcss()],
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
});
