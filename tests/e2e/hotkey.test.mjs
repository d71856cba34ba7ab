// The system-wide hotkey of the real app under the test session: real X11 key events from xdotool
// reach the press handler through the root-window grab, the events reach the pages, holding and lock
// keys behave, a combination held by another X client makes the start fall back, and the hotkey
// commands change, try out and persist the combination across a restart.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { parseLogRecords, sleep, startApp, waitFor } from './lib/harness.mjs';
import { holdElsewhere } from './lib/grab-key.mjs';

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args.map(String));
const TARGET = 'tamberlo_lib::commands::hotkey';
const LOG_ENV = { TAMBERLO_LOG: `${TARGET}=info`, TAMBERLO_LOG_STYLE: 'never' };

const DEFAULT_DEBUG = 'Hotkey { modifiers: CONTROL | SHIFT, key: Space, id: 34078782 }';
const CTRL_ALT_K_DEBUG = 'Hotkey { modifiers: ALT | CONTROL, key: KeyK, id: 589853 }';
// The press handler ignores a press within 500 ms of the last accepted one.
const GUARD_MS = 650;

const homes = [];
after(() => {
  for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
});

/** A data folder that outlives one app, optionally with a settings file. */
function newDataHome(settings) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlo-hotkey-'));
  homes.push(home);
  const folder = path.join(home, 'com.tamberlo.app');
  fs.mkdirSync(folder, { mode: 0o700 });
  if (settings !== undefined) fs.writeFileSync(path.join(folder, 'settings.json'), JSON.stringify(settings));
  return { home, settingsFile: path.join(folder, 'settings.json') };
}

const messages = (app) =>
  parseLogRecords(app.stderr())
    .filter((record) => record.target === TARGET)
    .map((record) => `${record.level} ${record.message}`);

const hotkeyEvents = (app) => app.events().filter((entry) => entry.event.startsWith('hotkey-'));

/** Starts the app and waits until the set-up step has finished with the hotkey. */
async function startWithHotkey({
  home,
  settled = /^(INFO (Global|Fallback) hotkey registered|ERROR Failed to register any)/,
} = {}) {
  const app = await startApp({ env: { ...LOG_ENV, ...(home ? { XDG_DATA_HOME: home } : {}) } });
  try {
    await app.switchToLabel('main');
    await app.waitForLoad();
    await waitFor(() => messages(app).some((line) => settled.test(line)), {
      timeoutMs: 10000,
      what: 'the hotkey registration at start',
    });
  } catch (error) {
    await app.stop();
    throw error;
  }
  return app;
}

async function call(app, cmd, args) {
  const answer = await app.invoke(cmd, args);
  assert.equal(answer.ok, true, `${cmd} ${JSON.stringify(args)}: ${answer.error}`);
  return answer.value;
}

/** The answer as the page's own JSON text: the WebDriver transport does not keep the key order. */
async function answerText(app, cmd, args) {
  const outcome = await app.driver.executeAsyncScript(
    function (command, commandArgs, done) {
      window.__TAMBERLO_INTERNALS__.invoke(command, commandArgs).then(
        (value) => done({ ok: true, text: JSON.stringify(value) }),
        (error) => done({ ok: false, error: String(error) }),
      );
    },
    cmd,
    args,
  );
  assert.equal(outcome.ok, true, `${cmd}: ${outcome.error}`);
  return outcome.text;
}

async function refused(app, cmd, args) {
  const answer = await app.invoke(cmd, args);
  assert.equal(answer.ok, false, `${cmd} ${JSON.stringify(args)} was accepted`);
  assert.equal(answer.errorType, 'string');
  return answer.error;
}

/** Waits until the tap holds `count` hotkey events; returns them. */
// When the test last saw an accepted press: the app's guard started a little before.
let lastEventSeenAt = 0;

async function waitForHotkeyEvents(app, count, what = `${count} hotkey event(s)`) {
  const events = await waitFor(
    () => {
      const events = hotkeyEvents(app);
      return events.length >= count ? events : null;
    },
    { timeoutMs: 5000, intervalMs: 20, what },
  );
  lastEventSeenAt = Date.now();
  return events;
}

/** Time itself: waits out the app's 500 ms guard (with a margin), counted from the last accepted press seen. */
async function pastGuard() {
  const wait = lastEventSeenAt + GUARD_MS - Date.now();
  if (wait > 0) await sleep(wait);
}

/** Asserts that no further hotkey event arrives for a while (the 100 ms emitter wait included). */
async function assertNoMoreHotkeyEvents(app, count, ms = 700) {
  // A negative check with no later event to wait for: a wait of time.
  await sleep(ms);
  assert.equal(hotkeyEvents(app).length, count, JSON.stringify(hotkeyEvents(app)));
}

async function lockIsOn(name) {
  const { stdout } = await run('xset', ['q']);
  return new RegExp(`${name}:\\s+on`).test(stdout);
}

describe('the hotkey with the default combination', { timeout: 600_000 }, () => {
  let app;
  before(async () => {
    app = await startWithHotkey();
  });
  after(async () => {
    await app?.stop();
  });

  test('the start registers Control+Shift+Space and a press reaches the main page', async () => {
    assert.deepEqual(messages(app), [`INFO Global hotkey registered: ${DEFAULT_DEBUG}`]);
    await app.driver.executeAsyncScript(function (done) {
      window.__hotkeySeen = [];
      window.__TAMBERLO_INTERNALS__
        .listen('hotkey-start-recording', (message) => window.__hotkeySeen.push(message))
        .then(() => done());
    });

    await xdotool('key', 'ctrl+shift+space');
    const [event] = await waitForHotkeyEvents(app, 1);
    // To every window (no target), payload null.
    assert.deepEqual(event, { event: 'hotkey-start-recording', target: null, payload: null });
    const seen = await waitFor(
      () => app.driver.executeScript('return window.__hotkeySeen.length ? window.__hotkeySeen : null;'),
      {
        what: 'the main page to hear the event',
      },
    );
    assert.deepEqual(
      seen.map(({ event: name, payload }) => ({ name, payload })),
      [{ name: 'hotkey-start-recording', payload: null }],
    );
    await waitFor(() => messages(app).includes('INFO Hotkey: emitted hotkey-start-recording'), { what: 'the emitted record' });
    assert.deepEqual(messages(app).slice(1), [
      `INFO Hotkey event received: ${DEFAULT_DEBUG}`,
      'INFO Hotkey: IS_RECORDING=false → starting=true',
      'INFO Hotkey: Start recording (Windows/Linux)',
      'INFO Hotkey: emitted hotkey-start-recording',
    ]);
    await pastGuard();
  });

  test('holding the combination for 1.5 s gives one event', async () => {
    const before = hotkeyEvents(app).length;
    const received = messages(app).filter((line) => line.startsWith('INFO Hotkey event received')).length;
    await xdotool('keydown', 'ctrl', 'shift', 'space');
    try {
      // Time itself: a hold long enough for the keyboard's repeats.
      await sleep(1500);
    } finally {
      await xdotool('keyup', 'space', 'shift', 'ctrl');
    }
    await waitForHotkeyEvents(app, before + 1);
    await assertNoMoreHotkeyEvents(app, before + 1);
    // The repeats were dropped before the handler logged anything.
    assert.equal(messages(app).filter((line) => line.startsWith('INFO Hotkey event received')).length, received + 1);
    await pastGuard();
  });

  for (const locks of [['Num_Lock'], ['Caps_Lock'], ['Num_Lock', 'Caps_Lock']]) {
    test(`the combination works with ${locks.join(' and ')} on`, async () => {
      const names = { Num_Lock: 'Num Lock', Caps_Lock: 'Caps Lock' };
      for (const lock of locks) {
        assert.equal(await lockIsOn(names[lock]), false, `${lock} was on before the test`);
        await xdotool('key', lock);
        await waitFor(() => lockIsOn(names[lock]), { what: `${lock} on` });
      }
      try {
        const before = hotkeyEvents(app).length;
        await xdotool('key', 'ctrl+shift+space');
        await waitForHotkeyEvents(app, before + 1, `an event with ${locks.join(' and ')} on`);
      } finally {
        for (const lock of locks) await xdotool('key', lock);
      }
      await pastGuard();
    });
  }

  test('letting go of the modifiers before Space does not leave the hotkey held', async () => {
    const before = hotkeyEvents(app).length;
    await xdotool('keydown', 'ctrl', 'shift', 'space');
    await xdotool('keyup', 'ctrl', 'shift');
    // Time itself: the modifiers up a moment before Space, as a hand lets go.
    await sleep(100);
    await xdotool('keyup', 'space');
    await waitForHotkeyEvents(app, before + 1);
    await pastGuard();
    await xdotool('key', 'ctrl+shift+space');
    await waitForHotkeyEvents(app, before + 2, 'the next press to be accepted');
    await pastGuard();
  });

  test('"reset_recording_state" clears the held flag while the keys are still down', async () => {
    const before = hotkeyEvents(app).length;
    await xdotool('keydown', 'ctrl', 'shift', 'space');
    try {
      await waitForHotkeyEvents(app, before + 1);
      // Key repeats arrive while held and are ignored: the flag says held. Nothing marks an ignored repeat, so
      // a wait of time past the guard and the first repeat (about 660 ms), counted from the press seen.
      await sleep(Math.max(0, lastEventSeenAt + GUARD_MS + 300 - Date.now()));
      assert.equal(hotkeyEvents(app).length, before + 1);
      assert.equal(await call(app, 'reset_recording_state', {}), null);
      // The next repeat is now taken as a new press.
      await waitForHotkeyEvents(app, before + 2, 'a repeat after the reset to be accepted');
    } finally {
      await xdotool('keyup', 'space', 'shift', 'ctrl');
    }
    await pastGuard();
  });

  test('"test_hotkey" answers true for the registered and for a free combination', async () => {
    assert.equal(await call(app, 'test_hotkey', { config: { modifiers: ['shift', 'ctrl'], key: 'Space' } }), true);
    assert.equal(await call(app, 'test_hotkey', { config: { modifiers: ['ctrl', 'alt'], key: 'j' } }), true);
    // The free one was released again: another client can take it now.
    const holder = await holdElsewhere('ctrl+alt+j');
    await holder.stop();
    assert.equal(await refused(app, 'test_hotkey', { config: { modifiers: ['ctrl'], key: '1' } }), 'Unsupported key: 1');
  });
});

describe('a combination held by another X client', { timeout: 600_000 }, () => {
  test('makes the start try the default twice, log the advice, and "test_hotkey" answer false', async () => {
    const holder = await holdElsewhere('ctrl+shift+space');
    let app;
    try {
      app = await startWithHotkey();
      const lines = messages(app);
      assert.equal(lines.length, 2, lines.join('\n'));
      const warn = new RegExp(
        `^WARN Failed to register hotkey ${escapeRegExp(DEFAULT_DEBUG)}: (.+)\\. Trying default\\.\\.\\.$`,
      ).exec(lines[0]);
      assert.ok(warn, lines[0]);
      assert.equal(lines[1], `ERROR Failed to register any global hotkey: ${warn[1]}. Use the Record button instead.`);

      const config = { modifiers: ['ctrl', 'shift'], key: 'space' };
      assert.equal(await call(app, 'test_hotkey', { config }), false);
      await waitFor(() => messages(app).some((line) => line.startsWith(`WARN Hotkey test failed for ${DEFAULT_DEBUG}: `)), {
        what: 'the failed test record',
      });
      await xdotool('key', 'ctrl+shift+space');
      await assertNoMoreHotkeyEvents(app, 0);

      await holder.stop();
      assert.equal(await call(app, 'test_hotkey', { config }), true);
    } finally {
      await holder.stop();
      await app?.stop();
    }
  });

  test('a stored combination that is taken falls back to the default, and "get_hotkey" answers the default', async () => {
    const stored = { modifiers: ['ctrl', 'alt'], key: 'k' };
    const { home } = newDataHome({ hotkey: stored });
    const holder = await holdElsewhere('ctrl+alt+k');
    let app;
    try {
      app = await startWithHotkey({ home });
      const lines = messages(app);
      assert.match(
        lines[0],
        new RegExp(`^WARN Failed to register hotkey ${escapeRegExp(CTRL_ALT_K_DEBUG)}: .+\\. Trying default\\.\\.\\.$`),
      );
      assert.deepEqual(lines.slice(1), [`INFO Fallback hotkey registered: ${DEFAULT_DEBUG}`]);
      // What works, not what was stored: the settings page shows this answer as the hotkey.
      assert.deepEqual(await call(app, 'get_hotkey', {}), { modifiers: ['ctrl', 'shift'], key: 'space' });
      await xdotool('key', 'ctrl+shift+space');
      await waitForHotkeyEvents(app, 1, 'the fall-back hotkey to work');
    } finally {
      await holder.stop();
      await app?.stop();
    }
  });
});

describe('changing the hotkey', { timeout: 600_000 }, () => {
  test('"set_hotkey" takes effect at once, persists exactly and survives a restart', async () => {
    const { home, settingsFile } = newDataHome();
    const config = { modifiers: ['alt', 'ctrl'], key: 'k' };
    const first = await startWithHotkey({ home });
    try {
      assert.deepEqual(await call(first, 'get_hotkey', {}), { modifiers: ['ctrl', 'shift'], key: 'space' });
      assert.equal(await call(first, 'set_hotkey', { config: { ...config, label: 'ignored' } }), null);
      assert.ok(messages(first).includes(`INFO Hotkey updated to: ${CTRL_ALT_K_DEBUG}`), messages(first).join('\n'));
      // Written at once, as received; the store writes its keys in ascending order.
      const text = fs.readFileSync(settingsFile, 'utf8');
      assert.deepEqual(JSON.parse(text).hotkey, config);
      assert.match(text, /"hotkey": \{\n {4}"key": "k",\n {4}"modifiers": \[\n {6}"alt",\n {6}"ctrl"\n {4}\]\n {2}\}/);
      assert.equal(await answerText(first, 'get_hotkey', {}), JSON.stringify(config));

      await xdotool('key', 'ctrl+alt+k');
      await waitForHotkeyEvents(first, 1, 'the new hotkey to work');
      await pastGuard();
      await xdotool('key', 'ctrl+shift+space');
      await assertNoMoreHotkeyEvents(first, 1);
    } finally {
      await first.stop();
    }

    const second = await startWithHotkey({ home });
    try {
      assert.deepEqual(messages(second), [`INFO Global hotkey registered: ${CTRL_ALT_K_DEBUG}`]);
      await xdotool('key', 'ctrl+alt+k');
      await waitForHotkeyEvents(second, 1, 'the stored hotkey to work after a restart');
    } finally {
      await second.stop();
    }
  });

  test('refusals leave the hotkey as it was; a taken combination puts the previous one back', async () => {
    const app = await startWithHotkey();
    try {
      assert.equal(await refused(app, 'set_hotkey', {}), 'command set_hotkey missing required key config');
      assert.equal(
        await refused(app, 'set_hotkey', { config: null }),
        'invalid args `config` for command `set_hotkey`: invalid type: null, expected struct HotkeyConfig',
      );
      assert.equal(await refused(app, 'set_hotkey', { config: { modifiers: ['Ctrl'], key: 'k' } }), 'Unknown modifier: Ctrl');
      await xdotool('key', 'ctrl+shift+space');
      await waitForHotkeyEvents(app, 1, 'the default to be still active');
      await pastGuard();

      const holder = await holdElsewhere('ctrl+alt+j');
      try {
        const error = await refused(app, 'set_hotkey', { config: { modifiers: ['ctrl', 'alt'], key: 'j' } });
        assert.match(error, /^Failed to register hotkey: .+/);
        assert.ok(messages(app).includes(`ERROR ${error}`));
        await xdotool('key', 'ctrl+shift+space');
        await waitForHotkeyEvents(app, 2, 'the previous hotkey to work again');
        assert.equal(await call(app, 'test_hotkey', { config: { modifiers: ['ctrl', 'shift'], key: ' ' } }), true);
        assert.deepEqual(await call(app, 'get_hotkey', {}), { modifiers: ['ctrl', 'shift'], key: 'space' });
      } finally {
        await holder.stop();
      }
    } finally {
      await app.stop();
    }
  });

  test('a settings file that cannot be written makes "set_hotkey" answer the store\'s text; the new hotkey works', async () => {
    const { home, settingsFile } = newDataHome();
    // A folder where the file would go: the store cannot put its file there (root ignores permissions).
    fs.mkdirSync(settingsFile);
    const app = await startWithHotkey({ home });
    try {
      const error = await refused(app, 'set_hotkey', { config: { modifiers: ['ctrl', 'alt'], key: 'k' } });
      assert.match(error, /^Failed to save settings store: cannot replace .*settings\.json: /);
      assert.deepEqual(await call(app, 'get_hotkey', {}), { modifiers: ['ctrl', 'alt'], key: 'k' });
      await xdotool('key', 'ctrl+alt+k');
      await waitForHotkeyEvents(app, 1, 'the new hotkey to work although it was not saved');
    } finally {
      await app.stop();
    }
  });

  test('a key without modifiers is refused: nothing is grabbed and the hotkey stays', async () => {
    const app = await startWithHotkey();
    try {
      for (const key of ['a', 'f13']) {
        const error = await refused(app, 'set_hotkey', { config: { modifiers: [], key } });
        assert.equal(error, `Hotkey needs a modifier: ${key} alone would be taken from every program`);
        assert.equal(await refused(app, 'test_hotkey', { config: { modifiers: [], key } }), error);
      }
      assert.deepEqual(await call(app, 'get_hotkey', {}), { modifiers: ['ctrl', 'shift'], key: 'space' });
      // F13 has no keysym in the default keymap: the physical key FK13 is keycode 191.
      await xdotool('key', '191');
      await xdotool('key', 'ctrl+shift+space');
      await waitForHotkeyEvents(app, 1, 'the hotkey to still work');
      await assertNoMoreHotkeyEvents(app, 1);
    } finally {
      await app.stop();
    }
  });
});

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}
