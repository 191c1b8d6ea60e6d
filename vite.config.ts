import { defineConfig } from "vite";
import tailwindcss from "@tailwindcss/vite";

// One HTML page, its script module, one style sheet, and the modules the page
// loads when it first needs them (each translation table): the native side
// embeds every file of the build's assets folder.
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
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
});
