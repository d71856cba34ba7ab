// Routes for the shell's own tests and benchmarks (not part of the backend's contract):
//
//   GET  /testing/stream?lines=N&delayMs=D   N lines "line <i>\n", D ms apart; the log entry's `stream`
//                                            tells how many were written and whether the client went
//                                            away before the end (and when: closedAt)
//   GET  /testing/bytes?size=N               N bytes (a fixed pattern), as fast as the client reads
//   POST /testing/echo                       {size, sha256, contentType} of the raw request body
//   POST /testing/echo-multipart             {parts: [{name, filename, contentType, size, sha256}...]}

import { describeMultipart, sha256 } from '../lib/multipart.mjs';
import { sendJson } from '../lib/http.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function intParam(url, name, fallback, max) {
  const text = url.searchParams.get(name);
  const value = text === null ? fallback : Number(text);
  return Number.isInteger(value) && value >= 0 && value <= max ? value : null;
}

// One block of the byte pattern, reused for every write.
const PATTERN = Buffer.alloc(256 * 1024, 0);
for (let i = 0; i < PATTERN.length; i++) PATTERN[i] = (i * 7 + (i >> 8)) & 0xff;

async function stream(req, res, { url, entry }) {
  const lines = intParam(url, 'lines', 3, 100_000);
  const delayMs = intParam(url, 'delayMs', 500, 60_000);
  if (lines === null || delayMs === null) return sendJson(res, 400, { error: 'lines and delayMs must be integers' });
  const record = { lines, delayMs, linesSent: 0, sentAt: [], finished: false, clientClosedEarly: false, closedAt: null };
  entry.stream = record;
  res.once('close', () => {
    record.closedAt = Date.now();
    if (!record.finished) record.clientClosedEarly = true;
  });
  res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8', 'Cache-Control': 'no-store' });
  res.flushHeaders();
  for (let i = 1; i <= lines; i++) {
    if (i > 1) await sleep(delayMs);
    if (res.destroyed || record.clientClosedEarly) return;
    res.write(`line ${i}\n`);
    record.linesSent = i;
    record.sentAt.push(Date.now());
  }
  record.finished = true;
  res.end();
}

async function bytes(req, res, { url }) {
  const size = intParam(url, 'size', 1024 * 1024, 1024 * 1024 * 1024);
  if (size === null) return sendJson(res, 400, { error: 'size must be an integer' });
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': size, 'Cache-Control': 'no-store' });
  let left = size;
  while (left > 0 && !res.destroyed) {
    const block = left >= PATTERN.length ? PATTERN : PATTERN.subarray(0, left);
    left -= block.length;
    if (!res.write(block)) await new Promise((resolve) => res.once('drain', resolve).once('close', resolve));
  }
  res.end();
}

export function registerTestingRoutes(routes) {
  routes.set('GET /testing/stream', stream);
  routes.set('GET /testing/bytes', bytes);
  routes.set('POST /testing/echo', (req, res, { body }) =>
    sendJson(res, 200, { size: body.length, sha256: sha256(body), contentType: req.headers['content-type'] ?? null }),
  );
  routes.set('POST /testing/echo-multipart', async (req, res, { body, entry }) => {
    const described = entry.parts ? { parts: entry.parts } : await describeMultipart(req.headers['content-type'], body);
    if (described.error) return sendJson(res, 400, { error: described.error });
    sendJson(res, 200, { parts: described.parts });
  });
}
