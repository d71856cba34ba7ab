// The lint of the pages (renderer/src) and of the shell's page-side scripts (shell/js): `npx eslint`.
import { readdirSync } from "node:fs";
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import { createNodeResolver, importX } from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// The pages are organised by feature, one folder each. A feature imports no other feature: what several
// use lives in shared/, and features are put together in app/, which nothing imports.
const PAGES = "renderer/src";
/** Folders that every feature may use, and that use no feature themselves. */
const INFRASTRUCTURE = [
  "shared", // pieces several features use: domain types and tables, small components, helpers
  "i18n", // the interface texts
  "backend", // the REST client and the text services
  "desktop", // the desktop bridge, the one caller of the native commands
  "preferences", // the settings and switches kept in local storage, and their sync
  "speech", // speech playback of texts
];
/** Where a feature shows another feature's component, with the reason. */
const SHOWN_IN = {
  // The usage and account sections and the hotkey field exist only as sections of the Settings page.
  settings: ["account", "hotkeyEditor"],
  // The result card shows the explainer and the highlighted insights of its text.
  resultCard: ["explainer", "insights"],
};

const folders = readdirSync(PAGES, { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);
const features = folders.filter((folder) => folder !== "app" && !INFRASTRUCTURE.includes(folder));
const inPages = (folder) => `${PAGES}/${folder}`;
const boundaries = [
  ...folders
    .filter((folder) => folder !== "app")
    .map((folder) => ({
      target: inPages(folder),
      from: inPages("app"),
      message: "app/ puts the features together: nothing imports it.",
    })),
  ...features.map((feature) => ({
    target: inPages(feature),
    from: features.filter((other) => other !== feature && !(SHOWN_IN[feature] ?? []).includes(other)).map(inPages),
    message: "A feature does not import another feature: move what both use to shared/, or put them together in app/.",
  })),
  ...INFRASTRUCTURE.map((folder) => ({
    target: inPages(folder),
    from: features.map(inPages),
    message: "Infrastructure serves the features and imports none of them.",
  })),
];

export default defineConfig(
  {
    linterOptions: { reportUnusedDisableDirectives: "error" },
    languageOptions: { globals: globals.browser },
  },
  // The shell's scripts that are plain JavaScript: the injected page global and its test helper.
  { files: ["**/*.js", "**/*.mjs"], extends: [js.configs.recommended] },
  {
    files: ["**/*.ts", "**/*.tsx"],
    extends: [js.configs.recommended, tseslint.configs.recommended, reactHooks.configs.flat["recommended-latest"]],
    rules: {
      "react-hooks/exhaustive-deps": "error",
      // As the compiler's noUnusedParameters: a leading underscore marks a parameter kept for its place.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
      // Two patterns the pages use on purpose, which these rules would move into other render timings: a
      // load effect that first shows its loading state, and a page that reads the clock while it draws (its
      // due counts follow the time, and a timer draws it again when the next card falls due).
      "react-hooks/set-state-in-effect": "off",
      "react-hooks/purity": "off",
    },
  },
  {
    files: [`${PAGES}/**/*.ts`, `${PAGES}/**/*.tsx`],
    plugins: { "import-x": importX },
    settings: {
      "import-x/resolver-next": [
        createNodeResolver({ extensions: [".ts", ".tsx", ".js", ".mjs"], tsconfig: { configFile: "tsconfig.json" } }),
      ],
    },
    rules: {
      "import-x/no-restricted-paths": ["error", { zones: boundaries }],
      "import-x/no-cycle": "error",
      "no-restricted-imports": [
        "error",
        {
          paths: [
            {
              name: "@shell/core",
              importNames: ["invoke"],
              message: "The native commands go through desktop/nativeCommands.ts, where each has its arguments and answer typed.",
            },
          ],
        },
      ],
    },
  },
  { files: [`${PAGES}/desktop/nativeCommands.ts`], rules: { "no-restricted-imports": "off" } },
);
