// The page is served from the program's embedded asset table, so every output lands at
// "/index.html" or "/assets/<name>-<8-char hash>.<ext>", and each window kind's view is its own
// chunk that only that window loads.
import { defineConfig } from "vite";
import { bundleReport } from "./tools/bundle-report";

export default defineConfig({
  base: "/",
  plugins: [bundleReport()],
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  // The OCR providers' default base URLs: build settings, the same values the core takes.
  define: {
    __VEXO_OCR_BASE_URLS__: JSON.stringify({
      openAi: process.env.VEXO_OCR_OPENAI_BASE_URL ?? "",
      aliyunBailian: process.env.VEXO_OCR_ALIYUN_BASE_URL ?? "",
    }),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // The web view supports module preloading natively; the polyfill would only add bytes.
    modulePreload: { polyfill: false },
    // Pictures stay files of their own: the security policy and the asset table treat them as such.
    assetsInlineLimit: 0,
    cssCodeSplit: true,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
      },
    },
  },
});
