// One dictation as the user makes it, in the real app under the test session: signed in, another
// application has the focus, Ctrl+Shift+Space starts a recording (the pill appears), a second press
// stops it, the main page uploads the native recording to the stand-in, and the text it answers is
// typed into that application. The microphone is PulseAudio's null source, fed a 440 Hz tone.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { sleep, waitFor } from './lib/harness.mjs';
import { hotkeyDictation, signIn as signInApp, startDictationRig, withUpload } from './lib/session.mjs';
import { REPEAT_WINDOW_MS } from './lib/text-target.mjs';

const run = promisify(execFile);
const RECORD_MS = 2000;

describe('a dictation from the hotkey to the focused application', { timeout: 240_000 }, () => {
  let rig;
  let control;
  let app;
  let target;
  let tone;
  let lastTyping = 0;
  let hotkeyDictate;

  before(async () => {
    rig = await startDictationRig({ name: 'dictation', toneSeconds: 6, target: 'dictation-target' });
    ({ control, app, target, tone } = rig);
    hotkeyDictate = hotkeyDictation({ tone, app });
  });

  after(() => rig?.stop());

  // A signed-in session as the page stores it, against the stand-in, with the given preferences.
  const signIn = (preferences = {}) => signInApp(app, rig.backend, preferences);

  // The entry keeps what was typed before: each dictation adds its text at the cursor.
  async function nextTyped(previous, what) {
    await waitFor(() => target.text().length > previous.length, { timeoutMs: 10000, what });
    lastTyping = Date.now();
    assert.ok(target.text().startsWith(previous), `the entry lost its earlier text: "${target.text()}"`);
    return target.text().slice(previous.length);
  }

  const pageText = (selector) =>
    app.driver.executeScript(`const e = document.querySelector(arguments[0]); return e ? e.textContent : null;`, selector);

  /** Presses the hotkey, lets the tone play into the microphone, presses it again; answers the upload. */
  async function dictate() {
    // Text insertion refuses a second insertion within its repeat window: time itself, counted from the last
    // text typed.
    const wait = lastTyping + REPEAT_WINDOW_MS + 200 - Date.now();
    if (wait > 0) await sleep(wait);
    return withUpload(control.uploads, () => hotkeyDictate({ holdMs: RECORD_MS }));
  }

  test('the tone is recorded, uploaded and its transcript typed into the other application', async () => {
    const previous = target.text();
    const upload = await dictate();
    const query = new URLSearchParams(upload.query);
    assert.deepEqual([...query.keys()], ['source_lang']);
    assert.equal(query.get('source_lang'), 'fr');
    assert.match(upload.headers.authorization, /^Bearer \S+$/);
    assert.deepEqual(
      upload.parts.map((part) => [part.name, part.filename ?? null]),
      [['audio', 'recording.wav']],
    );

    const typed = await nextTyped(previous, 'the text in the target');
    const match = /^(\d+\.\d\d) s, 440 Hz$/.exec(typed);
    assert.ok(match, `typed "${typed}"`);
    assert.ok(Math.abs(Number(match[1]) - RECORD_MS / 1000) <= 0.5, `a recording of ${match[1]} s`);
    await waitFor(async () => (await pageText('[data-testid="copied"]')) !== null, { what: 'the COPIED badge' });
    assert.match(await pageText('[data-testid="copied"]'), /COPIED/i);
    assert.ok((await pageText('[data-testid="result-source"]')).includes(typed), 'the result card shows the transcript');
  });

  test('in translation mode with reformulation the upload carries the target language and the three parts', async () => {
    await signIn({
      tamberlo_settings: JSON.stringify({ sourceLang: 'fr', targetLang: 'en', mode: 'translation' }),
      tamberlo_auto_reformulate: 'true',
    });
    await run('xdotool', ['windowactivate', '--sync', target.window]);
    const previous = target.text();
    const upload = await dictate();
    const query = new URLSearchParams(upload.query);
    assert.equal(query.get('source_lang'), 'fr');
    assert.equal(query.get('target_lang'), 'en');
    assert.deepEqual(
      upload.parts.map((part) => part.name),
      ['audio', 'auto_reformulate', 'tone', 'format'],
    );
    assert.match(await nextTyped(previous, 'the translation in the target'), /^\[en\] \d+\.\d\d s, 440 Hz$/);
  });

  test('an upload error shows its text, and the next dictation works', async () => {
    await control.fault({
      route: 'POST /api/transcribe',
      status: 500,
      body: JSON.stringify({ error: 'transcriber overloaded' }),
      contentType: 'application/json',
    });
    const previous = target.text();
    await dictate();
    await waitFor(async () => (await pageText('[role="alert"]')) === 'transcriber overloaded', {
      what: 'the error line',
    });
    // Nothing may be typed: a negative check, so a wait of time after the error shown.
    await sleep(500);
    assert.equal(target.text(), previous, 'something was typed for a failed upload');

    await control.clearFaults();
    await dictate();
    assert.match(await nextTyped(previous, 'the next dictation'), /^\[en\] \d+\.\d\d s, 440 Hz$/);
    assert.equal(await pageText('[role="alert"]'), null);
  });
});
