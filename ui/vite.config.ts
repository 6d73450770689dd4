/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The shell serves dist/ from its own scheme under a policy that allows the page's own script and
// stylesheet only: one script file, one stylesheet, nothing inlined into index.html.
export default defineConfig({
  plugins: [react()],
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: "localhost" },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    target: "es2022",
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    setupFiles: ["src/test/setup.ts"],
    // A screen's test clicks through several renders; on a loaded two-core machine one test can take
    // longer than the default five seconds without anything being wrong.
    testTimeout: 30_000,
  },
});
