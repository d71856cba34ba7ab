// The Learn and History pages in the real app under the test session: two dictations in translation mode
// become two learn items that the Learn page lists; Listen on a learn item plays through PulseAudio (the
// null sink's monitor hears the tone the speech route answers); on History page 2 the session selected on
// page 1 is spoken in the fall-back languages fr and en; each page's list, failing through the shell's fetch
// (a hang past the time limit, a dropped connection, a 500 with an HTML page, a 200 that is not a list), says
// so in plain words and lists again on Retry.
//
// The stand-in runs in this process, so that the generation route can be added while it has none of its own.
// Screenshots of the pages go to $LEARN_HISTORY_SHOTS when it is set.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { By } from 'selenium-webdriver';
import { parseFault } from '../../standin/lib/faults.mjs';
import { createStandin } from '../../standin/server.mjs';
import { speechTone } from '../../standin/routes/text.mjs';
import { addGenerateRoute } from '../pages/app/learn-history-env.mjs';
import { SESSION_SINK, dominantFrequency, keepMonitorLive, makeTone } from './lib/audio.mjs';
import { sleep, startApp, waitFor } from './lib/harness.mjs';
import { recordSink } from './lib/result-card.mjs';
import { hotkeyDictation, signIn as signInApp, withUpload } from './lib/session.mjs';

const run = promisify(execFile);
const SHOTS = process.env.LEARN_HISTORY_SHOTS;
// The recorder's result card, mounted underneath, has listen buttons of the same name.
const LEARN_TRANSLATION = '[data-testid="learn-detail"] [data-testid="listen-translation"]';

describe('Learn and History in the real app', { timeout: 600_000 }, () => {
  let standin;
  let backend;
  let app;
  let monitor;
  let dir;
  let tone;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlo-learn-history-'));
    tone = path.join(dir, 'tone.wav');
    await makeTone(tone, 5);
    standin = createStandin();
    addGenerateRoute(standin);
    const { port } = await standin.listen(0);
    backend = `http://localhost:${port}`;
    monitor = await keepMonitorLive(dir, SESSION_SINK);
    // The web view takes its locale from LANG through the C library, which needs the locale compiled: it is
    // made here into a private folder. Dates are checked in that locale and zone.
    const locales = path.join(dir, 'locales');
    fs.mkdirSync(locales);
    await run('localedef', ['-i', 'fr_FR', '-f', 'UTF-8', path.join(locales, 'fr_FR.UTF-8')]);
    app = await startApp({ env: { LOCPATH: locales, LANG: 'fr_FR.UTF-8', LC_ALL: undefined, TZ: 'America/New_York' } });
    await app.switchToLabel('main');
    await app.waitForLoad();
    await signIn({ tamberlo_settings: JSON.stringify({ sourceLang: 'fr', targetLang: 'en', mode: 'translation' }) });
  });

  after(async () => {
    await app?.stop();
    await monitor?.stop();
    await standin?.close();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  const log = (key) => standin.requests.filter((r) => `${r.method} ${r.path}` === key);
  const script = (source, ...args) => app.driver.executeScript(source, ...args);
  const count = (selector) => script('return document.querySelectorAll(arguments[0]).length;', selector);
  const texts = (selector) => script('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', selector);
  const click = async (selector, index = 0) => (await app.driver.findElements(By.css(selector)))[index].click();
  const shot = async (name) => {
    if (SHOTS) fs.writeFileSync(path.join(SHOTS, `${name}.png`), await app.driver.takeScreenshot(), 'base64');
  };
  const railButton = (label) =>
    app.driver.findElement(By.css(`nav button[aria-label="${label}"], button[aria-label="${label}"]`));

  // The dictations must run in translation mode: the sign-in waits until the page has pushed it to the
  // native side.
  const signIn = (preferences) =>
    signInApp(app, backend, preferences, { ready: '[data-testid="user-email"]', afterDefaults: true, mode: 'translation' });

  /** One recording from the hotkey, with the tone in the microphone; resolves once its upload was answered. */
  // One driver for every dictation: it keeps the page's hotkey cooldown since the last stop.
  let driver;
  const dictate = () => {
    driver ??= hotkeyDictation({ tone, app });
    return withUpload(
      async () => log('POST /api/transcribe'),
      () => driver(),
      { answered: true },
    );
  };

  /** Records the sink's monitor while `action` runs; the samples at 16 kHz mono. */
  async function hear(action) {
    const recording = await recordSink(dir);
    try {
      await action();
    } finally {
      await recording.stop();
    }
    return recording.samples();
  }

  test('two dictations are listed on the Learn page, and Listen plays through PulseAudio', async () => {
    await dictate();
    await sleep(1200); // text insertion's repeat window between two insertions
    await dictate();
    const held = [...standin.library.learnItems.values()];
    assert.equal(held.length, 2);

    await railButton('Learn').click();
    await waitFor(async () => (await count('[data-testid="learn-entry"]')) === 2, { what: 'two learn entries' });
    await shot('learn-list');
    const listed = await texts('[data-testid="entry-text"]');
    // Newest first, as the stand-in answers them.
    assert.deepEqual(listed, held.map((item) => item.source_text).reverse());
    assert.deepEqual(await texts('[data-testid="entry-langs"]'), ['🇫🇷 → 🇬🇧', '🇫🇷 → 🇬🇧']);
    assert.deepEqual(await texts('[data-testid="entry-time"]'), ['Less than 1h ago', 'Less than 1h ago']);
    assert.equal(log('GET /api/learn')[0].query, '?page=1&limit=15');

    // Opening an item without insights asks for them once.
    await click('[data-testid="learn-entry"]');
    await waitFor(() => count('[data-testid="grammar-card"]'), { what: 'the generated cards' });
    await shot('learn-detail');
    const [generate] = standin.requests.filter((r) => r.method === 'POST' && r.path.endsWith('/generate'));
    assert.equal(generate.path, `/api/learn/${held[1].id}/generate`);
    // A POST without a body, through the shell's fetch: no content type (libcurl's form type stays home).
    assert.equal(generate.bodyLength, 0);
    assert.equal(generate.headers['content-type'], undefined);

    const ttsBefore = log('POST /api/tts').length;
    const heard = await hear(async () => {
      await click(LEARN_TRANSLATION);
      await waitFor(
        async () => (await script('return document.querySelector(arguments[0]).dataset.playing;', LEARN_TRANSLATION)) === 'true',
        {
          what: 'the Stop look',
        },
      );
      await waitFor(
        async () => (await script('return document.querySelector(arguments[0]).dataset.playing;', LEARN_TRANSLATION)) === 'false',
        {
          timeoutMs: 10000,
          what: 'the end of playback',
        },
      );
    });
    assert.deepEqual(JSON.parse(log('POST /api/tts')[ttsBefore].body), { text: held[1].translated_text, language: 'en' });
    // The stand-in's speech is a tone whose pitch it derives from the text and language.
    const expected = speechTone(held[1].translated_text, 'en').hz;
    const hz = dominantFrequency(heard);
    assert.ok(Math.abs(hz - expected) < 5, `the monitor heard ${hz} Hz, the speech is ${expected} Hz`);
  });

  test('History page 2: the session selected on page 1 speaks in fr and en', async () => {
    standin.library.clear();
    const minutesAgo = (minutes) => new Date(Date.now() - minutes * 60_000).toISOString();
    standin.library.seed({
      sessions: Array.from({ length: 12 }, (_, i) => ({
        id: `s${i}`,
        mode: 'translation',
        source_lang: 'de',
        target_lang: 'it',
        created_at: minutesAgo(i + 1),
      })),
      transcriptions: [
        {
          id: 't0',
          session_id: 's0',
          source_text: 'Guten Morgen.',
          translated_text: 'Buongiorno.',
          created_at: '2026-03-04T02:05:00Z',
        },
      ],
    });
    await railButton('Recorder').click();
    await railButton('History').click();
    await waitFor(async () => (await texts('[data-testid="source-text"]')).join() === 'Guten Morgen.', {
      what: "the first session's text",
    });
    await shot('history');
    assert.equal(
      await script('return document.querySelector(\'[aria-pressed="true"][data-testid="session-entry"]\').dataset.sessionId;'),
      's0',
    );
    // 02:05 UTC on the 4th is the evening of the 3rd in New York, written in the interface's English although
    // the process runs in French.
    assert.deepEqual(await texts('[data-testid="timeline-date"]'), ['Mar 3, 09:05 PM']);

    await click('[data-testid="history-next"]');
    await waitFor(async () => (await texts('[data-testid="history-page-box"]')).join() === 'Page 2/2', { what: 'page 2' });
    await waitFor(async () => (await count('[data-testid="session-entry"]')) === 2, { what: "page 2's sessions" });
    assert.deepEqual(await texts('[data-testid="source-text"]'), ['Guten Morgen.']);
    const ttsBefore = log('POST /api/tts').length;
    await click('[data-testid="history-detail"] [data-testid="listen-source"]');
    await waitFor(() => log('POST /api/tts').length === ttsBefore + 1, { what: 'the source speech request' });
    await click('[data-testid="history-detail"] [data-testid="listen-translation"]');
    await waitFor(() => log('POST /api/tts').length === ttsBefore + 2, { what: 'the translation speech request' });
    assert.deepEqual(
      log('POST /api/tts')
        .slice(ttsBefore)
        .map((r) => JSON.parse(r.body)),
      [
        { text: 'Guten Morgen.', language: 'fr' },
        { text: 'Buongiorno.', language: 'en' },
      ],
    );
    assert.deepEqual(
      log('GET /api/history').map((r) => r.query),
      ['?page=1&limit=10', '?page=2&limit=10'],
    );
  });

  // Through the shell's fetch (libcurl), each kind of failure reads as one plain text: never libcurl's own.
  const FAILURES = [
    { name: 'a dropped connection', fault: { drop: true }, learn: 'The connection to the Tamberlo service was lost' },
    {
      name: 'a 500 with an HTML page',
      fault: { status: 500, body: '<html><body>Internal Server Error</body></html>', contentType: 'text/html' },
      learn: 'Failed to fetch',
      history: 'Failed to fetch history',
    },
    {
      name: 'a 200 that is not a list',
      fault: { status: 200, body: { ok: true } },
      learn: 'The Tamberlo service sent an answer that cannot be read',
    },
    { name: 'a hang past the time limit', fault: { hang: true }, learn: 'The Tamberlo service is not answering' },
  ];

  /** Opens the rail's page `label` with its list failing by `fault`; answers once `text` shows, and lists again on Retry. */
  async function failAndRetry({ label, route, fault, error, text, retry, listed }) {
    standin.faults.set(parseFault({ route, ...fault }).fault);
    await railButton('Recorder').click();
    await railButton(label).click();
    const openedAt = Date.now();
    await waitFor(async () => (await texts(error)).join() === text, {
      timeoutMs: 45000,
      what: `"${text}" (shown: ${JSON.stringify(await texts(error))})`,
    }).catch(async (failure) => {
      // A limit that came late: how late the page's own timers run now, whether it counts itself hidden, and
      // what reached the stand-in since the page was opened.
      const page = await script(`return new Promise((done) => {
        const asked = performance.now();
        setTimeout(() => done({ timerLateMs: Math.round(performance.now() - asked - 1000), visibility: document.visibilityState,
          focused: document.hasFocus(), text: document.body.innerText.slice(0, 400) }), 1000);
      });`).catch((reason) => String(reason));
      const since = standin.requests.filter((r) => Date.parse(r.time) >= openedAt - 1000);
      failure.message += `\npage: ${JSON.stringify(page)}\nrequests since opened: ${JSON.stringify(
        since.map((r) => ({ route: `${r.method} ${r.path}`, fault: r.fault ?? null, at: Date.parse(r.time) - openedAt })),
      )}`;
      throw failure;
    });
    standin.faults.clear();
    const [button] = await app.driver.findElements(By.xpath(`//button[normalize-space()="${retry}"]`));
    await button.click();
    await waitFor(async () => (await count(listed)) > 0, { what: `the list of ${label} again` });
  }

  for (const { name, fault, learn, history } of FAILURES) {
    test(`Learn and History lists fail with ${name}: a plain text, and Retry lists them again`, async () => {
      standin.library.clear();
      standin.library.seed({
        learnItems: [{ id: 'l1', source_lang: 'fr', target_lang: 'en', source_text: 'Bonjour.', translated_text: 'Hello.' }],
        sessions: [{ id: 's1', mode: 'translation', source_lang: 'fr', target_lang: 'en', created_at: new Date().toISOString() }],
      });
      await failAndRetry({
        label: 'Learn',
        route: 'GET /api/learn',
        fault,
        error: '[data-testid="learn-error"]',
        text: learn,
        retry: 'Try again',
        listed: '[data-testid="learn-entry"]',
      });
      await failAndRetry({
        label: 'History',
        route: 'GET /api/history',
        fault,
        error: '[data-testid="history-error"] p',
        text: history ?? learn,
        retry: 'Retry',
        listed: '[data-testid="session-entry"]',
      });
    });
  }
});
