// What the asset embedder knows about the renderer's output: which files, their MIME types, and the
// hash sources the shell's content security policy needs. Pure functions, shared with the tests.
import { createHash } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const MIME_BY_EXTENSION = new Map([
  ["html", "text/html"],
  ["js", "text/javascript"],
  ["mjs", "text/javascript"],
  ["css", "text/css"],
  ["json", "application/json"],
  ["svg", "image/svg+xml"],
  ["png", "image/png"],
  ["webp", "image/webp"],
  ["jpg", "image/jpeg"],
  ["jpeg", "image/jpeg"],
  ["ico", "image/x-icon"],
  ["woff2", "font/woff2"],
  ["woff", "font/woff"],
  ["ttf", "font/ttf"],
  ["wav", "audio/wav"],
  ["txt", "text/plain"],
  ["map", "application/json"],
  ["wasm", "application/wasm"],
]);

/** The extension of the last path segment, lower-cased; "" when it has none (dot files have none). */
export function extensionOf(path) {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

export function mimeFor(path) {
  return MIME_BY_EXTENSION.get(extensionOf(path)) ?? "application/octet-stream";
}

export function isScriptFile(path) {
  const extension = extensionOf(path);
  return extension === "js" || extension === "mjs";
}

export function isHtmlFile(path) {
  return extensionOf(path) === "html";
}

/** A CSP hash source: 'sha256-<standard base64 of the SHA-256 of the exact bytes>', quotes included. */
export function hashSource(bytes) {
  return `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
}

/** Byte-wise ascending order of the UTF-8 forms, which is how the native side compares paths. */
export function compareBytewise(a, b) {
  return Buffer.compare(Buffer.from(a, "utf8"), Buffer.from(b, "utf8"));
}

/** Every file under `root`, as served paths ("/" + relative path with "/" separators), sorted byte-wise. */
export function listFiles(root) {
  const found = [];
  const walk = (dir, prefix) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const file = join(dir, entry.name);
      const path = `${prefix}/${entry.name}`;
      if (entry.isDirectory()) walk(file, path);
      else if (entry.isFile()) found.push({ path, file });
    }
  };
  walk(root, "");
  return found.sort((a, b) => compareBytewise(a.path, b.path));
}

// Elements whose content the HTML parser reads as plain text, so a "<script" inside them starts nothing.
const RAW_TEXT_ELEMENTS = new Set(["style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"]);

const asciiLower = (text) => text.replace(/[A-Z]+/g, (letters) => letters.toLowerCase());

/** Index of the end tag `</name` (any letter case) followed by whitespace, "/" or ">", from `from`. */
function findEndTag(html, name, from) {
  const pattern = new RegExp(`</${name}(?=[\\t\\n\\f\\r />])`, "gi");
  pattern.lastIndex = from;
  const match = pattern.exec(html);
  return match ? match.index : -1;
}

/** Reads a start tag's attributes from `at` (just after the name); returns their names and the end. */
function readAttributes(html, at) {
  const names = [];
  let i = at;
  const isSpace = (c) => c === " " || c === "\t" || c === "\n" || c === "\f" || c === "\r";
  while (i < html.length) {
    const c = html[i];
    if (c === ">") return { names, end: i + 1 };
    if (isSpace(c) || c === "/") {
      i++;
      continue;
    }
    const nameStart = i;
    i++; // a name may begin with "=", as in the parser
    while (i < html.length && !isSpace(html[i]) && html[i] !== "/" && html[i] !== ">" && html[i] !== "=") i++;
    names.push(asciiLower(html.slice(nameStart, i)));
    while (i < html.length && isSpace(html[i])) i++;
    if (html[i] !== "=") continue;
    i++;
    while (i < html.length && isSpace(html[i])) i++;
    const quote = html[i];
    if (quote === '"' || quote === "'") {
      const close = html.indexOf(quote, i + 1);
      i = close < 0 ? html.length : close + 1;
    } else {
      while (i < html.length && !isSpace(html[i]) && html[i] !== ">") i++;
    }
  }
  return { names, end: html.length };
}

/**
 * The text of every inline script (a <script> without a src attribute) of an HTML document, in document
 * order, as the browser hashes it: the parser turns CR LF and lone CR into LF and NUL into U+FFFD.
 * Scripts inside comments and raw-text elements are not scripts. (Script content that itself contains
 * "<!--<script" is not modelled; our pages do not write that.)
 */
export function inlineScripts(html) {
  const scripts = [];
  const tagOpen = /<(?:!--|[!?/]|([A-Za-z][^\t\n\f\r />]*))/g;
  let i = 0;
  while (i < html.length) {
    tagOpen.lastIndex = i;
    const match = tagOpen.exec(html);
    if (!match) break;
    const start = match.index;
    if (match[0] === "<!--") {
      const close = html.indexOf("-->", start + 4);
      i = close < 0 ? html.length : close + 3;
      continue;
    }
    if (match[1] === undefined) {
      // end tag, doctype, bogus comment: nothing inside can start a script
      const close = html.indexOf(">", start + 1);
      i = close < 0 ? html.length : close + 1;
      continue;
    }
    const name = asciiLower(match[1]);
    const { names, end } = readAttributes(html, tagOpen.lastIndex);
    i = end;
    if (name !== "script" && !RAW_TEXT_ELEMENTS.has(name)) continue;
    const close = findEndTag(html, name, end);
    const contentEnd = close < 0 ? html.length : close;
    if (name === "script" && !names.includes("src")) {
      scripts.push(html.slice(end, contentEnd).replace(/\r\n?/g, "\n").replace(/\0/g, "\uFFFD"));
    }
    i = contentEnd;
  }
  return scripts;
}

/** Hash sources of a page's inline scripts, in document order. */
export function inlineScriptHashes(htmlBytes) {
  const html = new TextDecoder("utf-8").decode(htmlBytes);
  return inlineScripts(html).map((text) => hashSource(Buffer.from(text, "utf8")));
}

/** Everything the shell embeds from a renderer build folder. */
export function scanAssets(root) {
  const assets = listFiles(root).map(({ path, file }) => ({ path, mime: mimeFor(path), bytes: readFileSync(file) }));
  return {
    assets,
    scriptHashes: assets.filter((asset) => isScriptFile(asset.path)).map((asset) => hashSource(asset.bytes)),
    pages: assets
      .filter((asset) => isHtmlFile(asset.path))
      .map((asset) => ({ path: asset.path, hashes: inlineScriptHashes(asset.bytes) })),
  };
}
