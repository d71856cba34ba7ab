import { defineConfig } from "vitest/config";
import { shellAliases, shellDefines } from "./renderer/vite.config.ts";

export default defineConfig({
  resolve: { alias: shellAliases },
  define: shellDefines,
  test: {
    environment: "jsdom",
    include: ["shell/js/**/*.test.ts", "shell/tools/**/*.test.ts", "renderer/src/**/*.test.{ts,tsx}"],
  },
});
