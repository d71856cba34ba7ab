// @vitest-environment node
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, test } from "vitest";
import { scanAssets } from "./asset-scan.mjs";
import { checkNamespace, checkPageNames, renderAssetsCpp, renderScriptsCpp, writeIfChanged } from "./cpp-emit.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "../..");
const work = mkdtempSync(join(tmpdir(), "cpp-emit-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));

const hasCompiler = (() => {
  try {
    execFileSync("g++", ["--version"], { stdio: "ignore" });
    return existsSync(join(repo, "shell/include/shell/assets.hpp"));
  } catch {
    return false;
  }
})();

// Writes every embedded asset back out, then its table's hashes, so the test can compare with the input.
const DUMP = String.raw`
#include <shell/assets.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
namespace fixture::pages { const shell::AssetTable& embedded_assets(); }
#include <shell/page_names.hpp>
namespace shell::scripts { extern const std::string_view internals; extern const std::string_view global_api; }
static void write(const std::string& file, std::string_view bytes) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) std::exit(3);
  std::fclose(out);
}
int main(int, char** argv) {
  const std::string dir = argv[1];
  const auto& table = fixture::pages::embedded_assets();
  int index = 0;
  for (const auto& asset : table.assets) {
    write(dir + "/" + std::to_string(index++), asset.bytes);
    std::printf("asset %s %s %zu\n", std::string(asset.path).c_str(), std::string(asset.mime).c_str(), asset.bytes.size());
  }
  for (auto hash : table.script_hashes) std::printf("script %s\n", std::string(hash).c_str());
  for (const auto& page : table.page_inline_hashes) {
    std::printf("page %s", std::string(page.path).c_str());
    for (auto hash : page.hashes) std::printf(" %s", std::string(hash).c_str());
    std::printf("\n");
  }
  const auto& names = shell::page_names();
  std::printf("names %s %s %s %s\n", std::string(names.message_handler).c_str(), std::string(names.internals_global).c_str(),
              std::string(names.api_global).c_str(), std::string(names.event_prefix).c_str());
  write(dir + "/internals", shell::scripts::internals);
  write(dir + "/global", shell::scripts::global_api);
}
`;

describe.skipIf(!hasCompiler)("generated C++ (g++ -std=c++23 -Wall -Wextra -Werror)", () => {
  // A compile and link of three files: seconds on a loaded machine, beyond a unit test's default limit.
  test("gives back every byte, path, MIME type and hash", () => {
    const dist = join(work, "dist");
    const allBytes = Buffer.from(Array.from({ length: 256 }, (_, i) => i));
    const files: Record<string, Buffer> = {
      // every byte value; then the sequences a careless encoder gets wrong: trigraphs, an escape followed
      // by digits (hex run-on), quotes, backslashes, NULs
      "/assets/all-bytes.bin": Buffer.concat([allBytes, Buffer.from(allBytes).reverse()]),
      "/assets/tricky.js": Buffer.from('a??=b??/c??-"\\"\\\\\0' + "1\x007\x01f\x7f9\xff" + "\\x41\\101\r\n\t?", "latin1"),
      "/assets/empty.js": Buffer.alloc(0),
      "/index.html": Buffer.from("<!doctype html><script src=./assets/tricky.js></script>"),
      "/panel.html": Buffer.from("<script>\r\nshow('é')\r\n</script><script>two()</script>"),
      "/sub dir/ünïcode.txt": Buffer.from("ü", "utf8"),
    };
    for (const [path, bytes] of Object.entries(files)) {
      mkdirSync(dirname(join(dist, path)), { recursive: true });
      writeFileSync(join(dist, path), bytes);
    }
    const scan = scanAssets(dist);
    writeFileSync(join(work, "assets.cpp"), renderAssetsCpp(scan, "fixture", "fixture::pages"));
    const internals = Buffer.from('(function(){const KEY="@@KEY@@";const LABEL="@@LABEL@@";/* ??= \\ */})();\n');
    const globalApi = Buffer.concat([Buffer.from('"use strict";'), allBytes]);
    const names = {
      messageHandler: "fixture",
      internalsGlobal: "__FIXTURE_INTERNALS__",
      apiGlobal: "$fixture",
      eventPrefix: "fixture://",
    };
    writeFileSync(join(work, "scripts.cpp"), renderScriptsCpp(internals, globalApi, names));
    writeFileSync(join(work, "dump.cpp"), DUMP);

    const flags = ["-std=c++23", "-Wall", "-Wextra", "-Werror", `-I${join(repo, "shell/include")}`];
    execFileSync(
      "g++",
      [...flags, join(work, "assets.cpp"), join(work, "scripts.cpp"), join(work, "dump.cpp"), "-o", join(work, "dump")],
      {
        stdio: "pipe",
      },
    );
    const out = join(work, "out");
    mkdirSync(out);
    const listing = execFileSync(join(work, "dump"), [out], { encoding: "utf8" });

    const paths = Object.keys(files).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    paths.forEach((path, index) => expect(readFileSync(join(out, String(index))), path).toEqual(files[path]));
    expect(readFileSync(join(out, "internals"))).toEqual(internals);
    expect(readFileSync(join(out, "global"))).toEqual(globalApi);
    expect(listing.trim().split("\n")).toEqual([
      ...scan.assets.map((a) => `asset ${a.path} ${a.mime} ${a.bytes.length}`),
      ...scan.scriptHashes.map((h) => `script ${h}`),
      ...scan.pages.map((p) => [`page ${p.path}`, ...p.hashes].join(" ")),
      "names fixture __FIXTURE_INTERNALS__ $fixture fixture://",
    ]);
    expect(scan.scriptHashes).toHaveLength(2);
    expect(scan.pages.find((p) => p.path === "/panel.html")?.hashes).toHaveLength(2);
  }, 120_000);
});

test.each(["", "1app", "app::", "a-b", "app; int x", "::app"])("the namespace %j is refused", (name) => {
  expect(() => checkNamespace(name)).toThrow("is not a C++ namespace name");
});

test.each([
  ["a missing name", { internalsGlobal: "__G__", apiGlobal: "G", eventPrefix: "g://" }, "messageHandler"],
  [
    "a global that is no identifier",
    { messageHandler: "g", internalsGlobal: "a.b", apiGlobal: "G", eventPrefix: "g://" },
    "internalsGlobal",
  ],
  [
    "a prefix with a space",
    { messageHandler: "g", internalsGlobal: "__G__", apiGlobal: "G", eventPrefix: "g ://" },
    "eventPrefix",
  ],
])("page names with %s are refused", (_case, names, key) => {
  expect(() => checkPageNames(names)).toThrow(key);
});

describe("writeIfChanged", () => {
  test("leaves an identical file alone and replaces a different one", () => {
    const file = join(work, "nested/out.cpp");
    expect(writeIfChanged(file, "one")).toBe(true);
    const before = statSync(file).mtimeMs;
    expect(writeIfChanged(file, "one")).toBe(false);
    expect(statSync(file).mtimeMs).toBe(before);
    expect(writeIfChanged(file, "two")).toBe(true);
    expect(readFileSync(file, "utf8")).toBe("two");
  });
});
