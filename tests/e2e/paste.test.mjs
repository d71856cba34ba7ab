// Text insertion by the real app under Xvfb + openbox: "type_text" puts the text on the CLIPBOARD
// selection and sends Control+V through XTest, which a GTK entry of another process (the text
// target) turns into a paste. Also the repeat guard's answer, an empty text, the keyboard left
// without a held key, the focus left where it was, and the key chosen for "v" in other layouts.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';
import { typeTextFromPage } from '../../bench/typing.mjs';
import { REPEAT_WINDOW_MS, startTextTarget } from './lib/text-target.mjs';
import { parseLogRecords, sleep, spawnProcess, startApp, waitFor } from './lib/harness.mjs';

const execFileAsync = promisify(execFile);
const run = async (command, args) => (await execFileAsync(command, args, { encoding: 'utf8' })).stdout;

const DICTATED = 'héllo ✓ 中文\tx';
const PASTE_TARGET = 'tamberlo_lib::commands::paste';
// How long a test waits before it says "nothing happened".
const QUIET_MS = 700;

const clipboard = () => run('xclip', ['-o', '-selection', 'clipboard']);
const activeWindow = async () => Number((await run('xdotool', ['getactivewindow'])).trim());

/** The keycode the core keymap gives a keysym, from xmodmap's table. */
async function keycodeOf(keysym) {
  const table = await run('xmodmap', ['-pke']);
  const line = table.split('\n').find((row) => row.split('=')[1]?.trim().split(/\s+/)[0] === keysym);
  return line ? Number(/keycode\s+(\d+)/.exec(line)[1]) : undefined;
}

describe('type_text in the real app', () => {
  let app;
  let target;
  let lastAcceptedAtMs = 0;
  let originalLayout;

  /** Calls "type_text" once the repeat window of the last accepted call has passed. */
  async function typeAccepted(text) {
    // Time itself: the repeat window, counted from the answer to the accepted call.
    const wait = lastAcceptedAtMs + REPEAT_WINDOW_MS + 50 - Date.now();
    if (wait > 0) await sleep(wait);
    const outcome = await typeTextFromPage(app, text);
    assert.deepEqual({ ok: outcome.ok, value: outcome.value, error: outcome.error }, { ok: true, value: true, error: undefined });
    lastAcceptedAtMs = outcome.answeredAtMs;
    return outcome;
  }

  const records = () => parseLogRecords(app.stderr()).filter((record) => record.target === PASTE_TARGET);

  before(async () => {
    const query = await run('setxkbmap', ['-query']);
    originalLayout = Object.fromEntries(
      query
        .split('\n')
        .filter(Boolean)
        .map((line) => line.split(/:\s+/))
        .map(([key, value]) => [key, value.trim()]),
    );
    app = await startApp({ env: { TAMBERLO_LOG: `${PASTE_TARGET}=info`, TAMBERLO_LOG_STYLE: 'never' } });
    // Switching the driver between windows may raise them: done before the target takes the focus.
    await app.switchToLabel('main');
    await app.waitForLoad();
    target = await startTextTarget('paste-target');
    await waitFor(async () => (await activeWindow()) === target.window, { what: 'the text target to be the active window' });
  });

  after(async () => {
    if (originalLayout) {
      const args = ['-rules', originalLayout.rules, '-model', originalLayout.model, '-layout', originalLayout.layout];
      args.push('-variant', originalLayout.variant ?? '');
      await run('setxkbmap', args).catch(() => {});
    }
    await target?.stop();
    await app?.stop();
  });

  test('the text lands in the focused entry of another process and on the CLIPBOARD selection', async () => {
    await typeAccepted(DICTATED);
    await waitFor(() => target.text() === DICTATED, { timeoutMs: 5000, what: `the entry to read ${JSON.stringify(DICTATED)}` });
    assert.equal(await clipboard(), DICTATED);
    assert.equal(await activeWindow(), target.window, 'the app took the focus');
    assert.deepEqual(target.focusChanges(), [], 'the text target lost the focus on the way');
    const pasted = records().filter((record) => record.level === 'INFO' && /pasted/i.test(record.message));
    assert.equal(pasted.length, 1, app.stderr());
  });

  test('a request within 3000 ms of the accepted one answers false and touches nothing', async () => {
    const before = target.texts().length;
    const outcome = await typeTextFromPage(app, 'a different text');
    assert.deepEqual({ ok: outcome.ok, value: outcome.value }, { ok: true, value: false });
    await waitFor(
      () =>
        records().some((record) => record.level === 'INFO' && record.message === 'Paste debounced - ignoring duplicate request'),
      { what: `the debounce record: ${app.stderr()}` },
    );
    // The entry must not change: a negative check, so a wait of time after the refusal was recorded.
    await sleep(QUIET_MS);
    assert.equal(target.texts().length, before, 'the entry changed');
    assert.equal(await clipboard(), DICTATED);
  });

  test('no key stays held: ordinary typing afterwards reaches the entry as letters', async () => {
    const before = target.text();
    // With Control still down these would be Control+z (undo) and Control+q, not letters.
    await run('xdotool', ['type', '--delay', '20', 'zq']);
    await waitFor(() => target.text() === `${before}zq`, { timeoutMs: 5000, what: 'the typed letters' });
  });

  test('an empty text empties the clipboard and is still pasted (over a selection)', async () => {
    // xclip stays in the background as the clipboard's owner until the app takes the selection.
    await execFileAsync('sh', ['-c', 'printf previous | xclip -selection clipboard -i >/dev/null 2>&1']);
    await waitFor(async () => (await clipboard()) === 'previous', { what: 'xclip to own the clipboard' });
    // Select the entry's whole text; pasting the empty text then replaces the selection with nothing.
    await run('xdotool', ['key', 'ctrl+a']);
    // The entry tells nothing of its selection: a short wait of time for it to handle the key.
    await sleep(100);
    await typeAccepted('');
    await waitFor(() => target.text() === '', { timeoutMs: 5000, what: 'the selection to be replaced by the empty text' });
    assert.equal(await clipboard(), '');
  });

  test('a layout that moves "v" elsewhere is followed (Dvorak)', async () => {
    const qwertyV = await keycodeOf('v');
    await run('setxkbmap', ['-layout', 'us', '-variant', 'dvorak']);
    try {
      assert.notEqual(await keycodeOf('v'), qwertyV, 'Dvorak moves v off the QWERTY key');
      const text = ' dvorak';
      await typeAccepted(text);
      await waitFor(() => target.text().endsWith(text), { timeoutMs: 5000, what: 'the paste under Dvorak' });
    } finally {
      await run('setxkbmap', ['-layout', 'us', '-variant', '']);
    }
  });

  test('a layout without "v" gets Control plus the key where a Latin layout has it', async () => {
    const latinV = await keycodeOf('v');
    const control = await keycodeOf('Control_L');
    assert.ok(latinV && control);
    // xev prints every key event its window receives; it takes the focus when it maps.
    const xev = spawnProcess('xev', ['-event', 'keyboard', '-name', 'paste-key-probe']);
    try {
      await waitFor(async () => (await activeWindow()) !== target.window, { what: 'the xev window to take the focus' });
      // With the keyboard events selected, xev reports the keymap when the focus reaches it.
      await waitFor(() => xev.stdout().includes('KeymapNotify event'), { what: 'xev to have the focus' });
      await run('setxkbmap', ['-layout', 'ru']);
      assert.equal(await keycodeOf('v'), undefined, 'the Russian layout has no v');
      await typeAccepted('русский');
      const events = () =>
        [...xev.stdout().matchAll(/(KeyPress|KeyRelease) event[^\n]*\n[^\n]*\n\s*state (0x[0-9a-f]+), keycode (\d+)/g)].map(
          (match) => `${match[1]} ${Number(match[3])}${Number(match[2]) & 4 ? ' +ctrl' : ''}`,
        );
      const expected = [
        `KeyPress ${control}`,
        `KeyPress ${latinV} +ctrl`,
        `KeyRelease ${latinV} +ctrl`,
        `KeyRelease ${control} +ctrl`,
      ];
      await waitFor(() => events().length >= 4, { timeoutMs: 5000, what: 'four key events at xev' });
      // No fifth event: a negative check, so a wait of time after the four.
      await sleep(QUIET_MS);
      assert.deepEqual(events(), expected, xev.stdout());
    } finally {
      await run('setxkbmap', ['-layout', 'us']).catch(() => {});
      await xev.stop();
    }
  });
});
