// Local stand-in for the Tamberlo backend, for development and tests. It listens on the
// loopback addresses only (127.0.0.1 and ::1, same port), answers CORS for any origin (the
// app's pages run on their own scheme) and keeps a log of every request in memory so that
// tests can see what reached it.
//
//   node standin/server.mjs [--port N] [--manual-verify]   (or STANDIN_PORT; default 8787; 0 picks a free port)
//
// Once listening it prints one JSON line to stdout: {"standin":"listening","port":N,"url":...,"account":...}:
// where it answers and the account to sign in with. Started from the command line it verifies a new
// registration by itself after AUTO_VERIFY_MS (it sends no mail), unless --manual-verify is given; tests
// verify through the control route instead. STANDIN_TOKEN_SECRET signs the access tokens with a fixed key,
// so that a stand-in started again accepts the tokens of the one before.
// GET /__standin/log answers {"requests":[...]}; DELETE /__standin/log empties it.
// A second loopback port (--control-port N, default a free one, named "controlPort" in that line)
// serves the log, the accepted connections and the per-route fault switches (standin/lib/control.mjs).
// WebSocket upgrades go to the live-transcription socket /ws/transcribe (routes/ws_transcribe.mjs);
// any other upgrade path is answered 404.

import http from 'node:http';
import { fileURLToPath } from 'node:url';
import { registerAccountRoutes } from './routes/account.mjs';
import { DEMO_ACCOUNT, registerAuthRoutes } from './routes/auth.mjs';
import { registerTranscribeRoutes } from './routes/transcribe.mjs';
import { registerTestingRoutes } from './routes/testing.mjs';
import { registerFlashcardRoutes } from './routes/flashcards.mjs';
import { registerTextRoutes } from './routes/text.mjs';
import { registerLearnRoutes } from './routes/learn.mjs';
import { registerInsightsRoutes } from './routes/insights.mjs';
import { createLibrary } from './lib/library.mjs';
import { createTranscribeSocket } from './routes/ws_transcribe.mjs';
import { controlPortFromArgs, createControlServer } from './lib/control.mjs';
import { applyFault, createFaults } from './lib/faults.mjs';
import { describeMultipart, isMultipart } from './lib/multipart.mjs';
import { sendJson } from './lib/http.mjs';

const DEFAULT_PORT = 8787;
const AUTO_VERIFY_MS = 3000;
const LOG_LIMIT = 10_000; // oldest entries are dropped beyond this
const BODY_LOG_LIMIT = 64 * 1024; // request bodies up to this size are kept as text

const wallClockMs = () => performance.timeOrigin + performance.now();

// CORS: the pages' origin is not ours, so every answer echoes the caller's origin.
function applyCors(req, res) {
  const origin = req.headers.origin;
  if (origin === undefined) return;
  res.setHeader('Access-Control-Allow-Origin', origin);
  res.setHeader('Access-Control-Expose-Headers', '*');
  res.setHeader('Vary', 'Origin');
}

function answerPreflight(req, res) {
  const requestedHeaders = req.headers['access-control-request-headers'];
  res.writeHead(204, {
    'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
    ...(requestedHeaders ? { 'Access-Control-Allow-Headers': requestedHeaders } : {}),
    'Access-Control-Max-Age': '600',
    'Content-Length': '0',
  });
  res.end();
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

/** The pattern's segments against the path's: {params} when they match, else null. */
function matchPattern(pattern, path) {
  const want = pattern.split('/');
  const have = path.split('/');
  if (want.length !== have.length) return null;
  const params = {};
  for (let i = 0; i < want.length; i++) {
    if (want[i].startsWith(':')) {
      if (have[i] === '') return null;
      try {
        params[want[i].slice(1)] = decodeURIComponent(have[i]);
      } catch {
        return null;
      }
    } else if (want[i] !== have[i]) return null;
  }
  return params;
}

/**
 * The route for a request: {handler, params, key, pattern} for this method; {handler: null} when only another
 * method serves the path (405); null when no route knows the path (404).
 */
function findRoute(routes, method, path) {
  const exact = routes.get(`${method} ${path}`);
  if (exact) return { handler: exact, params: {}, key: null, pattern: null };
  let otherMethod = false;
  for (const [key, handler] of routes) {
    const space = key.indexOf(' ');
    const pattern = key.slice(space + 1);
    const params = pattern === path ? {} : pattern.includes(':') ? matchPattern(pattern, path) : null;
    if (params === null) continue;
    if (key.slice(0, space) === method) return { handler, params, key, pattern };
    otherMethod = true;
  }
  return otherMethod ? { handler: null } : null;
}

/** `autoVerifyMs`: a new registration is verified by itself this long after it was made; null: never. */
export function createStandin({ autoVerifyMs = null, tokenSecret = null } = {}) {
  const requests = [];
  const connections = [];
  const faults = createFaults();
  // Endpoints register here: key "METHOD /path", handler (req, res, ctx) with ctx = {url, body (Buffer),
  // entry (the log entry), params, library}. A path segment ":name" matches any one segment; its decoded
  // value is params.name. Exact paths win over patterns; a fault set for the pattern key applies too.
  const routes = new Map();
  const library = createLibrary();
  const auth = registerAuthRoutes(routes, { autoVerifyMs, tokenSecret });
  registerAccountRoutes(routes, auth);
  registerTranscribeRoutes(routes, library);
  registerTestingRoutes(routes);
  registerFlashcardRoutes(routes);
  registerTextRoutes(routes, library);
  registerLearnRoutes(routes);
  registerInsightsRoutes(routes, library);
  const transcribeSocket = createTranscribeSocket({ routes, faults, library });

  routes.set('GET /health', (req, res) => sendJson(res, 200, { ok: true }));
  routes.set('GET /__standin/log', (req, res) => sendJson(res, 200, { requests }));
  routes.set('DELETE /__standin/log', (req, res) => {
    requests.length = 0;
    sendJson(res, 200, { ok: true });
  });

  async function handle(req, res) {
    const url = new URL(req.url, 'http://localhost');
    const internal = url.pathname.startsWith('/__standin/');
    const bodyStarted = Date.now();
    // Wall-clock readings in fractional milliseconds, for timing the peer's side of a request.
    const headAt = wallClockMs();
    const body = await readBody(req);
    const bodyAt = wallClockMs();
    const entry = {
      time: new Date().toISOString(),
      method: req.method,
      path: url.pathname,
      query: url.search,
      headers: req.headers,
      bodyLength: body.length,
      bodyMs: Date.now() - bodyStarted, // from the head to the body's last byte
      body: body.length <= BODY_LOG_LIMIT ? body.toString('utf8') : null,
      remoteAddress: req.socket.remoteAddress,
      headAt,
      bodyAt, // the body's last byte read
      answeredAt: null, // the answer's last byte handed to the socket
      handlerMs: null, // the stand-in's own time: from the body's last byte to the answer's
    };
    res.once('finish', () => {
      entry.answeredAt = wallClockMs();
      entry.handlerMs = entry.answeredAt - bodyAt;
    });
    if (isMultipart(req.headers['content-type'])) {
      const described = await describeMultipart(req.headers['content-type'], body);
      entry.parts = described.parts ?? null;
    }
    if (!internal) {
      requests.push(entry);
      if (requests.length > LOG_LIMIT) requests.splice(0, requests.length - LOG_LIMIT);
    }

    applyCors(req, res);
    if (req.method === 'OPTIONS' && req.headers['access-control-request-method']) {
      answerPreflight(req, res);
      return;
    }
    const found = findRoute(routes, req.method, url.pathname);
    const faultInForce = () =>
      internal ? null : (faults.match(req.method, url.pathname) ?? (found?.key ? faults.match(req.method, found.pattern) : null));
    let fault = faultInForce();
    const held = fault?.hold === true;
    // A held request waits for its fault to go, then meets whatever is in force by then.
    while (fault?.hold) {
      entry.fault = fault.route;
      await faults.released(fault);
      fault = faultInForce();
    }
    // A client that gave up while its request was held has gone before the backend took the request up:
    // it is not carried out, and the log says so.
    if (held && res.destroyed) {
      entry.abandoned = true;
      return;
    }
    if (fault && (await applyFault(fault, req, res, entry))) return;
    if (found?.handler) {
      await found.handler(req, res, { url, body, entry, params: found.params, library });
      return;
    }
    const pathKnown = found !== null;
    sendJson(res, pathKnown ? 405 : 404, { error: pathKnown ? 'method not allowed' : 'not found' });
  }

  function onRequest(req, res) {
    handle(req, res).catch((error) => {
      console.error(`standin: ${req.method} ${req.url} failed:`, error);
      if (!res.headersSent) sendJson(res, 500, { error: 'stand-in failure' });
      else res.destroy();
    });
  }

  const servers = [];

  function listenOn(host, port) {
    const server = http.createServer(onRequest);
    server.on('upgrade', transcribeSocket.upgrade);
    server.on('connection', (socket) => {
      const { remoteAddress, localAddress, localPort } = socket;
      connections.push({ time: new Date().toISOString(), remoteAddress, localAddress, localPort });
      if (connections.length > LOG_LIMIT) connections.splice(0, connections.length - LOG_LIMIT);
    });
    return new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen({ host, port, ipv6Only: host === '::1' }, () => {
        server.off('error', reject);
        servers.push(server);
        resolve(/** @type {import('node:net').AddressInfo} */ (server.address()).port);
      });
    });
  }

  async function closeAll() {
    transcribeSocket.close(); // upgraded sockets are no longer the HTTP servers' connections
    await Promise.all(
      servers.splice(0).map(
        (server) =>
          new Promise((resolve) => {
            server.close(() => resolve());
            server.closeAllConnections();
          }),
      ),
    );
  }

  return {
    routes,
    library,
    requests,
    connections,
    faults,
    transcribeSocket,
    // Binds 127.0.0.1 first, then ::1 on the same port. With port 0 the IPv4 port is chosen
    // by the system; should ::1 already use it elsewhere, both are tried again.
    async listen(port = DEFAULT_PORT) {
      for (let attempt = 0; ; attempt++) {
        const bound = await listenOn('127.0.0.1', port);
        try {
          await listenOn('::1', bound);
          return { port: bound, addresses: ['127.0.0.1', '::1'] };
        } catch (error) {
          if (error.code === 'EADDRNOTAVAIL' || error.code === 'EAFNOSUPPORT') {
            console.error('standin: no IPv6 loopback here; listening on 127.0.0.1 only');
            return { port: bound, addresses: ['127.0.0.1'] };
          }
          await closeAll();
          if (port !== 0 || attempt >= 10) throw error;
        }
      }
    },
    close: closeAll,
  };
}

function portFromArgs(argv, env) {
  const index = argv.indexOf('--port');
  let text = index >= 0 ? argv[index + 1] : undefined;
  const inline = argv.find((arg) => arg.startsWith('--port='));
  if (inline) text = inline.slice('--port='.length);
  text ??= env.STANDIN_PORT;
  if (text === undefined || text === '') return DEFAULT_PORT;
  const port = Number(text);
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    throw new Error(`invalid port: ${text}`);
  }
  return port;
}

async function main() {
  const args = process.argv.slice(2);
  const autoVerifyMs = args.includes('--manual-verify') ? null : AUTO_VERIFY_MS;
  const standin = createStandin({ autoVerifyMs, tokenSecret: process.env.STANDIN_TOKEN_SECRET || null });
  const port = portFromArgs(args, process.env);
  let bound;
  try {
    bound = await standin.listen(port);
  } catch (error) {
    if (error.code === 'EADDRINUSE') throw new Error(`port ${port} is already in use; stop what listens there or pass --port`);
    throw error;
  }
  const control = createControlServer(standin);
  const controlPort = await control.listen(controlPortFromArgs(args, process.env));
  const line = {
    standin: 'listening',
    port: bound.port,
    addresses: bound.addresses,
    controlPort,
    url: `http://localhost:${bound.port}`,
    account: `${DEMO_ACCOUNT.email} / ${DEMO_ACCOUNT.password}`,
    registration:
      autoVerifyMs === null ? 'verified through the control port' : `any new address, verified after ${autoVerifyMs / 1000} s`,
  };
  process.stdout.write(`${JSON.stringify(line)}\n`);
  const stop = () => {
    Promise.all([standin.close(), control.close()]).then(() => process.exit(0));
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  main().catch((error) => {
    console.error(`standin: ${error.message}`);
    process.exit(1);
  });
}
