// Text insertion as the user sees it: the time from the main page invoking "type_text" to the text
// showing in a GTK entry of another process (tests/e2e/tools/text-target, built into
// <build>/tools/text-target). The figure includes the 100 ms the app waits between the clipboard
// write and Control+V. The app refuses insertions less than 3000 ms after the last accepted one,
// so the samples are spaced just over 3 s apart: 20 samples take about a minute.
//
// Both ends use the wall clock of this machine: the page takes Date.now() right before the call,
// the target stamps every change of its text with g_get_real_time().
//
//   node bench/typing.mjs [samples]      (inside scripts/test-session.sh)

import { fileURLToPath } from 'node:url';
import { sleep, startApp, waitFor } from '../tests/e2e/lib/harness.mjs';
import { REPEAT_WINDOW_MS, startTextTarget } from '../tests/e2e/lib/text-target.mjs';
import { round, summary } from './stats.mjs';

// A margin over the app's repeat window for the clock readings on both sides.
const GUARD_MARGIN_MS = 50;

function pageTypeText(text, done) {
  const internals = window.__TAMBERLO_INTERNALS__;
  const startedAtMs = Date.now();
  internals.invoke('type_text', { text }).then(
    (value) => done({ startedAtMs, answeredAtMs: Date.now(), ok: true, value }),
    (error) => done({ startedAtMs, answeredAtMs: Date.now(), ok: false, error: String(error) }),
  );
}

/** Calls "type_text" from the driver's current page; resolves {startedAtMs, answeredAtMs, ok, value|error}. */
export function typeTextFromPage(app, text) {
  return app.driver.executeAsyncScript(pageTypeText, text);
}

export async function measureTyping(app, { samples = 20 } = {}) {
  const target = await startTextTarget('typing-benchmark-target');
  const latencies = [];
  const answers = [];
  let lastAnsweredAtMs = 0;
  try {
    for (let i = 0; i < samples; i++) {
      const wait = lastAnsweredAtMs + REPEAT_WINDOW_MS + GUARD_MARGIN_MS - Date.now();
      if (wait > 0) await sleep(wait);
      const marker = ` <${i}> ✓`;
      const outcome = await typeTextFromPage(app, marker);
      if (!outcome.ok) throw new Error(`type_text failed: ${outcome.error}`);
      if (outcome.value !== true) throw new Error(`type_text answered ${outcome.value}: samples too close together`);
      lastAnsweredAtMs = outcome.answeredAtMs;
      const landed = await waitFor(() => target.texts().find((line) => line.text.endsWith(marker)), {
        timeoutMs: 5000,
        intervalMs: 5,
        what: `sample ${i} in the text target`,
      });
      latencies.push(landed.atUs / 1000 - outcome.startedAtMs);
      answers.push(outcome.answeredAtMs - outcome.startedAtMs);
    }
  } finally {
    await target.stop();
  }
  const stats = summary(latencies);
  return {
    samples,
    medianMs: round(stats.median),
    p95Ms: round(stats.p95),
    minMs: round(stats.min),
    maxMs: round(stats.max),
    answerMedianMs: round(summary(answers).median),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const samples = Number(process.argv[2] ?? 20);
  const app = await startApp({ eventTap: false });
  try {
    await app.switchToLabel('main');
    await app.waitForLoad();
    console.log(JSON.stringify(await measureTyping(app, { samples }), null, 2));
  } finally {
    await app.stop();
  }
}
