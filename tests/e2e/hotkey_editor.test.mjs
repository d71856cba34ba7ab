// The hotkey editor of the real app on real X11 (xdotool keys, openbox, grab-key as the other program that
// holds combinations): while it records, the app holds the whole keyboard, so a combination another program
// holds reaches it and is told to be in use; the current hotkey pressed while it records starts no
// dictation (no pill, no upload) and works again after; Escape ends a recording; a dictation's text that
// comes while it records waits for the recording to end and is never recorded; and with both the stored
// and the default combination taken at start the editor says that no hotkey is active.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { sleep, startApp, startStandin, waitFor, x11 } from './lib/harness.mjs';
import { GRAB_KEY, holdElsewhere } from './lib/grab-key.mjs';
import { hotkeyDictation, signIn, startDictationRig, withUpload } from './lib/session.mjs';

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args.map(String));
const PILL = '^Tamberlo Pill$';
// A negative check with no later event to wait for: the press handler's 100 ms wait and a margin.
const QUIET_MS = 700;

const EDITOR = '[data-testid="settings-page"] [data-testid="hotkey-editor"]';
const inEditor = (css) => `${EDITOR} ${css}`;
const buttonInEditor = (text) =>
  By.xpath(`//*[@data-testid="hotkey-editor"]//button[normalize-space(.)=${JSON.stringify(text)}]`);

/** Whether some program holds the whole keyboard now. */
async function keyboardTaken() {
  try {
    await run(GRAB_KEY, ['--keyboard']);
    return false;
  } catch (error) {
    if (error.code === 1) return true;
    throw error;
  }
}

const hotkeyEvents = (app) => app.events().filter((entry) => entry.event.startsWith('hotkey-'));

async function text(app, css) {
  const [element] = await app.driver.findElements(By.css(css));
  return element ? element.getAttribute('textContent') : null;
}

async function openSettings(app) {
  const buttons = await app.driver.findElements(By.css('nav button'));
  await buttons[4].click();
  await waitFor(async () => (await app.driver.findElements(By.css(EDITOR))).length > 0, { what: 'the hotkey editor' });
}

/** "Change", with the main window given the focus first as the user's click would; waits until the keyboard is held. */
async function startRecording(app) {
  const [main] = await x11.findWindows('^Tamberlo$', { pid: app.pid });
  assert.ok(main, 'the main window is shown');
  await xdotool('windowactivate', '--sync', main);
  assert.equal(await keyboardTaken(), false, 'the keyboard is free before the recording');
  await (await app.driver.findElement(buttonInEditor('Change'))).click();
  await waitFor(() => keyboardTaken(), { what: 'the app to hold the keyboard' });
}

const statusIs = (app, expected) =>
  waitFor(async () => (await text(app, inEditor('[data-testid="hotkey-status"]'))) === expected, {
    what: `the status "${expected}"`,
  });

describe('the hotkey editor on real X11, signed in', { timeout: 600_000 }, () => {
  let rig;
  let holder;
  // One for every dictation of these tests: it keeps the page's hotkey cooldown since the last one's stop.
  let dictate;
  before(async () => {
    // The dictation's text goes to another application, never into the editor of a later test.
    rig = await startDictationRig({ name: 'hotkey-editor', toneSeconds: 4, target: 'hotkey-editor-target' });
    dictate = hotkeyDictation({ tone: rig.tone, app: rig.app });
    await openSettings(rig.app);
  });
  after(async () => {
    await holder?.stop();
    await rig?.stop();
  });

  test('a combination another program holds reaches the recording and is told to be in use', async () => {
    const { app } = rig;
    holder = await holdElsewhere('ctrl+shift+y');
    try {
      await startRecording(app);
      await xdotool('keydown', 'ctrl', 'shift', 'y');
      await waitFor(async () => (await text(app, inEditor('[data-testid="hotkey-pending"]'))) === 'Ctrl + Shift + Y', {
        what: 'the pending "Ctrl + Shift + Y"',
      });
      await xdotool('keyup', 'y', 'shift', 'ctrl');
      await statusIs(app, 'Hotkey already in use');
      await waitFor(async () => !(await keyboardTaken()), { what: 'the keyboard given back' });
      assert.equal(await text(app, inEditor('[data-testid="hotkey-current"]')), 'Ctrl+Shift+Space');
      // The holder keeps its combination: the app hears nothing of it.
      await xdotool('key', 'ctrl+shift+y');
      await sleep(QUIET_MS);
      assert.deepEqual(hotkeyEvents(app), []);
    } finally {
      await holder.stop();
      holder = undefined;
    }
  });

  test('the current hotkey pressed while recording starts no dictation, and dictates again afterwards', async () => {
    const { app, control } = rig;
    const uploadsBefore = (await control.uploads()).length;
    await startRecording(app);
    await xdotool('key', 'ctrl+shift+space');
    // Recorded as the combination it is: the same hotkey, applied again.
    await statusIs(app, 'Hotkey available!');
    assert.equal(await text(app, inEditor('[data-testid="hotkey-current"]')), 'Ctrl+Shift+Space');
    await sleep(QUIET_MS);
    assert.deepEqual(hotkeyEvents(app), [], 'no hotkey event while recording');
    assert.deepEqual(await x11.findWindows(PILL), [], 'no pill');
    assert.equal((await control.uploads()).length, uploadsBefore, 'no upload');
    await waitFor(async () => !(await keyboardTaken()), { what: 'the keyboard given back' });

    await xdotool('windowactivate', '--sync', rig.target.window);
    const previous = rig.target.text();
    await withUpload(control.uploads, () => dictate());
    assert.deepEqual(
      hotkeyEvents(app).map((entry) => entry.event),
      ['hotkey-start-recording', 'hotkey-stop-recording'],
    );
    // Typed where the focus was: its Control+V cannot reach the next test's recording.
    await waitFor(() => rig.target.text().length > previous.length, { timeoutMs: 15000, what: 'the text typed into the target' });
  });

  test("a dictation's text that comes while recording is typed once after the recording ends, and is never recorded", async () => {
    const { app, control, target } = rig;
    await xdotool('windowactivate', '--sync', target.window);
    const previous = target.text();
    const earlierResult = await text(app, '[data-testid="result-source"]');
    await control.fault({ route: 'POST /api/transcribe', hold: true });
    try {
      // Longer than the earlier test's dictation, so that its transcript (the recording's length) differs.
      await withUpload(control.uploads, () => dictate({ holdMs: 3000 }));
      await startRecording(app);
    } finally {
      await control.clearFaults();
    }
    // The result is in while the editor records: its text is due now.
    const result = await waitFor(
      async () => {
        const shown = await text(app, '[data-testid="result-source"]');
        return shown !== null && shown !== earlierResult ? shown : null;
      },
      { timeoutMs: 15000, what: 'the result on the card' },
    );
    assert.match(result, /\d+\.\d\d s, 440 Hz$/);
    assert.equal(await text(app, inEditor('[data-testid="hotkey-pending"]')), '...', 'nothing recorded');
    assert.ok(await keyboardTaken(), 'still recording');
    assert.equal(target.text(), previous, 'nothing typed yet');

    // The user goes back to the other application: the recording ends, and the text is typed there.
    await xdotool('windowactivate', '--sync', target.window);
    await waitFor(async () => (await app.driver.findElements(By.css(inEditor('[data-testid="hotkey-pending"]')))).length === 0, {
      what: 'the recording to end',
    });
    await waitFor(() => target.text() === previous + result, { timeoutMs: 15000, what: 'the text typed into the target' });
    await waitFor(async () => (await text(app, '[data-testid="copied"]')) !== null, { what: 'the card to say it was typed' });
    assert.deepEqual(
      target
        .texts()
        .map((line) => line.text)
        .filter((shown) => shown.includes(result)),
      [previous + result],
      'typed once',
    );
    assert.equal(await text(app, inEditor('[data-testid="hotkey-status"]')), null, 'nothing was tested');
    assert.equal(await text(app, inEditor('[data-testid="hotkey-current"]')), 'Ctrl+Shift+Space');
    // The space bar as recorded by the earlier test (" ") or as the default ("space").
    const { value: hotkey } = await app.invoke('get_hotkey', {});
    assert.deepEqual(hotkey.modifiers, ['ctrl', 'shift']);
    assert.match(hotkey.key, /^( |space)$/i);
  });

  test('Escape ends a recording: nothing is tested, the hotkey stays, the keyboard is given back', async () => {
    const { app } = rig;
    const eventsBefore = hotkeyEvents(app).length;
    await startRecording(app);
    await xdotool('keydown', 'ctrl', 'k');
    await waitFor(async () => (await text(app, inEditor('[data-testid="hotkey-pending"]'))) === 'Ctrl + K', {
      what: 'the pending "Ctrl + K"',
    });
    await xdotool('key', 'Escape');
    await waitFor(async () => (await app.driver.findElements(By.css(inEditor('[data-testid="hotkey-pending"]')))).length === 0, {
      what: 'the recording to end',
    });
    await xdotool('keyup', 'k', 'ctrl');
    await waitFor(async () => !(await keyboardTaken()), { what: 'the keyboard given back' });
    await sleep(QUIET_MS);
    assert.equal(await text(app, inEditor('[data-testid="hotkey-status"]')), null, 'nothing was tested');
    assert.equal(await text(app, inEditor('[data-testid="hotkey-current"]')), 'Ctrl+Shift+Space');
    assert.equal(hotkeyEvents(app).length, eventsBefore);
    // Still the hotkey.
    await xdotool('key', 'ctrl+shift+space');
    await waitFor(() => hotkeyEvents(app).length === eventsBefore + 1, { what: 'the hotkey to start a recording' });
    await x11.waitForWindow(PILL, { timeoutMs: 5000 });
    await sleep(1000);
    await xdotool('key', 'ctrl+shift+space');
    await waitFor(async () => (await x11.findWindows(PILL)).length === 0, { what: 'the pill to hide' });
  });
});

describe('the hotkey editor when both the stored and the default combination are taken at start', { timeout: 600_000 }, () => {
  test('it says that no hotkey is active; a preset still gives the app its hotkey', async () => {
    const holders = [await holdElsewhere('ctrl+alt+k'), await holdElsewhere('ctrl+shift+space')];
    const standin = await startStandin();
    let app;
    const home = fs.mkdtempSync(path.join(process.env.TMPDIR ?? '/tmp', 'tamberlo-editor-none-'));
    try {
      fs.mkdirSync(path.join(home, 'com.tamberlo.app'), { mode: 0o700 });
      fs.writeFileSync(
        path.join(home, 'com.tamberlo.app', 'settings.json'),
        JSON.stringify({ hotkey: { modifiers: ['ctrl', 'alt'], key: 'k' } }),
      );
      app = await startApp({ env: { XDG_DATA_HOME: home } });
      await app.switchToLabel('main');
      await app.waitForLoad();
      assert.deepEqual(await app.invoke('get_hotkey', {}), { ok: true, value: null });
      await signIn(app, `http://localhost:${standin.port}`);
      await openSettings(app);
      await waitFor(async () => (await text(app, inEditor('[data-testid="hotkey-current"]'))) === 'No hotkey is active', {
        what: '"No hotkey is active"',
      });
      assert.deepEqual(await app.driver.findElements(By.css(inEditor('button[aria-pressed="true"]'))), []);

      await (await app.driver.findElement(buttonInEditor('Ctrl+Shift+R'))).click();
      await statusIs(app, 'Hotkey set!');
      assert.equal(await text(app, inEditor('[data-testid="hotkey-current"]')), 'Ctrl+Shift+R');
      await xdotool('key', 'ctrl+shift+r');
      await waitFor(() => hotkeyEvents(app).length === 1, { what: 'Ctrl+Shift+R to start a recording' });
    } finally {
      for (const holder of holders) await holder.stop();
      await app?.stop();
      await standin.stop();
      fs.rmSync(home, { recursive: true, force: true });
    }
  });
});
