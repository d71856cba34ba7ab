// The stand-in's control port: a second loopback port on which tests read the request log and set
// fault switches, so that none of this shares a path with the backend's own routes.
//
//   GET /log                 {requests: [...]}          DELETE /log      empties it
//   GET /connections         {connections: [{time, remoteAddress, localAddress, localPort}...]}: every
//                            TCP connection accepted, so a test can tell that none was opened at all
//   GET /faults              {faults: [...]}
//   POST /faults {route, status?, body?, contentType?, delayMs?, hang?, drop?, hold?}   sets one (replaces);
//                            hold keeps the route's requests until that fault is replaced or removed, after
//                            which they meet whatever is in force for the route then; one whose client gave up
//                            meanwhile is not carried out (its log entry gets abandoned: true)
//   DELETE /faults           removes every fault; DELETE /faults?route=R removes one
//   GET|POST|DELETE /library the user's sessions, transcriptions and learn items (lib/library.mjs)
//   GET /ws/sessions         {sessions: [...]}: one record per /ws/transcribe connection (routes/ws_transcribe.mjs)
//   DELETE /ws/sessions      empties it
//   GET /ws/faults           {faults: {...}}: the live-transcription socket's switches
//   POST /ws/faults {authDelayMs?, authError?, closeAt?, closeCode?, closeReason?, dropAfterFrames?,
//                    resultError?, resultDelayMs?}   sets them all (replaces); they apply to later connections
//   DELETE /ws/faults        clears them

import http from 'node:http';
import { parseFault } from './faults.mjs';
import { parseSocketFaults } from '../routes/ws_transcribe.mjs';
import { sendJson } from './http.mjs';

function readJson(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      try {
        resolve({ value: JSON.parse(Buffer.concat(chunks).toString('utf8')) });
      } catch (error) {
        resolve({ error: `invalid JSON: ${error.message}` });
      }
    });
  });
}

export function createControlServer({ requests, faults, connections, transcribeSocket, library }) {
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const key = `${req.method} ${url.pathname}`;
    if (key === 'GET /log') return sendJson(res, 200, { requests });
    if (key === 'DELETE /log') {
      requests.length = 0;
      return sendJson(res, 200, { ok: true });
    }
    if (key === 'GET /connections') return sendJson(res, 200, { connections });
    if (key === 'GET /faults') return sendJson(res, 200, { faults: faults.list() });
    if (key === 'POST /faults') {
      const body = await readJson(req);
      const parsed = body.error ? body : parseFault(body.value);
      if (parsed.error) return sendJson(res, 400, { error: parsed.error });
      faults.set(parsed.fault);
      return sendJson(res, 200, { ok: true, faults: faults.list() });
    }
    if (key === 'DELETE /faults') {
      const route = url.searchParams.get('route');
      if (route === null) faults.clear();
      else faults.delete(route);
      return sendJson(res, 200, { ok: true, faults: faults.list() });
    }
    if (library && url.pathname === '/library') {
      if (req.method === 'GET') return sendJson(res, 200, library.snapshot());
      if (req.method === 'DELETE') {
        library.clear();
        return sendJson(res, 200, { ok: true });
      }
      if (req.method === 'POST') {
        const body = await readJson(req);
        if (body.error) return sendJson(res, 400, { error: body.error });
        try {
          library.seed(body.value);
        } catch (error) {
          return sendJson(res, 400, { error: error.message });
        }
        return sendJson(res, 200, { ok: true });
      }
    }
    if (transcribeSocket && url.pathname.startsWith('/ws/')) {
      if (key === 'GET /ws/sessions') return sendJson(res, 200, { sessions: transcribeSocket.sessions });
      if (key === 'DELETE /ws/sessions') {
        transcribeSocket.clearSessions();
        return sendJson(res, 200, { ok: true });
      }
      if (key === 'GET /ws/faults') return sendJson(res, 200, { faults: transcribeSocket.faults() });
      if (key === 'POST /ws/faults') {
        const body = await readJson(req);
        const parsed = body.error ? body : parseSocketFaults(body.value);
        if (parsed.error) return sendJson(res, 400, { error: parsed.error });
        transcribeSocket.setFaults(parsed.faults);
        return sendJson(res, 200, { ok: true, faults: transcribeSocket.faults() });
      }
      if (key === 'DELETE /ws/faults') {
        transcribeSocket.clearFaults();
        return sendJson(res, 200, { ok: true, faults: transcribeSocket.faults() });
      }
    }
    sendJson(res, 404, { error: 'not found' });
  });
  return {
    server,
    listen(port = 0) {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen({ host: '127.0.0.1', port }, () => {
          server.off('error', reject);
          resolve(/** @type {import('node:net').AddressInfo} */ (server.address()).port);
        });
      });
    },
    close() {
      return new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
    },
  };
}

/** `--control-port N` (or STANDIN_CONTROL_PORT); default 0, a free port, named in the listening line. */
export function controlPortFromArgs(argv, env) {
  const index = argv.indexOf('--control-port');
  let text = index >= 0 ? argv[index + 1] : undefined;
  const inline = argv.find((arg) => arg.startsWith('--control-port='));
  if (inline) text = inline.slice('--control-port='.length);
  text ??= env.STANDIN_CONTROL_PORT;
  if (text === undefined || text === '') return 0;
  const port = Number(text);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`invalid control port: ${text}`);
  return port;
}
