// The shell's fetch from a real page in the real app against the stand-in: the URL scope (refused URLs
// never open a connection), a body streamed chunk by chunk, cancellation that reaches the server, and a
// multipart upload that arrives byte-exact without libcurl's one-second Expect stall.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { sleep, startOnMainPage, startStandin, waitFor } from './lib/harness.mjs';

function controlClient(standin) {
  const line = standin
    .stdout()
    .split('\n')
    .find((text) => text.includes('"listening"'));
  const { controlPort } = JSON.parse(line);
  assert.ok(controlPort, 'the stand-in names its control port');
  const base = `http://127.0.0.1:${controlPort}`;
  return {
    async log() {
      return (await (await fetch(`${base}/log`)).json()).requests;
    },
    async clearLog() {
      await fetch(`${base}/log`, { method: 'DELETE' });
    },
    async connections() {
      return (await (await fetch(`${base}/connections`)).json()).connections;
    },
  };
}

// Runs `body` in the page as an async function of (fetch, ...args); settles with {ok, value} or
// {ok: false, error: {name, message}} so that the rejection's type crosses WebDriver too.
function pageRun(app, body, ...args) {
  return app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const shellFetch = window.__TAMBERLO__.http.fetch;
     const args = Array.prototype.slice.call(arguments, 0, -1);
     (${body}).apply(null, [shellFetch].concat(args)).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error: { name: error && error.name, message: String(error && error.message || error) } }));`,
    ...args,
  );
}

describe('the shell fetch from a real page', () => {
  let app;
  let standin;
  let control;
  let origin;

  before(async () => {
    standin = await startStandin();
    control = controlClient(standin);
    origin = `http://localhost:${standin.port}`;
    app = await startOnMainPage({ eventTap: false });
  });
  after(async () => {
    await app?.stop();
    await standin?.stop();
  });

  // First: it needs an app that has made no request yet.
  test('libcurl is opened by the first request, not at start, and then serves it', async () => {
    const mapsCurl = () => fs.readFileSync(`/proc/${app.pid}/maps`, 'utf8').includes('libcurl');
    assert.equal(mapsCurl(), false, 'a page that made no request has no libcurl loaded');
    const outcome = await pageRun(
      app,
      async (shellFetch, url) => {
        const response = await shellFetch(url);
        return { status: response.status, body: await response.text() };
      },
      `${origin}/health`,
    );
    assert.ok(outcome.ok, JSON.stringify(outcome.error));
    assert.equal(outcome.value.status, 200);
    assert.ok(outcome.value.body.length > 0);
    assert.equal(mapsCurl(), true);
  });

  test('the URL scope: the loopback name passes, every other URL is refused without a connection', async () => {
    const port = standin.port;
    const allowed = [`${origin}/health`, `http://LOCALHOST:${port}/health?case=upper`];
    // Each of these would reach the stand-in if the check read the URL the wrong way.
    const refused = [
      `http://127.0.0.1:${port}/health`,
      `http://[::1]:${port}/health`,
      `http://localhost.evil.test:${port}/health`,
      `http://localhost@127.0.0.1:${port}/health`,
      `http://user:pw@localhost:${port}/health`,
      `https://localhost:${port}/health`,
      `https://127.0.0.1:${port}/health`,
      `ftp://localhost:${port}/health`,
      `http://localhost:${port}/health\r\nX-Injected: 1`,
      'https://evil.test/',
      'http://api.tamberlo.app/',
      'file:///etc/passwd',
      'data:text/plain,x',
      'javascript:alert(1)',
    ];
    await control.clearLog();
    const passing = await pageRun(
      app,
      async (shellFetch, urls) => {
        const answers = [];
        for (const url of urls) {
          const response = await shellFetch(url);
          answers.push({ status: response.status, body: await response.json() });
        }
        return answers;
      },
      allowed,
    );
    assert.ok(passing.ok, JSON.stringify(passing.error));
    assert.deepEqual(
      passing.value,
      allowed.map(() => ({ status: 200, body: { ok: true } })),
    );
    const logBefore = await control.log();
    assert.deepEqual(
      logBefore.map((entry) => `${entry.method} ${entry.path}${entry.query}`),
      ['GET /health', 'GET /health?case=upper'],
    );
    const connectionsBefore = await control.connections();

    const outcomes = await pageRun(
      app,
      async (shellFetch, urls) => {
        const results = [];
        for (const url of urls) {
          try {
            const response = await shellFetch(url);
            results.push({ url, fetched: response.status });
          } catch (error) {
            results.push({ url, name: error.name, message: error.message });
          }
        }
        return results;
      },
      refused,
    );
    assert.ok(outcomes.ok, JSON.stringify(outcomes.error));
    for (const outcome of outcomes.value) {
      assert.equal(outcome.fetched, undefined, `${outcome.url} was fetched`);
      assert.equal(outcome.name, 'TypeError', `${outcome.url}: ${outcome.message}`);
    }
    // The shell's own refusal (not a failed connection) for the URLs a parser could get wrong.
    for (const outcome of outcomes.value.slice(0, 7)) assert.match(outcome.message, /^url not allowed/, outcome.url);

    // A raw call past the page module: CR/LF in a header is refused by the native side itself.
    const injected = await app.invoke('plugin:http|fetch', {
      method: 'GET',
      url: `${origin}/health`,
      headers: [['X-Note', 'a\r\nX-Injected: 1']],
    });
    assert.equal(injected.ok, false);
    assert.match(injected.error, /invalid header value/);

    assert.deepEqual(await control.log(), logBefore, 'a refused URL reached the stand-in');
    assert.deepEqual(await control.connections(), connectionsBefore, 'a refused URL opened a connection');
  });

  test('a streamed answer reaches the page line by line as it is sent', async () => {
    await control.clearLog();
    const outcome = await pageRun(
      app,
      async (shellFetch, url) => {
        const response = await shellFetch(url);
        const reader = response.body.getReader();
        const decoder = new TextDecoder();
        const reads = [];
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          reads.push({ at: Date.now(), text: decoder.decode(value) });
        }
        return { status: response.status, type: response.headers.get('content-type'), reads };
      },
      `${origin}/testing/stream?lines=3&delayMs=500`,
    );
    assert.ok(outcome.ok, JSON.stringify(outcome.error));
    const { reads } = outcome.value;
    assert.equal(outcome.value.status, 200);
    assert.match(outcome.value.type, /^text\/plain/);
    assert.equal(reads.map((read) => read.text).join(''), 'line 1\nline 2\nline 3\n');
    assert.ok(reads.length >= 3, `${reads.length} reads`);
    const [entry] = await control.log();
    assert.equal(entry.stream.finished, true);
    const lastSentAt = entry.stream.sentAt[2];
    assert.ok(reads[0].at < lastSentAt, `first read at ${reads[0].at}, last line sent at ${lastSentAt}`);
    // Each line was in the page before the next one was even written.
    for (const i of [1, 2]) {
      const seen = reads.find((read) => read.text.includes(`line ${i}`));
      const nextSentAt = entry.stream.sentAt[i];
      assert.ok(seen.at < nextSentAt, `line ${i} seen at ${seen.at}, line ${i + 1} written at ${nextSentAt}`);
    }
  });

  for (const how of ['reader.cancel()', 'AbortSignal']) {
    test(`${how} stops the transfer on the server's side`, async () => {
      await control.clearLog();
      const outcome = await pageRun(
        app,
        async (shellFetch, url, useSignal) => {
          const controller = new AbortController();
          const response = await shellFetch(url, { signal: controller.signal });
          const reader = response.body.getReader();
          const first = new TextDecoder().decode((await reader.read()).value);
          const at = Date.now();
          let after = null;
          if (useSignal) {
            controller.abort();
            after = await reader.read().then(
              () => 'resolved',
              (error) => error.name,
            );
          } else {
            await reader.cancel();
          }
          return { first, at, after };
        },
        `${origin}/testing/stream?lines=50&delayMs=200`,
        how === 'AbortSignal',
      );
      assert.ok(outcome.ok, JSON.stringify(outcome.error));
      assert.equal(outcome.value.first, 'line 1\n');
      if (how === 'AbortSignal') assert.equal(outcome.value.after, 'AbortError');
      const entry = await waitFor(
        async () => {
          const [logged] = await control.log();
          return logged?.stream?.clientClosedEarly ? logged : null;
        },
        { timeoutMs: 3000, what: 'the stand-in to see the connection closed' },
      );
      assert.equal(entry.stream.finished, false);
      assert.ok(entry.stream.linesSent < 5, `${entry.stream.linesSent} lines were written`);
      assert.ok(
        entry.stream.closedAt - outcome.value.at < 1000,
        `closed ${entry.stream.closedAt - outcome.value.at} ms after the cancel`,
      );
      // No more lines may be written: a negative check, so a wait of time after the close was seen.
      await sleep(500);
      const [later] = await control.log();
      assert.equal(later.stream.linesSent, entry.stream.linesSent, 'the server kept writing after the cancel');
    });
  }

  test('a multipart upload of a 5 MB WAV and text fields arrives byte-exact without a stall', async (t) => {
    await control.clearLog();
    const outcome = await pageRun(
      app,
      async (shellFetch, url) => {
        // 16-bit mono PCM at 16 kHz: a 440 Hz tone, 5 MB of samples behind a 44-byte header.
        const dataBytes = 5 * 1000 * 1000;
        const wav = new Uint8Array(44 + dataBytes);
        const view = new DataView(wav.buffer);
        const ascii = (at, text) => [...text].forEach((c, i) => (wav[at + i] = c.charCodeAt(0)));
        ascii(0, 'RIFF');
        view.setUint32(4, 36 + dataBytes, true);
        ascii(8, 'WAVEfmt ');
        view.setUint32(16, 16, true);
        view.setUint16(20, 1, true);
        view.setUint16(22, 1, true);
        view.setUint32(24, 16000, true);
        view.setUint32(28, 32000, true);
        view.setUint16(32, 2, true);
        view.setUint16(34, 16, true);
        ascii(36, 'data');
        view.setUint32(40, dataBytes, true);
        for (let i = 0; i < dataBytes / 2; i++)
          view.setInt16(44 + 2 * i, Math.round(12000 * Math.sin((2 * Math.PI * 440 * i) / 16000)), true);
        const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
        const sha256 = hex(await crypto.subtle.digest('SHA-256', wav));

        const form = new FormData();
        form.append('language', 'en');
        form.append('audio', new File([wav], 'take 1.wav', { type: 'audio/wav' }));
        form.append('note', 'größer "quoted"');
        const started = performance.now();
        const response = await shellFetch(url, { method: 'POST', body: form, headers: { Authorization: 'Bearer t' } });
        const answer = await response.json();
        return { elapsedMs: performance.now() - started, status: response.status, answer, sha256, size: wav.length };
      },
      `${origin}/testing/echo-multipart`,
    );
    assert.ok(outcome.ok, JSON.stringify(outcome.error));
    const { answer, sha256, size, elapsedMs } = outcome.value;
    assert.equal(outcome.value.status, 200);
    const utf8 = (text) => Buffer.from(text, 'utf8');
    const textPart = (name, value) => ({
      name,
      filename: null,
      contentType: null,
      size: utf8(value).length,
      sha256: createHash('sha256').update(utf8(value)).digest('hex'),
      value,
    });
    const expected = [
      textPart('language', 'en'),
      { name: 'audio', filename: 'take 1.wav', contentType: 'audio/wav', size, sha256 },
      textPart('note', 'größer "quoted"'),
    ];
    assert.deepEqual(answer.parts, expected);
    const [entry] = await control.log();
    assert.deepEqual(entry.parts, expected, 'the request log holds the same parts');
    // libcurl's 100-continue would hold the body back a second after the head; its header is what shows it,
    // whatever the machine's pace.
    assert.equal(entry.headers.expect, undefined, 'the request carried an Expect header');
    assert.equal(entry.headers.authorization, 'Bearer t');
    assert.match(entry.headers['content-type'], /^multipart\/form-data; boundary=/);
    t.diagnostic(`upload and answer: ${Math.round(elapsedMs)} ms in the page; body on the wire: ${entry.bodyMs} ms`);
  });
});

// A server that takes a request's head and first bytes, then reads no more until told to: an upload to
// it stays in the middle of its body for as long as the client keeps the connection. Once it reads on, it
// sees how the connection ended (the client's end waits behind the bytes already on their way).
async function stallingServer() {
  const seen = { heads: 0, received: 0, ended: false };
  let stalled = null;
  const server = http.createServer((req) => {
    seen.heads++;
    seen.contentLength = Number(req.headers['content-length']);
    stalled = req;
    req.on('data', (chunk) => {
      seen.received += chunk.length;
      if (!seen.readOn) req.pause();
    });
    const ended = () => (seen.ended = true);
    req.once('end', ended);
    req.once('aborted', ended);
    req.socket.once('close', ended);
  });
  await new Promise((resolve) => server.listen(0, resolve));
  return {
    seen,
    url: `http://localhost:${server.address().port}/upload`,
    readOn() {
      seen.readOn = true;
      stalled?.resume();
    },
    stop: () => new Promise((resolve) => server.close(resolve).closeAllConnections()),
  };
}

// Page side: starts a 20 MB upload with the shell's fetch and keeps its outcome and abort controller.
function startUpload(url, done) {
  const body = new Uint8Array(20 * 1024 * 1024);
  const controller = new AbortController();
  const outcome = window.__TAMBERLO__.http.fetch(url, { method: 'POST', body, signal: controller.signal }).then(
    (response) => ({ ok: true, status: response.status }),
    (error) => ({ ok: false, name: error.name, message: String(error.message || error) }),
  );
  window.__upload = { controller, outcome };
  done(true);
}

// Page side: one raw body piece through the bridge, past the page module.
function sendRawPiece(rid, index, done) {
  const head = new TextEncoder().encode(JSON.stringify({ rid, index }));
  const frame = new Uint8Array(4 + head.length + 3);
  new DataView(frame.buffer).setUint32(0, head.length, true);
  frame.set(head, 4);
  window.__TAMBERLO_INTERNALS__.invoke('plugin:http|fetch_piece', frame).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error: String(error) }),
  );
}

describe('the shell fetch when libcurl cannot be loaded', { timeout: 600_000 }, () => {
  let app;
  let standin;
  let folder;
  before(async () => {
    standin = await startStandin();
    // The library path finds, under libcurl's name, a file that is no library.
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlo-no-libcurl-'));
    fs.writeFileSync(path.join(folder, 'libcurl.so.4'), '');
    app = await startOnMainPage({ eventTap: false, env: { LD_LIBRARY_PATH: folder } });
  });
  after(async () => {
    await app?.stop();
    await standin?.stop();
    if (folder) fs.rmSync(folder, { recursive: true, force: true });
  });

  test('every request fails with a text that says the HTTP library could not be loaded, and why', async () => {
    const url = `http://localhost:${standin.port}/health`;
    for (const method of ['GET', 'POST']) {
      const outcome = await pageRun(app, (shellFetch, target, how) => shellFetch(target, { method: how }), url, method);
      assert.equal(outcome.ok, false, method);
      assert.equal(outcome.error.name, 'TypeError', method);
      assert.equal(
        outcome.error.message,
        `the HTTP library (libcurl) could not be loaded: ${folder}/libcurl.so.4: file too short`,
        method,
      );
    }
    assert.deepEqual(await standin.log(), []);
  });
});

describe('a large upload streamed in pieces from a real page', { timeout: 600_000 }, () => {
  let app;
  let standin;
  let origin;
  before(async () => {
    standin = await startStandin();
    origin = `http://localhost:${standin.port}`;
    app = await startOnMainPage({ eventTap: false });
  });
  after(async () => {
    await app?.stop();
    await standin?.stop();
  });

  test('20 MB, and a size that is not a whole number of pieces, arrive byte-exact', async () => {
    await standin.clearLog();
    for (const size of [20 * 1024 * 1024, 20 * 1024 * 1024 + 12345]) {
      const outcome = await pageRun(
        app,
        async (shellFetch, url, size) => {
          const body = new Uint8Array(size);
          for (let i = 0; i < size; i++) body[i] = (i * 7 + (i >> 11)) & 0xff;
          const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
          const sha256 = hex(await crypto.subtle.digest('SHA-256', body));
          const response = await shellFetch(url, { method: 'POST', body, headers: { 'Content-Type': 'application/x-test' } });
          return { status: response.status, answer: await response.json(), sha256 };
        },
        `${origin}/testing/echo`,
        size,
      );
      assert.ok(outcome.ok, JSON.stringify(outcome.error));
      const { status, answer, sha256 } = outcome.value;
      assert.equal(status, 200);
      assert.deepEqual(answer, { size, sha256, contentType: 'application/x-test' });
    }
    const entries = await standin.log();
    assert.deepEqual(
      entries.map((entry) => [entry.headers['content-length'], entry.headers.expect]),
      [
        [String(20 * 1024 * 1024), undefined],
        [String(20 * 1024 * 1024 + 12345), undefined],
      ],
    );
  });

  test('pieces the request did not declare, or of another window, are refused by the native side', async () => {
    const server = await stallingServer();
    try {
      const started = await app.invoke('plugin:http|fetch', { method: 'GET', url: server.url });
      assert.equal(started.ok, true, JSON.stringify(started));
      const { rid } = started.value;
      assert.deepEqual(await app.driver.executeAsyncScript(sendRawPiece, rid, 0), {
        ok: false,
        error: `the request ${rid} has no body piece 0 (it declared 0)`,
      });
      assert.deepEqual(await app.driver.executeAsyncScript(sendRawPiece, 987654321, 0), {
        ok: false,
        error: 'unknown request id 987654321',
      });
      await app.switchToLabel('overlay');
      const foreign = await app.driver.executeAsyncScript(sendRawPiece, rid, 0);
      await app.switchToLabel('main');
      assert.deepEqual(foreign, { ok: false, error: `unknown request id ${rid}` });
      await app.invoke('plugin:http|fetch_cancel', { rid });
    } finally {
      await server.stop();
    }
  });

  for (const how of ['an abort', 'a reload']) {
    test(`${how} in the middle of an upload ends its transfer at once`, async () => {
      const server = await stallingServer();
      try {
        assert.equal(await app.driver.executeAsyncScript(startUpload, server.url), true);
        await waitFor(() => server.seen.received > 0, { timeoutMs: 10000, what: 'the upload to start' });
        assert.equal(server.seen.contentLength, 20 * 1024 * 1024, 'the head declares the whole body');
        if (how === 'an abort') {
          await app.driver.executeScript('window.__upload.controller.abort()');
          const outcome = await app.driver.executeAsyncScript(
            'const done = arguments[arguments.length - 1]; window.__upload.outcome.then(done);',
          );
          assert.deepEqual([outcome.ok, outcome.name], [false, 'AbortError']);
        } else {
          await app.driver.executeScript('location.reload()');
          await waitFor(
            async () =>
              (await app.driver.executeScript('return document.readyState === "complete" && !window.__upload')) === true,
            { timeoutMs: 10000, what: 'the page to load again' },
          );
        }
        server.readOn();
        await waitFor(() => server.seen.ended, { timeoutMs: 5000, what: 'the server to see the connection end' });
        assert.ok(server.seen.received < 20 * 1024 * 1024, `${server.seen.received} bytes of the body were sent`);
        assert.equal(server.seen.heads, 1, 'the upload was not sent again');
        assert.equal(app.hasExited(), false);
      } finally {
        await server.stop();
      }
    });
  }
});

// The stand-in's side of these tests, seen from Node: the control port's fault switches and log.
describe('the stand-in control port', () => {
  let standin;
  let base;
  let control;
  before(async () => {
    standin = await startStandin();
    control = controlClient(standin);
    const line = standin
      .stdout()
      .split('\n')
      .find((text) => text.includes('"listening"'));
    base = `http://127.0.0.1:${JSON.parse(line).controlPort}`;
  });
  after(async () => {
    await standin?.stop();
  });

  const setFault = (fault) =>
    fetch(`${base}/faults`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(fault) });

  test('faults replace, delay, hang, hold or drop a route until they are cleared', async () => {
    const health = `${standin.url}/health`;
    assert.equal((await setFault({ route: 'GET /health', status: 503, body: { error: 'down' } })).status, 200);
    let response = await fetch(health, { headers: { Origin: 'tamberlo://localhost' } });
    assert.equal(response.status, 503);
    assert.equal(response.headers.get('access-control-allow-origin'), 'tamberlo://localhost');
    assert.deepEqual(await response.json(), { error: 'down' });

    await setFault({ route: '/health', status: 200, body: 'plain', contentType: 'text/x-test' });
    await fetch(`${base}/faults?route=${encodeURIComponent('GET /health')}`, { method: 'DELETE' });
    response = await fetch(health);
    assert.equal(response.headers.get('content-type'), 'text/x-test');
    assert.equal(await response.text(), 'plain');

    await setFault({ route: '/health', delayMs: 300 });
    const started = Date.now();
    response = await fetch(health);
    assert.deepEqual(await response.json(), { ok: true });
    assert.ok(Date.now() - started >= 290, `answered after ${Date.now() - started} ms`);

    await setFault({ route: '/health', hang: true });
    const hung = await fetch(health, { signal: AbortSignal.timeout(400) }).then(
      () => 'answered',
      (error) => error.name,
    );
    assert.equal(hung, 'TimeoutError');

    // A held request waits for its fault to be replaced or removed, then meets what is in force by then.
    const holdOne = async (release) => {
      await setFault({ route: '/health', hold: true });
      const heldBefore = (await control.log()).length;
      let answer = null;
      const held = fetch(health).then(async (r) => (answer = { status: r.status, body: await r.json() }));
      await waitFor(async () => (await control.log()).length > heldBefore, { what: 'the held request' });
      assert.equal(answer, null);
      await release();
      await held;
      return answer;
    };
    assert.deepEqual(await holdOne(() => setFault({ route: '/health', status: 418, body: { error: 'later' } })), {
      status: 418,
      body: { error: 'later' },
    });
    assert.deepEqual(await holdOne(() => fetch(`${base}/faults?route=${encodeURIComponent('/health')}`, { method: 'DELETE' })), {
      status: 200,
      body: { ok: true },
    });

    await setFault({ route: '/health', drop: true });
    const dropped = await fetch(health).then(
      () => 'answered',
      (error) => error.cause?.code ?? error.message,
    );
    assert.match(dropped, /ECONNRESET|UND_ERR_SOCKET|other side closed/);

    assert.equal((await setFault({ route: 'health', status: 200 })).status, 400);
    assert.equal((await setFault({ route: '/health', stauts: 200 })).status, 400);
    await fetch(`${base}/faults`, { method: 'DELETE' });
    assert.deepEqual(await (await fetch(health)).json(), { ok: true });
    const logged = await control.log();
    assert.deepEqual(
      logged.map((entry) => entry.fault ?? null),
      ['GET /health', '/health', '/health', '/health', '/health', '/health', '/health', null],
    );
  });

  test('the log describes multipart parts and the echo answers them', async () => {
    await control.clearLog();
    const form = new FormData();
    form.append('language', 'de');
    form.append('audio', new File([new Uint8Array([0, 1, 2, 255])], 'a.wav', { type: 'audio/wav' }));
    const answer = await (await fetch(`${standin.url}/testing/echo-multipart`, { method: 'POST', body: form })).json();
    const expected = [
      {
        name: 'language',
        filename: null,
        contentType: null,
        size: 2,
        sha256: createHash('sha256').update('de').digest('hex'),
        value: 'de',
      },
      {
        name: 'audio',
        filename: 'a.wav',
        contentType: 'audio/wav',
        size: 4,
        sha256: createHash('sha256')
          .update(Buffer.from([0, 1, 2, 255]))
          .digest('hex'),
      },
    ];
    assert.deepEqual(answer.parts, expected);
    const [entry] = await control.log();
    assert.deepEqual(entry.parts, expected);
    assert.deepEqual(await standin.log(), await control.log());
  });
});
