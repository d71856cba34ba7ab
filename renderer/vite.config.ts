import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";
import { keepInlineBlocks } from "./keep-inline-blocks.ts";

const fromRepo = (path: string) => fileURLToPath(new URL(`../${path}`, import.meta.url));

export const shellAliases = {
  "@shell/core": fromRepo("shell/js/core.ts"),
  "@shell/event": fromRepo("shell/js/event.ts"),
  "@shell/window": fromRepo("shell/js/window.ts"),
  "@shell/app": fromRepo("shell/js/app.ts"),
  "@shell/plugins": fromRepo("shell/js/plugins"),
};

// The names the app gives the shell's page side (the native side is given the same file).
export const shellDefines = {
  __SHELL_PAGE_NAMES__: readFileSync(fromRepo("app/page-names.json"), "utf8"),
};

export default defineConfig({
  root: fromRepo("renderer"),
  define: shellDefines,
  base: "./",
  plugins: [keepInlineBlocks(["panel.html", "overlay.html"]), react(), tailwindcss()],
  resolve: { alias: shellAliases },
  build: {
    outDir: fromRepo("dist/renderer"),
    emptyOutDir: true,
    // The polyfill would be an inline script, which the shell's policy does not allow.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: {
        index: fromRepo("renderer/index.html"),
        panel: fromRepo("renderer/panel.html"),
        overlay: fromRepo("renderer/overlay.html"),
      },
    },
  },
});
