// The recording pill and the translation panel as real X11 windows of the running app, under openbox:
// where they appear, that they never take the focus, that the pill lets clicks through, that show and
// hide keep their order, and how the panel survives being moved, hidden and closed.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { ROOT, parseLogRecords, sleep, spawnProcess, startApp, waitFor, x11 } from './lib/harness.mjs';

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args.map(String));
const CLICK_TARGET = path.join(ROOT, 'tests/e2e/tools/click-target.py');

// The test session's screen: 1920 x 1080 at scale 1.
const PILL = { x: 1700, y: 966, width: 200, height: 48 };
const PANEL_DEFAULT = { x: 1500, y: 680 };

async function call(app, cmd, args) {
  const answer = await app.invoke(cmd, args ?? {});
  assert.equal(answer.ok, true, `${cmd}: ${answer.error}`);
  return answer.value;
}

const records = (app, target) =>
  parseLogRecords(app.stderr()).filter((record) => target === undefined || record.target === target);
const overlayMessages = (app) => records(app, 'tamberlo_lib::commands::overlay').map((r) => r.message);
const panelMessages = (app) => records(app, 'tamberlo_lib::commands::panel').map((r) => r.message);

async function activeWindow() {
  return Number((await xdotool('getactivewindow')).stdout.trim());
}

async function overrideRedirect(id) {
  const { stdout } = await run('xwininfo', ['-id', String(id)]);
  return /Override Redirect State:\s+yes/.test(stdout);
}

/** A managed window that reports the presses it receives; resolves once it is mapped. */
async function startClickTarget({ x, y, width, height }) {
  const target = spawnProcess('/usr/bin/python3', [CLICK_TARGET, x, y, width, height].map(String));
  await waitFor(() => target.stdout().includes('"mapped"'), { what: 'the click target to map' });
  const id = await x11.waitForWindow('^click-target$', { pid: target.pid });
  await xdotool('windowactivate', '--sync', id);
  const presses = () =>
    target
      .stdout()
      .split('\n')
      .filter((line) => line.includes('"press"'))
      .map((line) => JSON.parse(line).press);
  return { id, presses, stop: () => target.stop() };
}

describe('recording pill and translation panel windows', { timeout: 600_000 }, () => {
  let app;

  before(async () => {
    app = await startApp({ env: { TAMBERLO_LOG: 'info', TAMBERLO_LOG_STYLE: 'never' } });
    await app.switchToLabel('main');
    await app.waitForLoad();
  });
  after(async () => {
    await app?.stop();
  });

  test('the pill is created hidden at the lower right of the monitor, as an unmanaged popup', async () => {
    const messages = overlayMessages(app);
    assert.ok(messages.includes('Monitor: 1920x1080 scale=1 logical=1920x1080'), messages.join('\n'));
    assert.ok(messages.includes('Overlay window created at (1700, 966)'), messages.join('\n'));
    assert.deepEqual(await x11.findWindows('^Tamberlo Pill$'), [], 'the pill is hidden at start');
  });

  test('showing the pill keeps the focus where it is, and a click on it reaches the window beneath', async () => {
    const target = await startClickTarget({ x: 1600, y: 900, width: 320, height: 160 });
    try {
      const before = await activeWindow();
      assert.equal(before, target.id);
      assert.equal(await call(app, 'show_recording_overlay'), null);
      const pill = await x11.waitForWindow('^Tamberlo Pill$');
      assert.deepEqual(await x11.geometry(pill), PILL);
      assert.equal(await overrideRedirect(pill), true);
      // The focus must stay: a negative check, so a wait of time after the pill was mapped.
      await sleep(300);
      assert.equal(await activeWindow(), before, 'the pill took the focus');

      await xdotool('mousemove', '--sync', PILL.x + 100, PILL.y + 24);
      await xdotool('click', 1);
      await waitFor(() => target.presses().length > 0, { what: 'the click to reach the window beneath' });
      assert.deepEqual(target.presses()[0], [PILL.x + 100, PILL.y + 24]);
    } finally {
      await call(app, 'hide_recording_overlay');
      await target.stop();
    }
    assert.deepEqual(await x11.findWindows('^Tamberlo Pill$'), []);
  });

  test('show twice logs twice; reset while hidden answers null; a missing window is not an error', async () => {
    const before = overlayMessages(app).length;
    assert.equal(await call(app, 'show_recording_overlay'), null);
    assert.equal(await call(app, 'show_recording_overlay'), null);
    assert.equal(await call(app, 'hide_recording_overlay'), null);
    assert.equal(await call(app, 'reset_recording_state'), null);
    await waitFor(() => overlayMessages(app).length >= before + 4, { what: 'the overlay records' });
    assert.deepEqual(overlayMessages(app).slice(before), [
      'Overlay shown, IS_RECORDING=true',
      'Overlay shown, IS_RECORDING=true',
      'Overlay hidden, IS_RECORDING=false',
      'Recording state reset by frontend',
    ]);
    assert.deepEqual(await x11.findWindows('^Tamberlo Pill$'), []);
  });

  test('a show followed at once by a hide always ends hidden (the commands keep their order)', async () => {
    for (let round = 0; round < 8; round++) {
      const answers = await app.driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const invoke = window.__TAMBERLO_INTERNALS__.invoke;
        Promise.all([
          invoke('show_recording_overlay', {}), invoke('hide_recording_overlay', {}),
          invoke('show_recording_overlay', {}), invoke('hide_recording_overlay', {}),
        ]).then((values) => done(values), (error) => done(String(error)));`);
      assert.deepEqual(answers, [null, null, null, null]);
      assert.equal(overlayMessages(app).at(-1), 'Overlay hidden, IS_RECORDING=false');
    }
    // No late map may follow the last hide: a negative check, so a wait of time after its record.
    await sleep(200);
    assert.deepEqual(await x11.findWindows('^Tamberlo Pill$'), []);
  });

  test('the panel appears at its default place without the focus, and stays where the user put it', async () => {
    const target = await startClickTarget({ x: 100, y: 100, width: 300, height: 200 });
    try {
      assert.equal(await call(app, 'show_translation_panel'), null);
      const panel = await x11.waitForWindow('^Tamberlo Panel$');
      assert.deepEqual(await x11.geometry(panel), { ...PANEL_DEFAULT, width: 380, height: 240 });
      assert.equal(panelMessages(app).at(-1), 'Translation panel created at (1500, 680)');
      const hints = await x11.normalHints(panel);
      assert.deepEqual([hints.minWidth, hints.minHeight], [300, 160]);
      // The focus must stay: a negative check, so a wait of time after the panel was mapped.
      await sleep(300);
      assert.equal(await activeWindow(), target.id, 'the panel took the focus');

      // Visible: nothing changes. Moved, hidden and shown again with coordinates: it stays where it was.
      const created = panelMessages(app).length;
      assert.equal(await call(app, 'show_translation_panel', { x: 5, y: 5 }), null);
      await xdotool('windowmove', '--sync', panel, 200, 300);
      await waitFor(async () => (await x11.geometry(panel)).x === 200, { what: 'the panel to move' });
      assert.equal(await call(app, 'hide_translation_panel'), null);
      await waitFor(async () => (await x11.findWindows('^Tamberlo Panel$')).length === 0, { what: 'the panel to hide' });
      assert.equal(await call(app, 'show_translation_panel', { x: 5, y: 5 }), null);
      const again = await x11.waitForWindow('^Tamberlo Panel$');
      assert.equal(again, panel, 'the same window is shown again');
      const geometry = await x11.geometry(again);
      assert.deepEqual([geometry.x, geometry.y], [200, 300]);
      assert.equal(panelMessages(app).length, created, 'no second panel was created');
      // As above: a negative check after the panel was mapped again.
      await sleep(300);
      assert.equal(await activeWindow(), target.id, 'showing the panel again took the focus');
    } finally {
      await target.stop();
    }
  });

  test('the undecorated panel can be resized by its edge', async () => {
    const panel = await x11.waitForWindow('^Tamberlo Panel$');
    const start = await x11.geometry(panel);
    await xdotool('mousemove', '--sync', start.x + start.width - 2, start.y + Math.floor(start.height / 2));
    await xdotool('mousedown', 1);
    // The window manager takes the drag over a moment after the press, from wherever the pointer is then, and
    // shows nothing until it moves again: the pointer goes on outwards until the window has followed.
    let step = 0;
    await waitFor(
      async () => {
        await xdotool('mousemove', '--sync', start.x + start.width + 80 + 10 * step++, start.y + Math.floor(start.height / 2));
        return (await x11.geometry(panel)).width > start.width + 40;
      },
      { what: 'the panel to widen' },
    );
    await xdotool('mouseup', 1);
    const after = await x11.geometry(panel);
    assert.deepEqual([after.x, after.y, after.height], [start.x, start.y, start.height]);
  });

  test('the panel moves by its header and takes the focus when clicked', async () => {
    const panel = await x11.waitForWindow('^Tamberlo Panel$');
    const start = await x11.geometry(panel);
    await xdotool('mousemove', '--sync', start.x + 60, start.y + 14);
    await xdotool('mousedown', 1);
    await xdotool('mousemove', '--sync', start.x + 160, start.y + 64);
    // As for the resize: the pointer goes on until the window has followed, then lets go.
    let step = 0;
    await waitFor(
      async () => {
        await xdotool('mousemove', '--sync', start.x + 220 + 10 * step++, start.y + 94);
        return (await x11.geometry(panel)).x > start.x + 100;
      },
      { what: 'the panel to follow the drag' },
    );
    await xdotool('mouseup', 1);
    const moved = await x11.geometry(panel);
    assert.deepEqual([moved.width, moved.height], [start.width, start.height]);

    await xdotool('mousemove', '--sync', moved.x + moved.width / 2, moved.y + moved.height / 2);
    await xdotool('click', 1);
    await waitFor(async () => (await activeWindow()) === panel, { what: 'the clicked panel to take the focus' });
  });

  test('a panel closed by the window manager is created afresh; concurrent shows make one window', async () => {
    const panel = await x11.waitForWindow('^Tamberlo Panel$');
    await x11.requestClose(panel);
    await waitFor(async () => (await x11.findWindows('^Tamberlo Panel$')).length === 0, { what: 'the panel to close' });
    const before = panelMessages(app).length;
    const answers = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const invoke = window.__TAMBERLO_INTERNALS__.invoke;
      Promise.all([invoke('show_translation_panel', { x: 100, y: 200 }), invoke('show_translation_panel', {})])
        .then((values) => done(values), (error) => done(String(error)));`);
    assert.deepEqual(answers, [null, null]);
    const recreated = await x11.waitForWindow('^Tamberlo Panel$');
    const geometry = await x11.geometry(recreated);
    assert.deepEqual([geometry.x, geometry.y], [100, 200]);
    assert.deepEqual(panelMessages(app).slice(before), ['Translation panel created at (100, 200)']);
  });

  test('a huge coordinate is clamped instead of crashing', async () => {
    const panel = await x11.waitForWindow('^Tamberlo Panel$');
    await x11.requestClose(panel);
    await waitFor(async () => (await x11.findWindows('^Tamberlo Panel$')).length === 0, { what: 'the panel to close' });
    assert.equal(await call(app, 'show_translation_panel', { x: 1e12, y: null }), null);
    await waitFor(() => panelMessages(app).at(-1) === 'Translation panel created at (32767, 680)', {
      what: 'the clamped position in the log',
    });
    assert.equal(app.hasExited(), false);
    assert.equal(await call(app, 'hide_translation_panel'), null);
  });
});

describe('a pill that cannot be created', { timeout: 600_000 }, () => {
  test('ends start-up before any hotkey is registered or configuration loaded', async () => {
    const app = await startApp({
      automation: false,
      env: { TAMBERLO_LOG: 'info', TAMBERLO_LOG_STYLE: 'never', TAMBERLO_TEST_REFUSE_WINDOW: 'overlay' },
    });
    try {
      const exit = await app.waitForExit(15000);
      assert.notEqual(exit.code, 0);
      const all = records(app);
      const failure = all.findIndex(
        (r) => r.message === 'Failed to create overlay window: creating the window overlay was refused for a test',
      );
      assert.ok(failure >= 0, app.stderr());
      assert.equal(all[failure].level, 'ERROR');
      const later = all.slice(failure + 1).map((r) => r.target);
      assert.ok(!later.includes('tamberlo_lib::commands::hotkey'), 'a hotkey was registered');
      assert.ok(!later.includes('tamberlo_lib::orchestrator'), 'the configuration was loaded');
      assert.equal(all.filter((r) => r.target === 'tamberlo_lib::commands::hotkey').length, 0);
      assert.match(app.stderr(), /failed to set up the application: creating the window overlay was refused/);
    } finally {
      await app.stop();
    }
  });
});
