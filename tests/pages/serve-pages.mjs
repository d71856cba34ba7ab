// Serves the renderer build the way the shell's scheme handler does: exact paths only, the embedder's
// MIME types, and on every HTML page the shell's content security policy with a fresh style nonce.
import { randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { listFiles, mimeFor } from "../../shell/tools/asset-scan.mjs";

const STYLE_NONCE_MARKER = /(<style\b[^>]*?)\sdata-shell-nonce(?:=(?:""|''))?(?=[\s/>])/gi;

export function contentSecurityPolicy(scriptHashes, pageHashes, nonce) {
  const defaultSrc = [
    "'self'",
    "ipc:",
    "tamberlo:",
    "'unsafe-inline'",
    "'unsafe-eval'",
    "data:",
    "blob:",
    ...scriptHashes,
    ...pageHashes,
  ];
  return [
    `default-src ${defaultSrc.join(" ")}`,
    "connect-src 'self' ipc: tamberlo: https://api.tamberlo.app wss://api.tamberlo.app http://localhost:* ws://localhost:*",
    "img-src 'self' data: blob:",
    "font-src 'self' data:",
    `style-src 'self' 'unsafe-inline'${nonce ? ` 'nonce-${nonce}'` : ""}`,
    "media-src 'self' blob: mediastream:",
  ].join("; ");
}

/**
 * Starts the server on 127.0.0.1 (a free port). `?omit-inline-hashes` on a page's URL leaves that page's
 * inline-script hashes out of its policy, to show that the policy is really enforced.
 */
export async function servePages(root, cspHashes) {
  const files = new Map(listFiles(root).map(({ path, file }) => [path, file]));
  const server = createServer((request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    const file = files.get(url.pathname);
    if (!file) {
      response.writeHead(404, { "Content-Type": "text/plain" }).end("not found");
      return;
    }
    const mime = mimeFor(url.pathname);
    let body = readFileSync(file);
    const headers = { "Content-Type": mime, "Cache-Control": "no-store" };
    if (mime === "text/html") {
      const nonce = randomBytes(16).toString("base64");
      const html = body.toString("utf8");
      const rewritten = html.replace(STYLE_NONCE_MARKER, `$1 nonce="${nonce}"`);
      const pageHashes = url.searchParams.has("omit-inline-hashes") ? [] : (cspHashes.pages[url.pathname] ?? []);
      headers["Content-Security-Policy"] = contentSecurityPolicy(cspHashes.scripts, pageHashes, rewritten !== html ? nonce : "");
      body = Buffer.from(rewritten, "utf8");
    }
    response.writeHead(200, headers).end(body);
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
