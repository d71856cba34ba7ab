#!/usr/bin/env node
// Bundles the script interface object that the shell injects into every page (shell/js/global.ts) into
// one self-contained script, with the page names the application gives the shell:
//   node shell/tools/build-global.mjs --names <page-names.json> --out build/shell-js/global.js
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import { checkPageNames, parseOptions } from "./cpp-emit.mjs";

const USAGE = "build-global.mjs --names <page-names.json> --out <global.js>";

async function main(argv) {
  const options = parseOptions(argv, ["names", "out"], USAGE);
  const names = checkPageNames(JSON.parse(readFileSync(options.names, "utf8")));
  await build({
    entryPoints: [join(dirname(fileURLToPath(import.meta.url)), "../js/global.ts")],
    bundle: true,
    format: "iife",
    target: "es2020",
    minify: true,
    outfile: options.out,
    define: { __SHELL_PAGE_NAMES__: JSON.stringify(names) },
    logLevel: "warning",
  });
  console.log(`build-global: ${options.out} written`);
}

main(process.argv.slice(2)).catch((error) => {
  console.error(`build-global: ${error.message}`);
  process.exit(1);
});
