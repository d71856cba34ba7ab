// The stand-in's live-transcription socket as a client sees it: the token handshake, live text while
// frames arrive, status messages and the result after the stop, the fault switches of the control
// port, and the session record that tells a test what its client sent.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import WebSocket from 'ws';
import { wavFile } from '../../standin/lib/wav.mjs';
import { sleep, startStandin, waitFor } from './lib/harness.mjs';

const RATE = 16000;
const FRAME_SAMPLES = 4096;

/** Signed 16-bit little-endian mono PCM of a sine tone. */
function tone(samples, hz = 440, amplitude = 12000) {
  const pcm = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) pcm.writeInt16LE(Math.round(amplitude * Math.sin((2 * Math.PI * hz * i) / RATE)), i * 2);
  return pcm;
}

/** The PCM cut into 4,096-sample frames, the last one shorter, as the recorder sends them. */
function frames(pcm) {
  const list = [];
  for (let offset = 0; offset < pcm.length; offset += FRAME_SAMPLES * 2)
    list.push(pcm.subarray(offset, offset + FRAME_SAMPLES * 2));
  return list;
}

const authMessage = (token) => JSON.stringify({ type: 'auth', token });
const STOP = JSON.stringify({ type: 'stop' });

describe('the stand-in live-transcription socket', () => {
  let standin;
  let control;
  let token;

  async function controlCall(method, path, body) {
    const response = await fetch(`${control}${path}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
    });
    return { status: response.status, value: await response.json() };
  }
  const setSocketFaults = async (faults) => assert.equal((await controlCall('POST', '/ws/faults', faults)).status, 200);
  const sessions = async () => (await controlCall('GET', '/ws/sessions')).value.sessions;

  async function login() {
    const response = await fetch(`${standin.url}/api/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: 'demo@tamberlo.test', password: 'password123' }),
    });
    assert.equal(response.status, 200);
    return (await response.json()).token;
  }

  // A client that keeps every server message (parsed) with its arrival time.
  function connect(query = 'source_lang=fr', path = '/ws/transcribe') {
    const ws = new WebSocket(`ws://127.0.0.1:${standin.port}${path}${query ? `?${query}` : ''}`);
    const messages = [];
    const arrivals = [];
    const listeners = new Set();
    ws.on('message', (data, isBinary) => {
      messages.push(isBinary ? { binary: data.length } : JSON.parse(data.toString('utf8')));
      arrivals.push(Date.now());
      for (const listener of listeners) listener();
    });
    const opened = new Promise((resolve, reject) => {
      ws.once('open', resolve);
      ws.once('error', reject);
    });
    opened.catch(() => {});
    ws.on('error', () => {});
    const closed = new Promise((resolve) =>
      ws.once('close', (code, reason) => resolve({ code, reason: reason.toString('utf8') })),
    );
    /** Resolves once `predicate(messages)` holds; fails after timeoutMs with what arrived. */
    function until(predicate, timeoutMs = 5000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          if (!predicate(messages)) return;
          listeners.delete(check);
          clearTimeout(timer);
          resolve(messages);
        };
        const timer = setTimeout(() => {
          listeners.delete(check);
          reject(new Error(`timed out; messages so far: ${JSON.stringify(messages)}`));
        }, timeoutMs);
        listeners.add(check);
        check();
      });
    }
    const untilType = (type) => until((list) => list.some((message) => message.type === type));
    return { ws, messages, arrivals, opened, closed, until, untilType };
  }

  async function authenticated(query) {
    const client = connect(query);
    await client.opened;
    client.ws.send(authMessage(token));
    await client.untilType('auth_ok');
    return client;
  }

  before(async () => {
    standin = await startStandin();
    const line = standin
      .stdout()
      .split('\n')
      .find((text) => text.includes('"listening"'));
    control = `http://127.0.0.1:${JSON.parse(line).controlPort}`;
    token = await login();
  });
  after(async () => {
    await standin?.stop();
  });
  beforeEach(async () => {
    await controlCall('DELETE', '/ws/faults');
    await controlCall('DELETE', '/ws/sessions');
    await controlCall('DELETE', '/faults');
  });

  test('a streamed tone gets auth_ok first, live text per frame, the statuses its query asks for, then the result', async (t) => {
    const full = 'source_lang=fr&target_lang=en&auto_reformulate=true&tone=standard&format=paragraph&dictation_mode=true';
    const cases = [
      { query: 'source_lang=fr', statuses: [], translated: null, mode: 'transcription' },
      {
        query: 'source_lang=fr&target_lang=en',
        statuses: ['translating'],
        translated: '[en] 2.00 s, 440 Hz',
        mode: 'translation',
      },
      {
        query: 'source_lang=de&auto_reformulate=true&tone=casual&format=email',
        statuses: ['reformulating'],
        translated: null,
        mode: 'transcription',
      },
      { query: full, statuses: ['reformulating', 'translating'], translated: '[en] 2.00 s, 440 Hz', mode: 'translation' },
    ];
    const recording = frames(tone(2 * RATE)); // 7 frames of 4,096 samples and one of 3,328
    for (const { query, statuses, translated, mode } of cases) {
      await t.test(query, async () => {
        const client = await authenticated(query);
        assert.deepEqual(client.messages, [{ type: 'auth_ok' }]);
        for (const frame of recording) client.ws.send(frame);
        await client.until((list) => list.length === 1 + recording.length);
        const live = client.messages.slice(1);
        assert.deepEqual(
          live.map((message) => message.type),
          recording.map(() => 'live_text'),
        );
        // Each live text replaces the last: the duration received so far, growing frame by frame.
        const received = recording.map((_, i) => Math.min(2 * RATE, (i + 1) * FRAME_SAMPLES) / RATE);
        assert.deepEqual(
          live.map((message) => message.text),
          received.map((seconds) => `${seconds.toFixed(2)} s, 440 Hz`),
        );

        client.ws.send(STOP);
        await client.untilType('result');
        const after = client.messages.slice(1 + recording.length);
        assert.deepEqual(
          after.slice(0, -1),
          statuses.map((status) => ({ type: 'status', status })),
        );
        const { data } = after.at(-1);
        assert.deepEqual(Object.keys(data), ['session_id', 'transcription_id', 'source_text', 'translated_text', 'mode']);
        assert.equal(data.source_text, '2.00 s, 440 Hz');
        assert.equal(data.translated_text, translated);
        assert.equal(data.mode, mode);
        assert.ok(data.session_id && data.transcription_id);

        // The socket must stay open: a negative check, so a wait of time after the result.
        await sleep(200);
        assert.equal(client.ws.readyState, WebSocket.OPEN, 'the socket stays open after the result');
        const [session] = (await sessions()).slice(-1);
        assert.equal(session.search, `?${query}`);
        assert.deepEqual(session.query, [...new URLSearchParams(query).entries()]);
        client.ws.close();
      });
    }
  });

  test('the session record keeps the first message, every frame in order with its phase, the stop position and the audio', async () => {
    await setSocketFaults({ authDelayMs: 300 });
    const client = connect('source_lang=fr');
    await client.opened;
    const early = frames(tone(2 * FRAME_SAMPLES, 1000)); // sent before auth_ok: recorded, never heard
    const accepted = frames(tone(3 * FRAME_SAMPLES + 100, 440));
    const authSent = Date.now();
    client.ws.send(authMessage(token));
    for (const frame of early) client.ws.send(frame);
    await client.untilType('auth_ok');
    const authWait = client.arrivals[0] - authSent;
    assert.ok(authWait >= 290, `auth_ok after ${authWait} ms`);
    for (const frame of accepted) client.ws.send(frame);
    client.ws.send(STOP);
    await client.untilType('result');
    client.ws.send(tone(FRAME_SAMPLES)); // after the stop: recorded, not heard
    await waitFor(async () => (await sessions())[0]?.frameSizes.length === 7, { what: 'the frame after the stop recorded' });

    assert.deepEqual(
      client.messages.map((message) => message.type),
      ['auth_ok', 'live_text', 'live_text', 'live_text', 'live_text', 'result'],
    );
    const heardSamples = 3 * FRAME_SAMPLES + 100;
    const description = `${(heardSamples / RATE).toFixed(2)} s, 440 Hz`;
    assert.equal(client.messages.at(-1).data.source_text, description);

    const [session] = await sessions();
    assert.deepEqual(session.firstMessage, { kind: 'text', size: authMessage(token).length, text: authMessage(token) });
    assert.equal(session.authenticated, true);
    assert.deepEqual(session.frameSizes, [8192, 8192, 8192, 8192, 8192, 200, 8192]);
    assert.deepEqual(
      session.messages.map(({ kind, size, phase }) => [kind, size, phase]),
      [
        ['text', authMessage(token).length, 'before_auth_ok'],
        ['binary', 8192, 'before_auth_ok'],
        ['binary', 8192, 'before_auth_ok'],
        ['binary', 8192, 'recording'],
        ['binary', 8192, 'recording'],
        ['binary', 8192, 'recording'],
        ['binary', 200, 'recording'],
        ['text', STOP.length, 'recording'],
        ['binary', 8192, 'after_stop'],
      ],
    );
    assert.equal(session.stopIndex, 7);
    assert.equal(session.messages[7].text, STOP);
    assert.equal(session.audio.bytes, heardSamples * 2);
    assert.equal(session.audio.samples, heardSamples);
    assert.equal(session.audio.durationSeconds, heardSamples / RATE);
    assert.ok(Math.abs(session.audio.dominantHz - 440) < 2, `dominant ${session.audio.dominantHz} Hz`);
    assert.equal(session.audio.description, description);
    assert.deepEqual(
      session.sent.map((message) => message.type),
      client.messages.map((message) => message.type),
    );
    assert.deepEqual(session.faults, { authDelayMs: 300 });
    client.ws.close();
    await client.closed;
    await waitFor(async () => (await sessions())[0].closed, { what: 'the close recorded' });
    assert.equal((await sessions())[0].closed.by, 'client');
  });

  test('refused tokens and first messages get one error message and a 1008 close, never auth_ok', async (t) => {
    const expiredToken = async () => {
      await fetch(`${standin.url}/__standin/auth/config`, { method: 'POST', body: JSON.stringify({ accessTtlSeconds: -60 }) });
      try {
        return await login();
      } finally {
        await fetch(`${standin.url}/__standin/auth/config`, { method: 'POST', body: JSON.stringify({ accessTtlSeconds: 900 }) });
      }
    };
    const cases = [
      {
        name: 'a token it did not issue',
        first: () => authMessage('abc.def.ghi'),
        answer: { type: 'error', message: 'Invalid or expired token' },
      },
      {
        name: 'an expired token',
        first: async () => authMessage(await expiredToken()),
        answer: { type: 'error', message: 'Invalid or expired token' },
      },
      {
        name: 'a frame first',
        first: () => tone(FRAME_SAMPLES),
        answer: { type: 'error', message: 'Expected an auth message first' },
      },
      {
        name: 'text that is not JSON',
        first: () => 'hello',
        answer: { type: 'error', message: 'Expected an auth message first' },
      },
      { name: 'the stop first', first: () => STOP, answer: { type: 'error', message: 'Expected an auth message first' } },
      {
        name: 'an auth message without token',
        first: () => '{"type":"auth"}',
        answer: { type: 'error', message: 'Expected an auth message first' },
      },
      {
        name: 'refusal switch without message',
        faults: { authError: true },
        first: () => authMessage(token),
        answer: { type: 'error' },
      },
      {
        name: 'refusal switch with message, after the delay',
        faults: { authError: 'Account suspended', authDelayMs: 250 },
        first: () => authMessage(token),
        answer: { type: 'error', message: 'Account suspended' },
        atLeastMs: 240,
      },
    ];
    for (const { name, faults, first, answer, atLeastMs = 0 } of cases) {
      await t.test(name, async () => {
        await controlCall('DELETE', '/ws/sessions');
        if (faults) await setSocketFaults(faults);
        else await controlCall('DELETE', '/ws/faults');
        const message = await first();
        const client = connect();
        await client.opened;
        const sent = Date.now();
        client.ws.send(message);
        client.ws.send(tone(FRAME_SAMPLES)); // a frame right behind it is not heard either
        const closed = await client.closed;
        assert.deepEqual(client.messages, [answer]);
        assert.equal(Object.hasOwn(client.messages[0], 'message'), 'message' in answer);
        assert.equal(closed.code, 1008);
        assert.ok(client.arrivals[0] - sent >= atLeastMs, `answered after ${client.arrivals[0] - sent} ms`);
        const [session] = await waitFor(
          async () => {
            const list = await sessions();
            return list[0]?.closed && list;
          },
          { what: 'the close recorded' },
        );
        assert.equal(session.authenticated, false);
        assert.equal(session.audio.samples, 0);
        assert.equal(session.closed.by, 'server');
      });
    }
  });

  test('close switches end the connection cleanly at the token, right after auth_ok, or at the stop', async (t) => {
    const cases = [
      { faults: { closeAt: 'token', closeCode: 4000, closeReason: 'bye' }, types: [], code: 4000, reason: 'bye' },
      { faults: { closeAt: 'auth_ok' }, types: ['auth_ok'], code: 1000, reason: '' },
      { faults: { closeAt: 'stop' }, types: ['auth_ok', 'live_text', 'live_text'], code: 1000, reason: '' },
    ];
    for (const { faults, types, code, reason } of cases) {
      await t.test(faults.closeAt, async () => {
        await controlCall('DELETE', '/ws/sessions');
        await setSocketFaults(faults);
        const client = connect('source_lang=fr&target_lang=en&auto_reformulate=true&tone=standard&format=paragraph');
        await client.opened;
        client.ws.send(authMessage(token));
        if (faults.closeAt === 'stop') {
          await client.untilType('auth_ok');
          for (const frame of frames(tone(2 * FRAME_SAMPLES))) client.ws.send(frame);
          await client.until((list) => list.length === 3);
          client.ws.send(STOP);
        }
        const closed = await client.closed;
        assert.deepEqual(closed, { code, reason });
        assert.deepEqual(
          client.messages.map((message) => message.type),
          types,
        );
        const [session] = await waitFor(
          async () => {
            const list = await sessions();
            return list[0]?.closed && list;
          },
          { what: 'the close recorded' },
        );
        assert.deepEqual(session.closed && { by: session.closed.by, code: session.closed.code }, { by: 'server', code });
      });
    }
  });

  test('a drop cuts the connection mid-recording without a close frame, after the frames it accepted', async (t) => {
    for (const dropAfterFrames of [0, 3]) {
      await t.test(`after ${dropAfterFrames} frames`, async () => {
        await controlCall('DELETE', '/ws/sessions');
        await setSocketFaults({ dropAfterFrames });
        const client = await authenticated();
        for (const frame of frames(tone(5 * FRAME_SAMPLES))) if (client.ws.readyState === WebSocket.OPEN) client.ws.send(frame);
        const closed = await client.closed;
        assert.equal(closed.code, 1006, 'no close frame arrived');
        // The frame that triggers the drop is heard but not answered.
        assert.deepEqual(
          client.messages.map((message) => message.type),
          ['auth_ok', ...Array(Math.max(0, dropAfterFrames - 1)).fill('live_text')],
        );
        const [session] = await waitFor(
          async () => {
            const list = await sessions();
            return list[0]?.closed && list;
          },
          { what: 'the close recorded' },
        );
        assert.equal(session.closed.by, 'drop');
        assert.equal(session.audio.samples, dropAfterFrames * FRAME_SAMPLES);
      });
    }
  });

  test('after the stop, an error switch replaces the result and a delay holds it back', async (t) => {
    const cases = [
      { faults: { resultError: true }, last: { type: 'error' } },
      { faults: { resultError: 'Model overloaded' }, last: { type: 'error', message: 'Model overloaded' } },
      { faults: { resultDelayMs: 400 }, last: 'result', atLeastMs: 390 },
    ];
    for (const { faults, last, atLeastMs = 0 } of cases) {
      await t.test(JSON.stringify(faults), async () => {
        await setSocketFaults(faults);
        const client = await authenticated('source_lang=fr&target_lang=en');
        client.ws.send(tone(FRAME_SAMPLES));
        client.ws.send(STOP);
        const stopped = Date.now();
        await client.until((list) => list.length === 4);
        assert.deepEqual(client.messages.slice(0, 3), [
          { type: 'auth_ok' },
          { type: 'live_text', text: '0.26 s, 440 Hz' },
          { type: 'status', status: 'translating' },
        ]);
        assert.ok(client.arrivals[2] - stopped < 200, 'the status comes at once');
        if (last === 'result') assert.equal(client.messages[3].data.translated_text, '[en] 0.26 s, 440 Hz');
        else assert.deepEqual(client.messages[3], last);
        assert.ok(client.arrivals[3] - stopped >= atLeastMs, `last message after ${client.arrivals[3] - stopped} ms`);
        // Nothing more may come: a negative check, so a wait of time after the last message.
        await sleep(100);
        assert.equal(client.messages.length, 4);
        assert.equal(client.ws.readyState, WebSocket.OPEN);
        client.ws.close();
      });
    }
  });

  test('HTTP faults of GET /ws/transcribe act on the upgrade; other paths are refused', async (t) => {
    const cases = [
      {
        name: 'status',
        fault: { route: 'GET /ws/transcribe', status: 503, body: { error: 'down' } },
        error: /Unexpected server response: 503/,
      },
      { name: 'drop', fault: { route: '/ws/transcribe', drop: true }, error: /socket hang up|ECONNRESET/ },
      { name: 'delay', fault: { route: 'GET /ws/transcribe', delayMs: 300 }, atLeastMs: 290 },
      {
        name: 'hold, then replaced by a 503',
        fault: { route: 'GET /ws/transcribe', hold: true },
        then: { route: 'GET /ws/transcribe', status: 503 },
        error: /Unexpected server response: 503/,
      },
      { name: 'other path', path: '/ws/other', error: /Unexpected server response: 404/, noSession: true },
    ];
    for (const { name, fault, then, path, error, atLeastMs = 0, noSession = false } of cases) {
      await t.test(name, async () => {
        await controlCall('DELETE', '/faults');
        await controlCall('DELETE', '/ws/sessions');
        if (fault) assert.equal((await controlCall('POST', '/faults', fault)).status, 200);
        const started = Date.now();
        const client = connect('source_lang=fr', path);
        if (then) {
          // The held upgrade meets the fault in force once the hold goes.
          await waitFor(async () => (await sessions()).length === 1, { what: 'the held upgrade' });
          assert.equal((await controlCall('POST', '/faults', then)).status, 200);
        }
        if (error) {
          await assert.rejects(client.opened, error);
        } else {
          await client.opened;
          assert.ok(Date.now() - started >= atLeastMs, `opened after ${Date.now() - started} ms`);
          client.ws.send(authMessage(token));
          await client.untilType('auth_ok');
          client.ws.close();
        }
        await client.closed;
        const recorded = await sessions();
        if (noSession) return assert.deepEqual(recorded, []);
        assert.equal(recorded.length, 1);
        assert.equal(recorded[0].httpFault, fault.route);
        assert.equal(recorded[0].upgraded, !error);
        assert.equal(recorded[0].refusedStatus, (then ?? fault).status ?? null);
      });
    }
  });

  test('the control port checks the socket switches, replaces them whole and clears them and the sessions', async () => {
    const invalid = [
      { closeAt: 'later' },
      { authDelayMs: -1 },
      { dropAfterFrames: 1.5 },
      { authError: false },
      { resultError: 3 },
      { closeAt: 'token', closeCode: 1006 },
      { closeCode: 4000 },
      { closeAt: 'token', closeReason: 'x'.repeat(124) },
      { authDelay: 10 },
      [],
      '{not json',
    ];
    for (const body of invalid) {
      const answer = await controlCall('POST', '/ws/faults', body);
      assert.equal(answer.status, 400, JSON.stringify(body));
      assert.equal(typeof answer.value.error, 'string');
    }
    assert.deepEqual((await controlCall('GET', '/ws/faults')).value.faults, {});
    await setSocketFaults({ authDelayMs: 100, closeAt: 'stop' });
    await setSocketFaults({ resultDelayMs: 50 });
    assert.deepEqual((await controlCall('GET', '/ws/faults')).value.faults, { resultDelayMs: 50 });
    await controlCall('DELETE', '/ws/faults');
    assert.deepEqual((await controlCall('GET', '/ws/faults')).value.faults, {});

    const client = await authenticated();
    client.ws.close();
    await client.closed;
    assert.equal((await sessions()).length, 1);
    await controlCall('DELETE', '/ws/sessions');
    assert.deepEqual(await sessions(), []);
  });

  test('the upload and the socket describe the same audio alike, short and silent recordings included', async (t) => {
    const cases = [
      { name: '1.5 s of 440 Hz', pcm: tone(1.5 * RATE), expected: /^1\.50 s, 440 Hz$/ },
      { name: '0.5 s of silence', pcm: Buffer.alloc(RATE), expected: /^0\.50 s, silence$/ },
      { name: 'four samples', pcm: tone(4, 440), expected: /^0\.00 s, (\d+) Hz$/ },
      { name: 'two samples', pcm: tone(2, 2000), expected: /^0\.00 s, (\d+) Hz$/ },
    ];
    for (const { name, pcm, expected } of cases) {
      await t.test(name, async () => {
        const form = new FormData();
        form.append('audio', new Blob([wavFile(pcm, RATE)], { type: 'audio/wav' }), 'recording.wav');
        const upload = await fetch(`${standin.url}/api/transcribe?source_lang=fr`, {
          method: 'POST',
          headers: { Authorization: `Bearer ${token}` },
          body: form,
        });
        assert.equal(upload.status, 200);
        const uploaded = (await upload.json()).source_text;

        const client = await authenticated('source_lang=fr');
        for (const frame of frames(pcm)) client.ws.send(frame);
        client.ws.send(STOP);
        await client.untilType('result');
        const streamed = client.messages.at(-1).data.source_text;
        client.ws.close();

        assert.equal(streamed, uploaded);
        const match = expected.exec(streamed);
        assert.ok(match, streamed);
        // However few the samples, the frequency stays a real one between 0 and the Nyquist limit.
        if (match[1] !== undefined) assert.ok(Number(match[1]) >= 0 && Number(match[1]) <= RATE / 2, streamed);
      });
    }
  });
});
