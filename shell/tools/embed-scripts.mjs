#!/usr/bin/env node
// Embeds the page-side scripts the shell injects into every page:
//   node shell/tools/embed-scripts.mjs --internals shell/js/internals.js --global build/shell-js/global.js \
//     --out build/generated/shell_scripts.cpp
import { readFileSync } from "node:fs";
import { REQUIRED_TOKENS, parseOptions, renderScriptsCpp, writeIfChanged } from "./cpp-emit.mjs";

const USAGE = "embed-scripts.mjs --internals <internals.js> --global <global.js> --out <file.cpp>";

function main(argv) {
  const options = parseOptions(argv, ["internals", "global", "out"], USAGE);
  const internals = readFileSync(options.internals);
  const globalApi = readFileSync(options.global);
  const text = internals.toString("utf8");
  for (const token of REQUIRED_TOKENS) {
    if (!text.includes(token)) throw new Error(`${options.internals} lacks the token ${token}`);
  }
  const wrote = writeIfChanged(options.out, renderScriptsCpp(internals, globalApi));
  console.log(`embed-scripts: ${options.out} ${wrote ? "written" : "unchanged"}`);
}

try {
  main(process.argv.slice(2));
} catch (error) {
  console.error(`embed-scripts: ${error.message}`);
  process.exit(1);
}
