// One dictation as the user makes it, in the real app under the test session: signed in, another
// application has the focus, Ctrl+Shift+Space starts a recording (the pill appears), a second press
// stops it, the main page uploads the native recording to the stand-in, and the text it answers is
// typed into that application. The microphone is PulseAudio's null source, fed a 440 Hz tone.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { SESSION_SINK, pactl } from './lib/audio.mjs';
import { sleep, spawnProcess, waitFor } from './lib/harness.mjs';
import { assertRecordingLength, hotkeyDictation, signIn as signInApp, startDictationRig, withUpload } from './lib/session.mjs';
import { REPEAT_WINDOW_MS } from './lib/text-target.mjs';

const run = promisify(execFile);
const RECORD_MS = 2000;

describe('a dictation from the hotkey to the focused application', { timeout: 600_000 }, () => {
  let rig;
  let control;
  let app;
  let target;
  let tone;
  let lastTyping = 0;
  let hotkeyDictate;
  // From the first press of the last dictation to its pill hidden: the longest recording it can have made.
  let lastWindowMs = 0;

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
    return withUpload(control.uploads, async () => {
      ({ windowMs: lastWindowMs } = await hotkeyDictate({ holdMs: RECORD_MS }));
    });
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
    assertRecordingLength(typed, { holdMs: RECORD_MS, windowMs: lastWindowMs });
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

  test('three dictations started 1.5 s apart are all typed into the other application, in order', async () => {
    await signIn({
      tamberlo_settings: JSON.stringify({ sourceLang: 'fr', targetLang: 'en', mode: 'transcription' }),
      tamberlo_auto_reformulate: 'false',
    });
    await run('xdotool', ['windowactivate', '--sync', target.window]);
    // One tone per dictation, 440, 660 and 880 Hz, each playing only while its own dictation records: the
    // transcript's frequency then names the dictation whatever the machine's pace.
    const HERTZ = [440, 660, 880];
    const tones = [];
    for (const hz of HERTZ) {
      const file = path.join(rig.dir, `tone-${hz}.wav`);
      await run('sox', ['-n', '-r', '48000', '-c', '2', file, 'synth', '10', 'sine', String(hz)]);
      tones.push(file);
    }
    const STARTS_MS = [0, 1500, 3000];
    const RECORD_MS = 600;
    // The record button: pressed inside the web view, so the other application keeps the keyboard focus.
    const record = () => app.driver.findElement(By.css('[data-testid="record-button"]'));
    const sinkInputs = async () => (await pactl('list', 'short', 'sink-inputs')).split('\n').filter(Boolean).length;
    const wait = lastTyping + REPEAT_WINDOW_MS + 200 - Date.now();
    if (wait > 0) await sleep(wait);
    const previous = target.text();
    const uploadsBefore = (await control.uploads()).length;
    const started = [];
    const firstAt = Date.now();
    for (const [index, at] of STARTS_MS.entries()) {
      // Time itself: the dictations' spacing is what this test is about.
      const until = firstAt + at - Date.now();
      if (until > 0) await sleep(until);
      const playing = await sinkInputs();
      const player = spawnProcess('paplay', [`--device=${SESSION_SINK}`, tones[index]]);
      try {
        await waitFor(async () => (await sinkInputs()) > playing, { what: `the ${HERTZ[index]} Hz tone playing` });
        // The button waits while the last result is still on its way (a slow machine): then it starts later.
        await waitFor(async () => (await record()).isEnabled(), { what: 'the record button free' });
        started.push(Date.now() - firstAt);
        await record().then((button) => button.click());
        await waitFor(async () => /stop/i.test(await (await record()).getText()), { what: 'recording' });
        await sleep(RECORD_MS);
        await record().then((button) => button.click());
        await waitFor(async () => !/stop/i.test(await (await record()).getText()), { what: 'the recording stopped' });
      } finally {
        await player.stop();
      }
    }
    await waitFor(async () => (await control.uploads()).length === uploadsBefore + 3, {
      timeoutMs: 15000,
      what: 'three uploads',
    });
    const typed = await waitFor(
      () => {
        const added = target.text().slice(previous.length);
        const texts = [...added.matchAll(/\d+\.\d\d s, (\d+) Hz/g)];
        return texts.length >= 3 ? texts : null;
      },
      { timeoutMs: 20000, what: 'three texts typed' },
    );
    lastTyping = Date.now();
    assert.ok(target.text().startsWith(previous), 'the entry kept its earlier text');
    const heard = typed.map((match) => Number(match[1]));
    assert.equal(heard.length, 3, `typed: "${target.text().slice(previous.length)}" (started at ${started.join(', ')} ms)`);
    for (const [index, hz] of HERTZ.entries()) {
      assert.ok(
        Math.abs(heard[index] - hz) <= 20,
        `text ${index + 1} heard ${heard[index]} Hz, not ${hz} (started at ${started.join(', ')} ms)`,
      );
    }
  });

  test('a page that fails to draw leaves the recorder working: a hotkey dictation is typed afterwards', async () => {
    await run('xdotool', ['windowactivate', '--sync', target.window]);
    // Forced from the test alone: every date formatter of the page throws, and History draws dates.
    await app.driver.executeScript(`
      const broken = () => { throw new Error('forced render error'); };
      window.__dateFormatters = {
        toLocaleString: Date.prototype.toLocaleString,
        toLocaleDateString: Date.prototype.toLocaleDateString,
        toLocaleTimeString: Date.prototype.toLocaleTimeString,
        DateTimeFormat: Intl.DateTimeFormat,
      };
      Date.prototype.toLocaleString = broken;
      Date.prototype.toLocaleDateString = broken;
      Date.prototype.toLocaleTimeString = broken;
      Intl.DateTimeFormat = function () { broken(); };`);
    try {
      await app.driver.findElement(By.css('button[aria-label="History"]')).click();
      await waitFor(
        () =>
          app.driver.executeScript(
            `return [...document.querySelectorAll('[role="alert"]')].some((e) => e.textContent.includes('This page could not be shown.'));`,
          ),
        { timeoutMs: 15000, what: "History's own failure" },
      );
      // The rail, and the recorder behind the failed page, still answer.
      const previous = target.text();
      await dictate();
      const typed = await nextTyped(previous, 'the dictation after the render error');
      assert.match(typed, /^\d+\.\d\d s, 440 Hz$/);
      await app.driver.findElement(By.css('button[aria-label="Recorder"]')).click();
      await waitFor(async () => (await pageText('[data-testid="result-source"]')) === typed, {
        what: 'the result on the recorder',
      });
    } finally {
      await app.driver.executeScript(`
        const saved = window.__dateFormatters;
        Date.prototype.toLocaleString = saved.toLocaleString;
        Date.prototype.toLocaleDateString = saved.toLocaleDateString;
        Date.prototype.toLocaleTimeString = saved.toLocaleTimeString;
        Intl.DateTimeFormat = saved.DateTimeFormat;`);
    }
  });
});
