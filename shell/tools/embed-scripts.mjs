#!/usr/bin/env node
// Embeds the page-side scripts the shell injects into every page:
//   node shell/tools/embed-scripts.mjs --internals shell/js/internals.js --global build/shell-js/global.js \
//     --names <the application's page-names.json> --out build/generated/shell_scripts.cpp
// The names must be those the global script was built with (build-global.mjs --names).
import { readFileSync } from "node:fs";
import { REQUIRED_TOKENS, checkPageNames, parseOptions, renderScriptsCpp, writeIfChanged } from "./cpp-emit.mjs";

const USAGE = "embed-scripts.mjs --internals <internals.js> --global <global.js> --names <page-names.json> --out <file.cpp>";

function main(argv) {
  const options = parseOptions(argv, ["internals", "global", "names", "out"], USAGE);
  const names = checkPageNames(JSON.parse(readFileSync(options.names, "utf8")));
  const internals = readFileSync(options.internals);
  const globalApi = readFileSync(options.global);
  const text = internals.toString("utf8");
  for (const token of REQUIRED_TOKENS) {
    if (!text.includes(token)) throw new Error(`${options.internals} lacks the token ${token}`);
  }
  // The global script reaches the internals by name: it must have been built with these names.
  const globalText = globalApi.toString("utf8");
  for (const name of [names.internalsGlobal, names.apiGlobal]) {
    if (!globalText.includes(JSON.stringify(name))) throw new Error(`${options.global} was built without the name ${name}`);
  }
  const wrote = writeIfChanged(options.out, renderScriptsCpp(internals, globalApi, names));
  console.log(`embed-scripts: ${options.out} ${wrote ? "written" : "unchanged"}`);
}

try {
  main(process.argv.slice(2));
} catch (error) {
  console.error(`embed-scripts: ${error.message}`);
  process.exit(1);
}
