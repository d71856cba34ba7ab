#!/usr/bin/env node
// Embeds the renderer's build output into the program:
//   node shell/tools/embed-assets.mjs --dist dist/renderer --out build/generated/embedded_assets.cpp \
//     --namespace <the application's C++ namespace, which declares embedded_assets()>
// Also writes csp-hashes.json beside the output, for the page tests that serve the same policy.
import { existsSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { scanAssets } from "./asset-scan.mjs";
import { cspHashesJson, parseOptions, renderAssetsCpp, writeIfChanged } from "./cpp-emit.mjs";

const USAGE = "embed-assets.mjs --dist <renderer build folder> --out <file.cpp> --namespace <C++ namespace>";

function main(argv) {
  const options = parseOptions(argv, ["dist", "out", "namespace"], USAGE);
  if (!existsSync(options.dist) || !statSync(options.dist).isDirectory()) {
    throw new Error(`${options.dist} is not a folder: build the renderer first`);
  }
  const scan = scanAssets(options.dist);
  if (!scan.assets.length) throw new Error(`${options.dist} holds no files`);
  // The same folder named the same way from the Makefile and from CMake, so the output does not change with how
  // it was asked for (a changed file would rebuild and relink the app every time).
  const source = (relative(process.cwd(), resolve(options.dist)) || ".").replace(/[^\x20-\x7e]/g, "?");
  const wroteCpp = writeIfChanged(options.out, renderAssetsCpp(scan, source, options.namespace));
  const jsonFile = join(dirname(options.out), "csp-hashes.json");
  const wroteJson = writeIfChanged(jsonFile, cspHashesJson(scan));
  const bytes = scan.assets.reduce((sum, asset) => sum + asset.bytes.length, 0);
  console.log(
    `embed-assets: ${scan.assets.length} files, ${bytes} bytes; ${options.out} ${wroteCpp ? "written" : "unchanged"}, ` +
      `${jsonFile} ${wroteJson ? "written" : "unchanged"}`,
  );
}

try {
  main(process.argv.slice(2));
} catch (error) {
  console.error(`embed-assets: ${error.message}`);
  process.exit(1);
}
