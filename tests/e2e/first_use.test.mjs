// First use and failure paths in the real app under the test session, as a user meets them: `make run`
// with the stand-in's port taken; a newcomer registering from a fresh home; a stand-in that went away
// before the stop, its recording kept and sent again with Retry; two dictations in quick succession; the
// swap button clicked for real while recording; the REC badge above every page; no sound server at all.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { freePort, ROOT, sleep, spawnProcess, startApp, startStandin, waitFor, x11 } from './lib/harness.mjs';
import { DEMO, assertRecordingLength, hotkeyDictation, signIn as signInApp, startDictationRig } from './lib/session.mjs';
import { REPEAT_WINDOW_MS } from './lib/text-target.mjs';

const run = promisify(execFile);
const RUN_PORT = 8787;

const pageText = (app, selector) =>
  app.driver.executeScript(`const e = document.querySelector(arguments[0]); return e ? e.textContent : null;`, selector);

/** Signs the page in as the demo user against `backend`; the mascot stands with or without a microphone. */
const signIn = (app, backend, preferences = {}) => signInApp(app, backend, preferences, { ready: '[data-testid="mascot"]' });

// The recorder accepts one hotkey event per 800 ms window: a press sooner after the last one is ignored.
const HOTKEY_WINDOW_MS = 800;
let lastPressAt = 0;
async function hotkey() {
  const wait = lastPressAt + HOTKEY_WINDOW_MS + 100 - Date.now();
  if (wait > 0) await sleep(wait);
  lastPressAt = Date.now();
  await run('xdotool', ['key', 'ctrl+shift+space']);
}
/** The colour of one screen pixel, as "#RRGGBB". */
const pixel = async (x, y) =>
  /#[0-9A-F]{6}/i.exec((await run('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, 'txt:-'])).stdout)?.[0]?.toUpperCase();
const pillShown = async () => (await x11.findWindows('^Tamberlo Pill$')).length > 0;

describe('make run', { timeout: 600_000 }, () => {
  test('with the stand-in port taken it says who holds it, exits non-zero and starts nothing', async (t) => {
    const holder = net.createServer();
    const listening = await new Promise((resolve) => {
      holder.once('error', () => resolve(false));
      holder.listen(RUN_PORT, '127.0.0.1', () => resolve(true));
    });
    if (!listening) t.diagnostic(`port ${RUN_PORT} was already taken by another program`);
    try {
      const result = await new Promise((resolve) => {
        const child = spawn('make', ['--no-print-directory', 'run'], { cwd: ROOT, env: process.env });
        let output = '';
        child.stdout.on('data', (chunk) => (output += chunk));
        child.stderr.on('data', (chunk) => (output += chunk));
        child.on('exit', (code) => resolve({ code, output }));
      });
      assert.notEqual(result.code, 0);
      assert.match(result.output, new RegExp(`port ${RUN_PORT} is already in use by \\S`));
      if (listening) assert.match(result.output, new RegExp(`in use by node \\(pid ${process.pid}\\)`));
      assert.match(result.output, /Nothing was started/);
      // Neither a build nor the app nor a stand-in was started.
      assert.doesNotMatch(result.output, /vite|cmake|"listening"/);
      assert.equal((await x11.findWindows('^Tamberlo$')).length, 0);
    } finally {
      holder.close();
    }
  });

  test('a newcomer registers from a fresh home and reaches the recorder', async (t) => {
    const probe = net.createServer();
    const free = await new Promise((resolve) => {
      probe.once('error', () => resolve(false));
      probe.listen(RUN_PORT, '127.0.0.1', () => probe.close(() => resolve(true)));
    });
    if (!free) {
      t.skip(`port ${RUN_PORT} is in use by another program on this machine`);
      return;
    }
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlo-newcomer-'));
    const env = {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: path.join(home, '.local/share'),
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
    };
    // Its own process group: the stop ends make, the run script, the stand-in and the app together.
    const make = spawnProcess('make', ['--no-print-directory', 'run'], { cwd: ROOT, env, detached: true });
    const control = () => {
      const line = make
        .stdout()
        .split('\n')
        .find((text) => text.includes('"listening"'));
      return line ? JSON.parse(line) : null;
    };
    try {
      // A run that ends before its stand-in listens (a failed build, the port taken meanwhile) fails at once.
      const ended = make.exited.then(() => {
        throw new Error(`make run ended before its stand-in listened:\n${make.stdout()}${make.stderr()}`);
      });
      ended.catch(() => {});
      const started = await Promise.race([
        waitFor(control, { timeoutMs: 300_000, intervalMs: 500, what: 'the stand-in start line' }),
        ended,
      ]);
      assert.equal(started.url, `http://localhost:${RUN_PORT}`);
      assert.equal(started.account, `${DEMO.email} / ${DEMO.password}`);
      const window = await x11.waitForWindow('^Tamberlo$', { timeoutMs: 60_000 });
      await run('xdotool', ['windowactivate', '--sync', String(window)]).catch(() => {});
      await run('xdotool', ['windowfocus', '--sync', String(window)]);
      // The sign-in screen is drawn once its dark background fills the window.
      const client = await x11.geometry(window);
      const dark = (colour) => {
        const [r, g, b] = [1, 3, 5].map((i) => parseInt(colour?.slice(i, i + 2) ?? '00', 16));
        return r + g + b > 0 && Math.max(r, g, b) < 0x30;
      };
      await waitFor(async () => dark(await pixel(client.x + 20, client.y + client.height - 20)), {
        timeoutMs: 30000,
        intervalMs: 200,
        what: 'the sign-in screen',
      }).catch(async (error) => {
        await run('import', ['-window', 'root', path.join(ROOT, 'build/screenshots/newcomer-failed.png')]).catch(() => {});
        error.message += ` (pixel ${await pixel(client.x + 20, client.y + client.height - 20)}, window ${JSON.stringify(client)})`;
        throw error;
      });
      const address = `newcomer-${process.pid}@example.org`;
      const keys = (...names) => run('xdotool', ['key', '--delay', '60', ...names]);
      const type = (text) => run('xdotool', ['type', '--delay', '30', text]);
      // As a keyboard user: Tab to the e-mail field, on past the password and Log In to "Sign up".
      await keys('Tab', 'Tab', 'Tab', 'Tab', 'Return');
      // The register form replaced the link that had the focus: the next Tab starts from the top again.
      await keys('Tab');
      await type(address);
      await keys('Tab');
      await type('a-long-password');
      await keys('Tab');
      await type('a-long-password');
      await keys('Return');
      const standinUrl = `http://127.0.0.1:${RUN_PORT}`;
      const state = async () => (await (await fetch(`${standinUrl}/__standin/auth/state`)).json()).users;
      await waitFor(async () => (await state()).some((u) => u.email === address), { timeoutMs: 15000, what: 'the registration' });
      await waitFor(async () => (await state()).find((u) => u.email === address)?.email_verified, {
        timeoutMs: 10000,
        what: 'the stand-in to verify the address by itself',
      });
      // The recorder is there once the hotkey reaches it: its start shows the pill.
      await waitFor(
        async () => {
          await hotkey();
          const shown = await waitFor(pillShown, { timeoutMs: 2500, what: 'the pill' }).catch(() => false);
          if (shown) await hotkey();
          return shown;
        },
        { timeoutMs: 30000, intervalMs: 1000, what: 'the recorder after the verification (the pill on the hotkey)' },
      );
    } finally {
      try {
        process.kill(-make.pid, 'SIGTERM');
      } catch {
        // already gone
      }
      await make.stop(10000);
      await waitFor(async () => (await x11.findWindows('^Tamberlo$')).length === 0, { what: 'the app to end' }).catch(() => {});
      fs.rmSync(home, { recursive: true, force: true });
    }
  });
});

describe('failure paths of the recorder in the real app', { timeout: 600_000 }, () => {
  let rig;
  let standinOptions;
  let app;
  let target;
  let tone;
  let lastTyping = 0;
  const SECRET = `first-use-${process.pid}`;

  before(async () => {
    // A fixed port and token key, so that a stand-in started again is the same backend to the app.
    standinOptions = { port: await freePort(), env: { STANDIN_TOKEN_SECRET: SECRET } };
    rig = await startDictationRig({
      name: 'first-use',
      toneSeconds: 8,
      standinOptions,
      preferences: { tamberlo_settings: JSON.stringify({ sourceLang: 'fr', targetLang: 'en', mode: 'translation' }) },
      signInOptions: { ready: '[data-testid="mascot"]' },
      target: 'first-use-target',
    });
    ({ app, target, tone } = rig);
  });

  after(() => rig?.stop());

  async function nextTyped(previous, what) {
    await waitFor(() => target.text().length > previous.length, { timeoutMs: 15000, what });
    lastTyping = Date.now();
    assert.ok(target.text().startsWith(previous), `the entry lost its earlier text: "${target.text()}"`);
    return target.text().slice(previous.length);
  }

  /** Presses the hotkey, lets the tone play for `recordMs`, presses it again; resolves once the pill is gone. */
  // One driver for every dictation: it keeps the page's hotkey cooldown since the last stop.
  let driver;
  const dictate = (recordMs, { afterStart } = {}) => {
    driver ??= hotkeyDictation({ tone, press: hotkey });
    return driver({ holdMs: recordMs, afterStart });
  };

  const waitOutRepeatWindow = async () => {
    const wait = lastTyping + REPEAT_WINDOW_MS + 200 - Date.now();
    if (wait > 0) await sleep(wait);
  };

  test('a stand-in stopped before the stop: a plain error, the recording kept, and Retry types it once it is back', async () => {
    await waitOutRepeatWindow();
    const previous = target.text();
    const dictation = await dictate(1500, { afterStart: () => rig.standin.stop() });
    await waitFor(async () => (await pageText(app, '[role="alert"]')) === 'Cannot reach the transcription service', {
      timeoutMs: 15000,
      what: 'the plain error line',
    });
    assert.notEqual(await pageText(app, '[data-testid="retry-upload"]'), null);
    assert.equal(target.text(), previous);

    rig.standin = await startStandin(standinOptions);
    // The target keeps the focus: Retry is pressed through the page, as a click would.
    await app.driver.executeScript('document.querySelector(\'[data-testid="retry-upload"]\').click();');
    const kept = await nextTyped(previous, 'the kept recording typed after Retry');
    assert.match(kept, /^(\[en\] )?\d+\.\d\d s, 440 Hz$/);
    assertRecordingLength(kept, { holdMs: 1500, ...dictation });
    assert.equal(await pageText(app, '[role="alert"]'), null);
    assert.equal(await pageText(app, '[data-testid="retry-upload"]'), null);
  });

  test('two dictations one second apart both land in the target, in order', async () => {
    await waitOutRepeatWindow();
    const previous = target.text();
    const firstDictation = await dictate(2000);
    const first = await nextTyped(previous, 'the first dictation');
    assert.match(first, /^(\[en\] )?\d+\.\d\d s, 440 Hz$/);
    assertRecordingLength(first, { holdMs: 2000, ...firstDictation });
    const firstAt = Date.now();
    const secondDictation = await dictate(900);
    const second = await nextTyped(previous + first, 'the second dictation, once the repeat window has passed');
    assert.match(second, /^(\[en\] )?\d+\.\d\d s, 440 Hz$/);
    assertRecordingLength(second, { holdMs: 900, ...secondDictation });
    assert.ok(Date.now() - firstAt >= REPEAT_WINDOW_MS - 500, 'typed only once the window had passed');
    assert.equal(target.text(), previous + first + second);
  });

  test('while recording a real click on the swap button swaps, and the REC badge is above every page', async () => {
    await waitOutRepeatWindow();
    const windowId = await x11.waitForWindow('^Tamberlo$', { pid: app.pid });
    await run('xdotool', ['windowactivate', '--sync', String(windowId)]).catch(() => {});
    await waitFor(async () => Number((await run('xdotool', ['getactivewindow'])).stdout.trim()) === windowId, {
      what: 'the main window to take the focus',
    });
    // The swap button is offered in translation view mode.
    await app.driver.executeScript(
      `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Translation').click();`,
    );
    await waitFor(() => app.driver.executeScript(`return !!document.querySelector('button[title="Swap languages"]');`), {
      what: 'the swap button',
    });
    await hotkey();
    await x11.waitForWindow('^Tamberlo Pill$', { timeoutMs: 5000 });
    try {
      const settings = async () =>
        JSON.parse(await app.driver.executeScript("return localStorage.getItem('tamberlo_settings');"));
      const before = await settings();
      const rect = await app.driver.executeScript(
        `const r = document.querySelector('button[title="Swap languages"]').getBoundingClientRect();
         return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`,
      );
      const client = await x11.geometry(windowId);
      await run('xdotool', ['mousemove', '--sync', String(Math.round(client.x + rect.x)), String(Math.round(client.y + rect.y))]);
      await run('xdotool', ['click', '1']);
      await waitFor(async () => (await settings()).sourceLang === before.targetLang, { what: 'the swap to take effect' });
      assert.equal((await settings()).targetLang, before.sourceLang);

      for (const name of ['History', 'Learn', 'Flashcards', 'Settings', 'Recorder']) {
        await app.driver.executeScript(
          `document.querySelector('nav button[aria-label="${name}"], button[aria-label="${name}"]').click();`,
        );
        const seen = await waitFor(
          () =>
            app.driver.executeScript(`
              const badge = document.querySelector('[data-testid="rec-badge"]');
              if (!badge) return null;
              const r = badge.getBoundingClientRect();
              const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
              let opacity = 1;
              for (let node = badge; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
              return top && badge.contains(top) && opacity > 0.3 ? { opacity } : null;`),
          { what: `the REC badge on top on ${name}` },
        );
        assert.ok(seen.opacity > 0.3);
      }
    } finally {
      // A press within the hotkey's acceptance window of the start is ignored: press again until it stops.
      await waitFor(
        async () => {
          await hotkey();
          return waitFor(async () => !(await pillShown()), { timeoutMs: 1500, what: 'the pill to hide' }).catch(() => false);
        },
        { timeoutMs: 15000, intervalMs: 200, what: 'the recording to stop' },
      );
      await waitFor(async () => (await pageText(app, '[data-testid="result-source"]')) !== null, {
        timeoutMs: 15000,
        what: 'the result of that recording',
      });
      lastTyping = Date.now();
      await run('xdotool', ['windowactivate', '--sync', target.window]).catch(() => {});
    }
  });
});

describe('without a sound server', { timeout: 600_000 }, () => {
  test('the recorder says no microphone or sound server was found, and stays usable', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlo-no-sound-'));
    const standin = await startStandin();
    const app = await startApp({ env: { XDG_DATA_HOME: path.join(dir, 'data'), PULSE_SERVER: `unix:${dir}/no-such-server` } });
    try {
      await app.switchToLabel('main');
      await app.waitForLoad();
      await signIn(app, `http://localhost:${standin.port}`);
      await waitFor(async () => (await pageText(app, '[data-testid="no-audio-input"]')) !== null, {
        what: 'the notice in place of the hint',
      });
      assert.match(await pageText(app, '[data-testid="no-audio-input"]'), /No microphone or sound server was found/);
      await hotkey();
      const line = await waitFor(() => pageText(app, '[role="alert"]'), { what: 'the error line' });
      assert.match(line, /^No microphone or sound server was found \(no sound server is running: .+\)$/);
      assert.doesNotMatch(line, /Unknown error/);
      assert.equal(await pillShown(), false);
      // The record button stays usable: pressed, it tries again and says the same.
      const enabled = await app.driver.executeScript(
        `const b = [...document.querySelectorAll('button')].find((e) => /^record$/i.test(e.textContent.trim())); return b ? !b.disabled : null;`,
      );
      assert.equal(enabled, true);
    } finally {
      await app.stop();
      await standin.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
