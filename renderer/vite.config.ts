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

export default defineConfig({
  root: fromRepo("renderer"),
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
