// Speech playback as the user sees it: in the real app, signed in against the stand-in (which answers its
// speech requests at once), the time from a press of the result card's Listen button to the audio element's
// "playing" event (its media pipeline has started sending audio to the sound server). Two cases: the text's
// speech is not cached yet (the press fetches it: POST /api/tts, base64 decode, a blob, a new player), and it
// is cached (a second play of the same text). Each uncached sample is a new result with a new text, given to
// the page as the native pipeline's result event; each sample is stopped before the next one.
//
// Both readings are the page's own performance.now(): when the click enters the page, and in the listener of
// "playing" that a wrapper of HTMLMediaElement.play adds to each player. No product code is changed.
//
//   node bench/speech.mjs [samples]      (inside scripts/test-session.sh)

import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { startApp, startStandin, waitFor } from '../tests/e2e/lib/harness.mjs';
import { signIn } from '../tests/e2e/lib/session.mjs';
import { round, summary } from './stats.mjs';

// The press is WebDriver's click (a user gesture, which the web view wants before it plays sound); its time is
// taken by a capturing click listener, as the event enters the page.
function installProbe(done) {
  const play = HTMLMediaElement.prototype.play;
  window.__speech = { pressedAt: null, playingAt: null };
  HTMLMediaElement.prototype.play = function () {
    this.addEventListener('playing', () => (window.__speech.playingAt = performance.now()), { once: true });
    return play.call(this);
  };
  document.addEventListener(
    'click',
    (event) => {
      if (event.target instanceof Element && event.target.closest('[data-testid="listen-source"]')) {
        window.__speech.pressedAt = performance.now();
      }
    },
    true,
  );
  done(true);
}

function emitResult(sourceText, done) {
  window.__TAMBERLO_INTERNALS__
    .invoke('plugin:event|emit', {
      event: 'pipeline:result',
      payload: {
        sessionId: 'bench',
        transcriptionId: 'bench',
        sourceText,
        translatedText: '',
        mode: 'transcription',
        pasted: false,
      },
    })
    .then(
      () => done({ ok: true }),
      (error) => done({ ok: false, error: String(error) }),
    );
}

const label = (app) =>
  app.driver.executeScript(
    'const b = document.querySelector(\'[data-testid="listen-source"]\'); return b ? b.getAttribute("aria-label") : null;',
  );

async function sample(app) {
  await app.driver.executeScript('window.__speech.pressedAt = null; window.__speech.playingAt = null;');
  const button = await app.driver.findElement(By.css('[data-testid="listen-source"]'));
  await button.click();
  const { pressedAt, playingAt } = await waitFor(
    async () => {
      const probe = await app.driver.executeScript('return window.__speech;');
      return probe.pressedAt !== null && probe.playingAt !== null ? probe : null;
    },
    { timeoutMs: 5000, intervalMs: 10, what: 'the speech to start' },
  );
  // Stop it, and wait for the button to rest before the next press.
  await button.click();
  await waitFor(async () => (await label(app)) === 'Listen', { what: 'the speech to stop' });
  return playingAt - pressedAt;
}

export async function measureSpeech({ samples = 15 } = {}) {
  const standin = await startStandin();
  const app = await startApp({ eventTap: false });
  try {
    await app.switchToLabel('main');
    await app.waitForLoad();
    await signIn(app, `http://localhost:${standin.port}`);
    await app.driver.executeAsyncScript(installProbe);
    const uncached = [];
    const cached = [];
    for (let i = 0; i < samples; i++) {
      const text = `Speech sample ${i}: a sentence the user dictated a moment ago.`;
      const emitted = await app.driver.executeAsyncScript(emitResult, text);
      if (!emitted.ok) throw new Error(`the result event: ${emitted.error}`);
      await waitFor(
        () =>
          app.driver.executeScript(
            'const e = document.querySelector(\'[data-testid="result-source"]\'); return e && e.textContent === arguments[0];',
            text,
          ),
        { what: `result ${i}` },
      );
      uncached.push(await sample(app));
      cached.push(await sample(app));
    }
    const figures = (values) => {
      const stats = summary(values);
      return {
        samples: stats.n,
        medianMs: round(stats.median),
        p95Ms: round(stats.p95),
        minMs: round(stats.min),
        maxMs: round(stats.max),
      };
    };
    return { uncached: figures(uncached), cached: figures(cached) };
  } finally {
    await app.stop();
    await standin.stop();
  }
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const samples = Number(process.argv[2] ?? 15);
  console.log(JSON.stringify(await measureSpeech({ samples }), null, 2));
}
