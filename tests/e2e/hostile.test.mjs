// The running app under attack from outside: other X clients destroying its windows, and a page
// sending JSON nested far deeper than any real message.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { WebSocketServer } from 'ws';
import { parseLogRecords, startApp, startOnMainPage, startStandin, waitFor, x11 } from './lib/harness.mjs';

const run = promisify(execFile);

async function call(app, cmd, args) {
  const answer = await app.invoke(cmd, args ?? {});
  assert.equal(answer.ok, true, `${cmd}: ${answer.error}`);
  return answer.value;
}

// `xdotool windowclose` destroys the window outright (XDestroyWindow), as any X client may.
const destroyWindow = (id, env = process.env) => run('xdotool', ['windowclose', String(id)], { env });

const LOG_ENV = { TAMBERLO_LOG: 'info', TAMBERLO_LOG_STYLE: 'never' };

/** A bare X server of its own, without a window manager; resolves its display name. */
async function startBareDisplay() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    server.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return {
    display: `:${number}`,
    stop: () =>
      new Promise((resolve) => {
        if (server.exitCode !== null) return resolve();
        server.once('exit', resolve);
        server.kill('SIGTERM');
      }),
  };
}

describe('another X client destroys the main window', { timeout: 600_000 }, () => {
  test('with a window manager, the app ends in order with exit code 0', async () => {
    const app = await startApp({ automation: false, env: LOG_ENV });
    try {
      const main = await x11.waitForWindow('^Tamberlo$', { pid: app.pid });
      await destroyWindow(main);
      const exit = await app.waitForExit(15000);
      assert.deepEqual(exit, { code: 0, signal: null }, app.stderr());
      assert.doesNotMatch(app.stderr(), /BadDrawable|BadWindow|RenderBadPicture/);
    } finally {
      await app.stop();
    }
  });

  test('without a window manager, the app ends in order with exit code 0', async () => {
    const bare = await startBareDisplay();
    const env = { ...process.env, DISPLAY: bare.display };
    const app = await startApp({ automation: false, env: { ...LOG_ENV, DISPLAY: bare.display } });
    try {
      const main = await waitFor(
        async () => {
          try {
            const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Tamberlo$'], { env });
            return Number(stdout.trim().split('\n')[0]) || null;
          } catch {
            return null;
          }
        },
        { timeoutMs: 15000, intervalMs: 100, what: 'the main window on the bare display' },
      );
      await destroyWindow(main, env);
      const exit = await app.waitForExit(15000);
      assert.deepEqual(exit, { code: 0, signal: null }, app.stderr());
    } finally {
      await app.stop();
      await bare.stop();
    }
  });
});

describe('another X client destroys the panel or the pill', { timeout: 600_000 }, () => {
  let app;
  before(async () => {
    app = await startApp({ env: LOG_ENV });
    await app.switchToLabel('main');
    await app.waitForLoad();
  });
  after(async () => {
    await app?.stop();
  });

  test('a destroyed panel is created afresh by the next show', async () => {
    assert.equal(await call(app, 'show_translation_panel', { x: 300, y: 300 }), null);
    const panel = await x11.waitForWindow('^Tamberlo Panel$');
    await destroyWindow(panel);
    await waitFor(async () => (await x11.findWindows('^Tamberlo Panel$')).length === 0, { what: 'the panel to go' });
    assert.equal(app.hasExited(), false, app.stderr());
    assert.equal(await call(app, 'show_translation_panel', { x: 320, y: 340 }), null);
    const recreated = await x11.waitForWindow('^Tamberlo Panel$');
    assert.notEqual(recreated, panel);
    const geometry = await x11.geometry(recreated);
    assert.deepEqual([geometry.x, geometry.y], [320, 340]);
    assert.equal(await call(app, 'hide_translation_panel'), null);
  });

  test('a destroyed pill is created afresh by the next show, so a recording always shows it', async () => {
    assert.equal(await call(app, 'show_recording_overlay'), null);
    const pill = await x11.waitForWindow('^Tamberlo Pill$');
    await destroyWindow(pill);
    await waitFor(async () => (await x11.findWindows('^Tamberlo Pill$')).length === 0, { what: 'the pill to go' });
    assert.equal(app.hasExited(), false, app.stderr());
    assert.equal(await call(app, 'hide_recording_overlay'), null);
    assert.equal(await call(app, 'show_recording_overlay'), null);
    const recreated = await x11.waitForWindow('^Tamberlo Pill$');
    assert.notEqual(recreated, pill);
    assert.deepEqual(await x11.geometry(recreated), { x: 1700, y: 966, width: 200, height: 48 });
    assert.equal(await call(app, 'hide_recording_overlay'), null);
    const created = parseLogRecords(app.stderr()).filter((r) => r.message === 'Overlay window created at (1700, 966)');
    assert.equal(created.length, 2);
  });
});

describe("the page's own network access and deep messages", { timeout: 600_000 }, () => {
  let app;
  before(async () => {
    app = await startApp({ env: LOG_ENV });
    await app.switchToLabel('main');
    await app.waitForLoad();
  });
  after(async () => {
    await app?.stop();
  });

  test('fetch, sendBeacon and WebSocket to a loopback address outside the fetch scope are refused by policy', async () => {
    const seen = [];
    const outside = net.createServer((socket) => {
      seen.push(socket.remoteAddress);
      socket.destroy();
    });
    await new Promise((resolve) => outside.listen(0, '127.0.0.1', resolve));
    // Inside the scope: localhost on any port, where the live-transcription socket goes.
    const inside = new WebSocketServer({ host: 'localhost', port: 0 });
    await new Promise((resolve) => inside.once('listening', resolve));
    try {
      const port = outside.address().port;
      const results = await app.driver.executeAsyncScript(
        `const [port, insidePort, done] = arguments;
        const socketOutcome = (url) => new Promise((resolve) => {
          let socket;
          try { socket = new WebSocket(url); } catch (error) { resolve('threw ' + error.name); return; }
          socket.onopen = () => { socket.close(); resolve('open'); };
          socket.onerror = () => resolve('error');
        });
        (async () => {
          const fetched = await fetch('http://127.0.0.1:' + port + '/x').then(() => 'answered', (e) => 'refused');
          const beacon = navigator.sendBeacon('http://127.0.0.1:' + port + '/beacon', 'x');
          const socket = await socketOutcome('ws://127.0.0.1:' + port + '/');
          const scoped = await socketOutcome('ws://localhost:' + insidePort + '/');
          done({ fetched, beacon, socket, scoped });
        })();`,
        port,
        inside.address().port,
      );
      assert.equal(results.fetched, 'refused');
      assert.match(results.socket, /^(error|threw SecurityError)$/);
      assert.equal(results.scoped, 'open', 'the WebSocket to localhost, where the backend runs, must still open');
      // The beacon is queued (true or false) and refused when sent: the listener must never see it. A
      // WebSocket to the scope has been opened after it, so a beacon let through would have arrived.
      assert.deepEqual(seen, []);
    } finally {
      outside.close();
      inside.close();
    }
  });

  test('blank and srcdoc documents load in frames only: at the top level the window goes back to its page', async () => {
    const framed = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
      const frame = document.createElement('iframe');
      frame.srcdoc = '<p id="inside">framed</p>';
      frame.onload = () => done(frame.contentDocument.getElementById('inside')?.textContent ?? null);
      document.body.appendChild(frame);`,
    );
    assert.equal(framed, 'framed');
    for (const target of ['about:blank', 'about:srcdoc']) {
      await app.driver.executeScript(`setTimeout(() => { location.href = ${JSON.stringify(target)}; }, 0);`);
      await waitFor(
        async () => {
          try {
            return (
              (await app.driver.executeScript('return document.URL;')) === 'tamberlo://localhost/index.html' &&
              (await app.driver.executeScript('return document.readyState;')) === 'complete' &&
              (await app.driver.executeScript('return !!window.__TAMBERLO_INTERNALS__;'))
            );
          } catch {
            return false; // between two documents
          }
        },
        { what: `the main window back on its page after ${target}` },
      );
    }
    assert.equal((await app.invoke('get_hotkey', {})).ok, true);
  });

  test('a message nested 100,000 levels deep is refused with a text and the app goes on', async () => {
    // The page's JSON.stringify gives up long before 100,000 levels, so the text is posted as it is (its
    // key is not the page's: the depth is checked before anything else is read).
    const raw = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
      const text = '{"key":"x","cmd":"plugin:event|emit","args":{"event":"deep","payload":' +
        '['.repeat(100000) + ']'.repeat(100000) + '}}';
      window.webkit.messageHandlers.tamberlo.postMessage(text)
        .then((reply) => done(reply), (error) => done(String(error)));`,
    );
    assert.deepEqual(JSON.parse(raw), { ok: false, error: 'malformed IPC message: nested deeper than 256 levels' });
    // As deep as the page's own invoke can send: still far beyond the limit.
    const answer = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
      let payload = 0;
      for (let i = 0; i < 5000; i++) payload = [payload];
      window.__TAMBERLO_INTERNALS__.invoke('plugin:event|emit', { event: 'deep', payload })
        .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`,
    );
    assert.deepEqual(answer, { ok: false, error: 'malformed IPC message: nested deeper than 256 levels' });
    const head =
      JSON.stringify({ method: 'GET', url: 'http://localhost:9/', body: '' }).slice(0, -1) +
      ',"headers":' +
      '['.repeat(100000) +
      ']'.repeat(100000) +
      '}';
    const framed = await app.driver.executeAsyncScript(
      `const [head, done] = arguments;
      const text = new TextEncoder().encode(head);
      const bytes = new Uint8Array(4 + text.length);
      new DataView(bytes.buffer).setUint32(0, text.length, true);
      bytes.set(text, 4);
      window.__TAMBERLO_INTERNALS__.invoke('plugin:http|fetch', bytes)
        .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`,
      head,
    );
    assert.deepEqual(framed, { ok: false, error: "fetch: the framed request's description is nested deeper than 256 levels" });
    assert.equal((await call(app, 'get_hotkey')) !== undefined, true);
    assert.equal(app.hasExited(), false);
  });
});

describe('answers a page drops unread', { timeout: 600_000 }, () => {
  let app;
  let standin;
  before(async () => {
    standin = await startStandin();
    app = await startOnMainPage({ eventTap: false });
  });
  after(async () => {
    await app?.stop();
    await standin?.stop();
  });

  const residentBytes = () => {
    const status = fs.readFileSync(`/proc/${app.pid}/status`, 'utf8');
    return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) * 1024;
  };
  // The app's connections to the stand-in that are still open.
  const openSockets = async () => {
    const { stdout } = await run('ss', ['-tnpH', 'state', 'established', `( dport = :${standin.port} )`]);
    return stdout.split('\n').filter((line) => line.includes(`pid=${app.pid},`)).length;
  };

  test('40 dropped 32 MiB answers stay bounded; memory and sockets come back when the page reloads', async () => {
    // libcurl is loaded by the first request: one small request first, so that the baseline holds it.
    const warmed = await app.driver.executeAsyncScript(
      `const [origin, done] = arguments;
      window.__TAMBERLO__.http.fetch(origin + '/health').then((response) => response.text()).then(() => done(true), (error) => done(String(error)));`,
      `http://localhost:${standin.port}`,
    );
    assert.equal(warmed, true);
    const start = residentBytes();
    const statuses = await app.driver.executeAsyncScript(
      `const [origin, done] = arguments;
      const shellFetch = window.__TAMBERLO__.http.fetch;
      (async () => {
        const statuses = [];
        for (let i = 0; i < 40; i++) {
          const response = await shellFetch(origin + '/testing/bytes?size=' + 32 * 1024 * 1024 + '&n=' + i);
          statuses.push(response.status);  // and the body is never read
        }
        return statuses;
      })().then(done, (error) => done(String(error)));`,
      `http://localhost:${standin.port}`,
    );
    assert.deepEqual(statuses, Array(40).fill(200));
    assert.equal(await openSockets(), 40);
    // Every transfer has had its chance to fill its buffer once it is paused; the total stays bounded.
    await waitFor(async () => (await openSockets()) === 40 && residentBytes() - start > 0, { what: 'the transfers' });
    // Unbounded, each would hold 8 MiB (over 320 MiB together); the shared limit is 32 MiB, and the
    // answers' heads went through the bridge on the way.
    const grown = residentBytes() - start;
    assert.ok(grown <= 128 * 1024 * 1024, `the app grew by ${Math.round(grown / 1048576)} MiB`);

    await app.driver.navigate().refresh();
    await app.waitForLoad();
    await waitFor(async () => (await openSockets()) === 0, { what: 'the dropped transfers to close their sockets' });
    await waitFor(() => residentBytes() - start <= 64 * 1024 * 1024, {
      what: 'the memory to come back within 64 MiB of the start',
    }).catch((error) => {
      error.message += ` (grown ${Math.round((residentBytes() - start) / 1048576)} MiB)`;
      throw error;
    });
  });
});
