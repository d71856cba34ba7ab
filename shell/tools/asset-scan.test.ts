// @vitest-environment node
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, test } from "vitest";
import { hashSource, inlineScriptHashes, inlineScripts, listFiles, mimeFor, scanAssets } from "./asset-scan.mjs";

describe("inlineScripts", () => {
  test.each([
    { name: "plain", html: "<p>a</p><script>let a = 1;</script>", scripts: ["let a = 1;"] },
    { name: "attributes kept out", html: '<script type="text/javascript" defer data-x=1>go()</script>', scripts: ["go()"] },
    { name: "src: not inline", html: '<script src="./a.js"></script>', scripts: [] },
    { name: "SRC without a value, any case", html: "<SCRIPT SRC>ignored()</SCRIPT>", scripts: [] },
    { name: "module with src", html: "<script type=module crossorigin src='./assets/x.js'></script>", scripts: [] },
    { name: "data-src is not src", html: '<script data-src="x.js">run()</script>', scripts: ["run()"] },
    { name: "'>' inside an attribute value", html: '<script data-note="a > b" id=s>t()</script>', scripts: ["t()"] },
    {
      name: "several, in document order",
      html: "<head><script>one()</script></head><body><script src=b.js></script><script>\ntwo()\n</script></body>",
      scripts: ["one()", "\ntwo()\n"],
    },
    { name: "text exact: whitespace kept", html: "<script>\n  x();\n    </script>", scripts: ["\n  x();\n    "] },
    { name: "end tag in any case, with space", html: "<script>a</SCRIPT >b", scripts: ["a"] },
    { name: "</scripts> does not end it", html: "<script>s = '</scripts>';</script>", scripts: ["s = '</scripts>';"] },
    { name: "markup inside the text stays text", html: "<script>if (a<b) x('<p>');</script>", scripts: ["if (a<b) x('<p>');"] },
    { name: "CR LF and lone CR read as LF", html: "<script>a();\r\nb();\rc();</script>", scripts: ["a();\nb();\nc();"] },
    { name: "inside a comment", html: "<!-- <script>no()</script> --><script>yes()</script>", scripts: ["yes()"] },
    {
      name: "inside raw-text elements",
      html: "<title><script>no()</script></title><style>/* <script>no()</script> */</style><textarea><script>no()</script></textarea>",
      scripts: [],
    },
    { name: "scripts-like tag names", html: "<scripts>no()</scripts><my-script>no()</my-script>", scripts: [] },
    { name: "unterminated runs to the end", html: "<script>tail()", scripts: ["tail()"] },
  ])("$name", ({ html, scripts }) => {
    expect(inlineScripts(html)).toEqual(scripts);
  });

  test("hashes the UTF-8 bytes of each inline script", () => {
    const html = Buffer.from(
      "<!doctype html><script>alert('Hello, world.');</script><script src=x.js></script><script>x = \"é\";</script>",
    );
    expect(inlineScriptHashes(html)).toEqual([
      "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='",
      "'sha256-zb2Vf/25Py+SlY4oBroJex/x9FPVYTRM5xYj8zTr1FY='",
    ]);
  });
});

describe("hashSource", () => {
  test.each([
    ["alert('Hello, world.');", "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='"],
    ["", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"],
  ])("%j", (text, source) => {
    expect(hashSource(Buffer.from(text))).toBe(source);
  });
});

describe("mimeFor", () => {
  test.each([
    ["/index.html", "text/html"],
    ["/assets/index-DCbXsKwe.js", "text/javascript"],
    ["/a.mjs", "text/javascript"],
    ["/assets/index-0dkddMKQ.css", "text/css"],
    ["/data.json", "application/json"],
    ["/icon.svg", "image/svg+xml"],
    ["/icon.png", "image/png"],
    ["/assets/mascot-wave-CRG6pssy.webp", "image/webp"],
    ["/a.jpg", "image/jpeg"],
    ["/a.jpeg", "image/jpeg"],
    ["/favicon.ico", "image/x-icon"],
    ["/f.woff2", "font/woff2"],
    ["/f.woff", "font/woff"],
    ["/f.ttf", "font/ttf"],
    ["/beep.wav", "audio/wav"],
    ["/robots.txt", "text/plain"],
    ["/assets/index.js.map", "application/json"],
    ["/m.wasm", "application/wasm"],
    ["/PHOTO.PNG", "image/png"],
    ["/archive.tar.gz", "application/octet-stream"],
    ["/README", "application/octet-stream"],
    ["/.htaccess", "application/octet-stream"],
    ["/dir.js/file", "application/octet-stream"],
  ])("%s is %s", (path, mime) => {
    expect(mimeFor(path)).toBe(mime);
  });
});

describe("scanning a build folder", () => {
  const root = mkdtempSync(join(tmpdir(), "asset-scan-"));
  afterAll(() => rmSync(root, { recursive: true, force: true }));
  const put = (path: string, content: string | Buffer) => {
    mkdirSync(join(root, path, ".."), { recursive: true });
    writeFileSync(join(root, path), content);
  };
  put("index.html", '<script type="module" src="./assets/b.js"></script>');
  put("panel.html", "<style data-shell-nonce>p{}</style><script>a()</script><script>b()</script>");
  put("assets/b.js", "b");
  put("assets/B.js", "B");
  put("assets/a-b.css", "");
  put("assets/a/b.js", "ab");
  put("workers/pcm-processor.js", "w");

  test("lists every file by its served path, sorted byte-wise", () => {
    expect(listFiles(root).map((f) => f.path)).toEqual([
      "/assets/B.js",
      "/assets/a-b.css",
      "/assets/a/b.js",
      "/assets/b.js",
      "/index.html",
      "/panel.html",
      "/workers/pcm-processor.js",
    ]);
  });

  test("hashes every script file in path order, and each page's inline scripts", () => {
    const scan = scanAssets(root);
    expect(scan.scriptHashes).toEqual(["B", "ab", "b", "w"].map((text) => hashSource(Buffer.from(text))));
    expect(scan.pages).toEqual([
      { path: "/index.html", hashes: [] },
      { path: "/panel.html", hashes: [hashSource(Buffer.from("a()")), hashSource(Buffer.from("b()"))] },
    ]);
    expect(scan.assets.find((a) => a.path === "/assets/a-b.css")).toMatchObject({ mime: "text/css", bytes: Buffer.alloc(0) });
  });
});
