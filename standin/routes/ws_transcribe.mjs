// The live-transcription socket of the stand-in backend, /ws/transcribe. It speaks the backend's side
// of the protocol: the first text message carries the token ({"type":"auth","token":...}), auth_ok
// accepts it, then binary frames of 16-bit little-endian mono PCM at 16 kHz arrive, each answered by a
// live_text describing the audio so far; {"type":"stop"} ends the recording, and after the status
// messages the query asks for ("reformulating", "translating") comes the result, whose record
// describes the audio received exactly as POST /api/transcribe describes an uploaded WAV. The socket
// stays open after the result; the client (or a fault switch) closes it.
//
// Every connection leaves a session record (the control port's GET /ws/sessions) that tells a test
// what the client did: the first message, every message in order with its phase, the frame sizes, the
// position of the stop message, the audio received, the query, what was sent back and how it closed.
// Fault switches (the control port's /ws/faults, see parseSocketFaults) delay or refuse the token,
// close or drop the connection at chosen points, and replace the result by an error; the HTTP fault
// switches of route "GET /ws/transcribe" act on the upgrade request itself.

import { STATUS_CODES } from 'node:http';
import { WebSocket, WebSocketServer } from 'ws';
import { describeAudio, dominantFrequency, transcriptionResult } from '../lib/transcriber.mjs';

export const WS_TRANSCRIBE_PATH = '/ws/transcribe';

const SAMPLE_RATE = 16000;
const SESSION_LIMIT = 1000; // oldest session records are dropped beyond this
const TEXT_LOG_LIMIT = 64 * 1024; // longer text messages are kept cut to this many characters
const LIVE_FREQUENCY_WINDOW = SAMPLE_RATE; // the live text's frequency is that of the last second
const POLICY_VIOLATION = 1008;

const CLOSE_POINTS = new Set(['token', 'auth_ok', 'stop']);
const SWITCHES = new Set([
  'authDelayMs',
  'authError',
  'closeAt',
  'closeCode',
  'closeReason',
  'dropAfterFrames',
  'resultError',
  'resultData',
  'resultDelayMs',
]);

// The codes a server may send in a close frame.
const isSendableCloseCode = (code) =>
  Number.isInteger(code) &&
  ((code >= 1000 && code <= 1014 && ![1004, 1005, 1006].includes(code)) || (code >= 3000 && code <= 4999));

/**
 * Checks the socket's fault switches as the control port receives them; returns {faults} or {error}.
 *   authDelayMs      wait this long after the token before answering it
 *   authError        refuse the token: true sends {"type":"error"}, a text {"type":"error","message":text};
 *                    then the socket is closed (1008)
 *   closeAt          "token" (instead of answering the token), "auth_ok" (right after it) or "stop"
 *                    (instead of the result): a clean close with closeCode (default 1000) and closeReason
 *   dropAfterFrames  cut the TCP connection, without a close frame, once this many frames were accepted
 *                    (0: right after auth_ok)
 *   resultError      after the stop, an error message instead of the result (true or a text, as authError)
 *   resultData       any JSON value sent as the result message's data instead of the transcription (an odd
 *                    answer for the page to read); nothing is added to the library
 *   resultDelayMs    wait this long between the status messages and the result
 */
export function parseSocketFaults(value) {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return { error: 'socket faults are a JSON object' };
  for (const key of Object.keys(value)) if (!SWITCHES.has(key)) return { error: `unknown socket fault field: ${key}` };
  const { authDelayMs, authError, closeAt, closeCode, closeReason, dropAfterFrames, resultError, resultDelayMs } = value;
  for (const [key, ms] of [
    ['authDelayMs', authDelayMs],
    ['resultDelayMs', resultDelayMs],
  ]) {
    if (ms !== undefined && !(Number.isFinite(ms) && ms >= 0)) return { error: `${key} must be >= 0` };
  }
  for (const [key, answer] of [
    ['authError', authError],
    ['resultError', resultError],
  ]) {
    if (answer !== undefined && answer !== true && typeof answer !== 'string') {
      return { error: `${key} must be true or a message text` };
    }
  }
  if (closeAt !== undefined && !CLOSE_POINTS.has(closeAt)) return { error: 'closeAt must be "token", "auth_ok" or "stop"' };
  if ((closeCode !== undefined || closeReason !== undefined) && closeAt === undefined) {
    return { error: 'closeCode and closeReason need closeAt' };
  }
  if (closeCode !== undefined && !isSendableCloseCode(closeCode)) return { error: `closeCode ${closeCode} cannot be sent` };
  if (closeReason !== undefined && !(typeof closeReason === 'string' && Buffer.byteLength(closeReason) <= 123)) {
    return { error: 'closeReason must be a text of at most 123 bytes' };
  }
  if (dropAfterFrames !== undefined && !(Number.isInteger(dropAfterFrames) && dropAfterFrames >= 0)) {
    return { error: 'dropAfterFrames must be an integer >= 0' };
  }
  const faults = {};
  for (const [key, field] of Object.entries(value)) if (field !== undefined) faults[key] = field;
  return { faults };
}

// The accepted audio as one growing sample array. Frames are meant to hold whole samples; should one
// not, its last byte is carried to the next frame, so the bytes are read as one stream as sent.
function createPcmStream() {
  let store = new Int16Array(SAMPLE_RATE);
  let length = 0;
  let carry = null;
  let bytes = 0;
  return {
    append(frame) {
      bytes += frame.length;
      const data = carry === null ? frame : Buffer.concat([carry, frame]);
      carry = data.length % 2 === 1 ? Buffer.from(data.subarray(data.length - 1)) : null;
      const count = data.length >> 1;
      if (length + count > store.length) {
        const grown = new Int16Array(Math.max(store.length * 2, length + count));
        grown.set(store.subarray(0, length));
        store = grown;
      }
      for (let i = 0; i < count; i++) store[length + i] = data.readInt16LE(i * 2);
      length += count;
    },
    get samples() {
      return store.subarray(0, length);
    },
    get bytes() {
      return bytes;
    },
  };
}

function parseObject(text) {
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

// The stand-in's own tokens are checked by the same code that guards its REST routes: the handler of
// GET /api/auth/me, asked in-process with the token as a bearer header.
function checkToken(routes, token) {
  const route = routes.get('GET /api/auth/me');
  if (!route) return Promise.resolve(false);
  return new Promise((resolve) => {
    const res = {
      statusCode: 0,
      setHeader() {},
      writeHead(status) {
        this.statusCode = status;
        return this;
      },
      end() {
        resolve(this.statusCode >= 200 && this.statusCode < 300);
      },
    };
    const req = { method: 'GET', url: '/api/auth/me', headers: { authorization: `Bearer ${token}` } };
    const ctx = { url: new URL('http://localhost/api/auth/me'), body: Buffer.alloc(0), entry: {} };
    Promise.resolve()
      .then(() => route(req, res, ctx))
      .catch(() => resolve(false));
  });
}

// An HTTP answer in place of the upgrade (the per-route HTTP faults), then the connection ends.
function refuseUpgrade(socket, status, body, contentType) {
  const text = body === undefined ? '' : typeof body === 'string' ? body : JSON.stringify(body);
  const type = contentType ?? (typeof body === 'string' || body === undefined ? 'text/plain; charset=utf-8' : 'application/json');
  socket.end(
    `HTTP/1.1 ${status} ${STATUS_CODES[status] ?? ''}\r\nContent-Type: ${type}\r\n` +
      `Content-Length: ${Buffer.byteLength(text)}\r\nConnection: close\r\n\r\n${text}`,
  );
}

export function createTranscribeSocket({ routes, faults: httpFaults, library }) {
  const sessions = [];
  let switches = {};
  let results = 0;
  let nextId = 1;
  const heldSockets = new Set(); // upgrade requests a delay or hang fault keeps waiting
  const timers = new Set();
  const server = new WebSocketServer({ noServer: true, clientTracking: true });

  function later(ms, action) {
    const timer = setTimeout(() => {
      timers.delete(timer);
      action();
    }, ms);
    timers.add(timer);
  }

  function newSession(req, url) {
    const session = {
      id: nextId++,
      time: new Date().toISOString(),
      path: url.pathname,
      search: url.search,
      query: [...url.searchParams.entries()],
      origin: req.headers.origin ?? null,
      remoteAddress: req.socket.remoteAddress,
      faults: { ...switches },
      httpFault: null,
      refusedStatus: null,
      upgraded: false,
      authenticated: false,
      firstMessage: null,
      messages: [],
      frameSizes: [],
      stopIndex: null,
      audio: { bytes: 0, samples: 0, durationSeconds: 0, dominantHz: null, description: null },
      sent: [],
      closed: null,
    };
    sessions.push(session);
    if (sessions.length > SESSION_LIMIT) sessions.splice(0, sessions.length - SESSION_LIMIT);
    return session;
  }

  function run(ws, session) {
    const opened = Date.now();
    const at = () => Date.now() - opened;
    const active = session.faults;
    const pcm = createPcmStream();
    let phase = 'before_auth_ok';
    let accepted = 0;
    let ending = null; // who ends the connection when the stand-in does: "server" or "drop"

    const open = () => ws.readyState === WebSocket.OPEN;
    function send(message) {
      if (!open()) return;
      ws.send(JSON.stringify(message));
      session.sent.push({ ...message, atMs: at() });
    }
    function closeCleanly(code, reason) {
      if (!open()) return;
      ending = 'server';
      ws.close(code, reason);
    }
    const closeBySwitch = () => closeCleanly(active.closeCode ?? 1000, active.closeReason ?? '');
    function drop() {
      ending = 'drop';
      ws.terminate();
    }
    const errorMessage = (answer) => (answer === true ? { type: 'error' } : { type: 'error', message: answer });
    function noteAudio() {
      session.audio.bytes = pcm.bytes;
      session.audio.samples = pcm.samples.length;
      session.audio.durationSeconds = pcm.samples.length / SAMPLE_RATE;
    }

    async function authenticate(message) {
      if (!message || message.type !== 'auth' || typeof message.token !== 'string' || message.token === '') {
        send({ type: 'error', message: 'Expected an auth message first' });
        closeCleanly(POLICY_VIOLATION, 'auth expected');
        return;
      }
      const valid = await checkToken(routes, message.token);
      later(active.authDelayMs ?? 0, () => {
        if (!open()) return;
        if (active.closeAt === 'token') return closeBySwitch();
        if (active.authError !== undefined) {
          send(errorMessage(active.authError));
          return closeCleanly(POLICY_VIOLATION, 'unauthorized');
        }
        if (!valid) {
          send({ type: 'error', message: 'Invalid or expired token' });
          return closeCleanly(POLICY_VIOLATION, 'unauthorized');
        }
        session.authenticated = true;
        phase = 'recording';
        send({ type: 'auth_ok' });
        if (active.closeAt === 'auth_ok') return closeBySwitch();
        if (active.dropAfterFrames === 0) drop();
      });
    }

    function acceptFrame(frame) {
      accepted += 1;
      pcm.append(frame);
      noteAudio();
      if (active.dropAfterFrames !== undefined && accepted >= active.dropAfterFrames) return drop();
      send({
        type: 'live_text',
        text: describeAudio({ samples: pcm.samples, sampleRate: SAMPLE_RATE }, { frequencyWindow: LIVE_FREQUENCY_WINDOW }),
      });
    }

    function finish() {
      phase = 'after_stop';
      if (active.closeAt === 'stop') return closeBySwitch();
      const samples = pcm.samples;
      const description = describeAudio({ samples, sampleRate: SAMPLE_RATE });
      Object.assign(session.audio, { dominantHz: dominantFrequency(samples, SAMPLE_RATE), description });
      const query = new URLSearchParams(session.search);
      if (query.get('auto_reformulate') === 'true') send({ type: 'status', status: 'reformulating' });
      const targetLang = query.get('target_lang');
      if (targetLang) send({ type: 'status', status: 'translating' });
      const answer = () => {
        if (!open()) return;
        if (active.resultError !== undefined) return send(errorMessage(active.resultError));
        if ('resultData' in active) return send({ type: 'result', data: active.resultData });
        results += 1;
        const data = transcriptionResult({
          sessionId: `standin-stream-session-${results}`,
          transcriptionId: `standin-stream-transcription-${results}`,
          description,
          targetLang,
        });
        library?.recordDictation({
          sessionId: data.session_id,
          transcriptionId: data.transcription_id,
          sourceText: data.source_text,
          translatedText: data.translated_text,
          mode: data.mode,
          sourceLang: query.get('source_lang'),
          targetLang,
        });
        send({ type: 'result', data });
      };
      if (active.resultDelayMs) later(active.resultDelayMs, answer);
      else answer();
    }

    ws.on('message', (data, isBinary) => {
      // Once the stand-in has closed or dropped the connection, frames still parsed from data that was
      // already buffered were never received as far as the client's story goes.
      if (ending !== null) return;
      const index = session.messages.length;
      const text = isBinary ? null : data.toString('utf8');
      const entry = isBinary
        ? { kind: 'binary', size: data.length }
        : { kind: 'text', size: data.length, text: text.length > TEXT_LOG_LIMIT ? text.slice(0, TEXT_LOG_LIMIT) : text };
      session.messages.push({ ...entry, phase, atMs: at() });
      if (isBinary) session.frameSizes.push(data.length);
      const parsed = isBinary ? null : parseObject(text);
      if (index === 0) {
        session.firstMessage = entry;
        authenticate(parsed);
        return;
      }
      if (parsed?.type === 'stop' && session.stopIndex === null) session.stopIndex = index;
      // Before auth_ok nothing the client sends counts, and after the stop the recording is over:
      // such messages are only recorded, with their phase.
      if (phase !== 'recording') return;
      if (isBinary) acceptFrame(data);
      else if (parsed?.type === 'stop') finish();
    });
    ws.on('error', () => {}); // a broken frame from the client: ws closes the connection itself
    ws.on('close', (code, reason) => {
      session.closed = { by: ending ?? 'client', code, reason: reason.toString('utf8'), atMs: at() };
    });
  }

  function accept(req, socket, head, session) {
    server.handleUpgrade(req, socket, head, (ws) => {
      session.upgraded = true;
      run(ws, session);
    });
  }

  /** The server's 'upgrade' listener. */
  function upgrade(req, socket, head) {
    const url = new URL(req.url, 'http://localhost');
    if (url.pathname !== WS_TRANSCRIBE_PATH) {
      refuseUpgrade(socket, 404, { error: 'not found' });
      return;
    }
    const session = newSession(req, url);
    const first = httpFaults?.match('GET', url.pathname) ?? null;
    if (!first) return accept(req, socket, head, session);
    socket.on('error', () => {});
    heldSockets.add(socket);
    socket.once('close', () => heldSockets.delete(socket));
    const meet = (fault) => {
      if (socket.destroyed) return;
      if (!fault) {
        heldSockets.delete(socket);
        return accept(req, socket, head, session);
      }
      session.httpFault = fault.route;
      // A held upgrade waits for its fault to go, then meets whatever is in force by then.
      if (fault.hold) return void httpFaults.released(fault).then(() => meet(httpFaults.match('GET', url.pathname)));
      const carryOut = () => {
        if (socket.destroyed) return;
        if (fault.drop) return socket.destroy();
        if (fault.hang) return; // never answered; ends when the client gives up
        if (fault.status !== undefined || fault.body !== undefined || fault.contentType !== undefined) {
          session.refusedStatus = fault.status ?? 500;
          return refuseUpgrade(socket, session.refusedStatus, fault.body, fault.contentType);
        }
        heldSockets.delete(socket);
        accept(req, socket, head, session);
      };
      if (fault.delayMs) later(fault.delayMs, carryOut);
      else carryOut();
    };
    meet(first);
  }

  return {
    sessions,
    upgrade,
    faults: () => ({ ...switches }),
    setFaults(faults) {
      switches = { ...faults };
    },
    clearFaults() {
      switches = {};
    },
    clearSessions() {
      sessions.length = 0;
    },
    /** Ends every connection and pending timer; the socket server itself stays usable. */
    close() {
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
      for (const socket of heldSockets) socket.destroy();
      heldSockets.clear();
      for (const ws of server.clients) ws.terminate();
    },
  };
}
