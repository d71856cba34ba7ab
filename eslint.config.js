// The lint of the pages (renderer/src) and of the shell's page-side scripts (shell/js): `npx eslint`.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import { defineConfig } from "eslint/config";
import tseslint from "typescript-eslint";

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
);
