// One application per data folder, in the real app under openbox: a later start with the same folder
// brings the running main window to the front and ends with 0, whatever else has the focus and whether or
// not it asks for automation; another folder is another application; a crashed instance does not block the
// next start; two starts at once give one application. The termination signals end the app as closing its
// main window does: exit code 0 and the stores' final save.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { APP_BINARY, freePort, spawnProcess, startApp, startOnMainPage, waitFor, withTimeout, x11 } from './lib/harness.mjs';

const run = promisify(execFile);
const IDENTIFIER = 'com.tamberlo.app';
const MAIN = '^Tamberlo$';

const activeWindow = async () => Number((await run('xdotool', ['getactivewindow'])).stdout.trim());

// Data folders shared by several starts outlive each app (the harness removes only its own folders).
const homes = [];
after(() => {
  for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
});

/** A fresh XDG_DATA_HOME; with `long`, deep enough that a socket path inside it cannot be bound. */
function newDataHome({ long = false } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlo-instance-'));
  homes.push(home);
  if (!long) return home;
  const deep = path.join(home, 'a-data-folder-whose-path-is-longer-than-a-unix-socket-address-can-hold', 'share');
  fs.mkdirSync(deep, { recursive: true });
  assert.ok(path.join(deep, IDENTIFIER, 'instance.socket').length > 108);
  return deep;
}

/** Starts the binary on a data folder without the harness's waiting (no automation, no event tap). */
function startRaw(dataHome, args = [], extraEnv = {}) {
  const env = { ...process.env, XDG_DATA_HOME: dataHome, ...extraEnv };
  delete env.WEBKIT_INSPECTOR_SERVER;
  delete env.TAMBERLO_EVENT_TAP;
  for (const [key, value] of Object.entries(extraEnv)) if (value === undefined) delete env[key];
  const startedAt = performance.now();
  const child = spawnProcess(APP_BINARY, args, { env, cwd: os.tmpdir() });
  return { ...child, startedAt };
}

/** Waits for the process to end and answers {code, signal, ms} (ms: from its start to its end). */
async function ended(child, what, timeoutMs = 15000) {
  const result = await withTimeout(child.exited, timeoutMs, what);
  return { code: result.code, signal: result.signal, ms: Math.round(performance.now() - child.startedAt) };
}

async function waitUntilActive(id, what) {
  await waitFor(async () => (await activeWindow()) === id, { timeoutMs: 10000, intervalMs: 50, what });
}

describe('one application per data folder', { timeout: 300_000 }, () => {
  test('a second start brings the running window to the front and exits 0; another folder is another app', async (t) => {
    const first = await startOnMainPage();
    let other;
    const seconds = [];
    try {
      const firstWindow = await x11.waitForWindow(MAIN, { pid: first.pid });
      await first.driver.executeScript('localStorage.setItem("instance-probe", "written by the first")');

      // Another data folder: a second application with a main window of its own, which takes the focus.
      other = await startApp({ automation: false });
      const otherWindow = await x11.waitForWindow(MAIN, { pid: other.pid });
      assert.notEqual(otherWindow, firstWindow);

      // A start from a launcher, and one as a WebDriver run would make it: neither may disturb the first.
      const starts = [
        { name: 'plain', args: [], env: {} },
        { name: 'automation', args: ['--automation'], env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${await freePort()}` } },
      ];
      for (const start of starts) {
        await run('xdotool', ['windowactivate', '--sync', String(otherWindow)]);
        await waitUntilActive(otherWindow, 'the other application in front');

        const second = startRaw(first.dataHome, start.args, start.env);
        seconds.push(second);
        const result = await ended(second, `the ${start.name} second start to end`);
        t.diagnostic(`${start.name} second start ended after ${result.ms} ms`);
        assert.deepEqual({ code: result.code, signal: result.signal }, { code: 0, signal: null }, second.stderr());

        await waitUntilActive(firstWindow, `the first main window in front after the ${start.name} start`);
        assert.deepEqual(
          (await x11.findWindows(MAIN)).sort((a, b) => a - b),
          [firstWindow, otherWindow].sort((a, b) => a - b),
          'one main window per application',
        );
        assert.equal(first.hasExited(), false);
        assert.equal(other.hasExited(), false);
        // The first's automation session still drives its page, on the data it wrote.
        assert.equal(await first.driver.executeScript('return localStorage.getItem("instance-probe")'), 'written by the first');
      }
    } finally {
      for (const second of seconds) await second.stop();
      await other?.stop();
      await first.stop();
    }
  });

  test('a start after a crashed instance opens the app, and that app takes later starts over', async () => {
    const home = newDataHome();
    const crashed = await startApp({ automation: false, env: { XDG_DATA_HOME: home } });
    await x11.waitForWindow(MAIN, { pid: crashed.pid });
    process.kill(crashed.pid, 'SIGKILL');
    assert.equal((await crashed.waitForExit()).signal, 'SIGKILL');
    // What the crashed one left behind: its lock file and its socket.
    const folder = path.join(home, IDENTIFIER);
    assert.ok(fs.existsSync(path.join(folder, 'instance.lock')));
    assert.ok(fs.existsSync(path.join(folder, 'instance.socket')));

    const next = await startApp({ automation: false, env: { XDG_DATA_HOME: home } });
    let later;
    try {
      const nextWindow = await x11.waitForWindow(MAIN, { pid: next.pid });
      assert.equal(next.hasExited(), false);

      later = startRaw(home);
      const result = await ended(later, 'the later start to end');
      assert.deepEqual({ code: result.code, signal: result.signal }, { code: 0, signal: null }, later.stderr());
      await waitUntilActive(nextWindow, 'the running main window in front');
      assert.deepEqual(await x11.findWindows(MAIN), [nextWindow]);
    } finally {
      await later?.stop();
      await next.stop();
      await crashed.stop();
    }
  });

  for (const long of [false, true]) {
    test(`two starts at once give one application (${long ? 'a data folder too deep for a socket' : 'a short data folder'})`, async () => {
      const home = newDataHome({ long });
      const starts = [startRaw(home), startRaw(home)];
      try {
        const firstEnded = await withTimeout(
          Promise.race(starts.map((start, index) => start.exited.then((result) => ({ index, result })))),
          30000,
          'one of the two starts to end',
        );
        assert.deepEqual(firstEnded.result, { code: 0, signal: null }, starts[firstEnded.index].stderr());
        const running = starts[1 - firstEnded.index];
        const window = await x11.waitForWindow(MAIN, { pid: running.pid });
        await waitUntilActive(window, 'the running main window in front');
        assert.equal(running.hasExited(), false, running.stderr());
        assert.deepEqual(await x11.findWindows(MAIN), [window]);
      } finally {
        for (const start of starts) await start.stop();
      }
    });
  }
});

describe('termination signals', { timeout: 300_000 }, () => {
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    test(`${signal} ends the app with 0 and the final save of changes not saved yet`, async () => {
      const home = newDataHome();
      const folder = path.join(home, IDENTIFIER);
      const app = await startOnMainPage({ env: { XDG_DATA_HOME: home } });
      try {
        const store = async (op, args) => {
          const answer = await app.invoke(`plugin:store|${op}`, args);
          assert.equal(answer.ok, true, `store|${op}: ${answer.error}`);
        };
        // The settings file saves itself shortly after a change; a store without automatic save is
        // written by the final save alone, whatever the timing.
        await store('load', { path: 'settings.json' });
        await store('load', { path: 'unsaved.json', options: { autoSave: false } });
        await store('set', { path: 'unsaved.json', key: 'ended by', value: signal });
        await store('set', { path: 'settings.json', key: 'ended by', value: signal });
        process.kill(app.pid, signal);

        assert.deepEqual(await app.waitForExit(10000), { code: 0, signal: null }, app.stderr());
        assert.equal(JSON.parse(fs.readFileSync(path.join(folder, 'unsaved.json'), 'utf8'))['ended by'], signal);
        assert.equal(JSON.parse(fs.readFileSync(path.join(folder, 'settings.json'), 'utf8'))['ended by'], signal);
        // The orderly end takes its socket away with it.
        assert.equal(fs.existsSync(path.join(folder, 'instance.socket')), false);
      } finally {
        await app.stop();
      }
    });
  }
});
