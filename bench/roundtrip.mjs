// Command round trip from the real main page: 1,000 sequential calls of a trivial async
// command inside one executeAsyncScript, after 100 unmeasured calls.
//
// WebKit's performance.now() has a 1 ms resolution here, too coarse for single calls, so the
// calls are timed in batches of 10: the figures are the median and 95th percentile of the
// per-call time of the 100 batches, plus the mean over all 1,000 calls.
//
//   node bench/roundtrip.mjs      (inside scripts/test-session.sh)

import { fileURLToPath } from 'node:url';
import { startApp } from '../tests/e2e/lib/harness.mjs';
import { round, summary } from './stats.mjs';

export const COMMANDS = ['plugin:app|version', 'pipeline_get_snapshot'];
const CALLS = 1000;
const BATCH = 10;

function pageLoop(command, calls, batch, done) {
  const internals = window.__TAMBERLO_INTERNALS__;
  const once = () =>
    internals.invoke(command).then(
      (value) => ({ ok: true, value }),
      (error) => ({ ok: false, error }),
    );
  (async () => {
    for (let i = 0; i < 100; i++) await once();
    const perCall = [];
    let last;
    const start = performance.now();
    for (let done = 0; done < calls; done += batch) {
      const batchStart = performance.now();
      for (let i = 0; i < batch; i++) last = await once();
      perCall.push((performance.now() - batchStart) / batch);
    }
    return { perCall, total: performance.now() - start, last };
  })().then(done, (error) => done({ error: String(error) }));
}

export async function measureRoundTrip(app) {
  const results = {};
  for (const command of COMMANDS) {
    const outcome = await app.driver.executeAsyncScript(pageLoop, command, CALLS, BATCH);
    if (outcome.error) throw new Error(`${command}: ${outcome.error}`);
    const stats = summary(outcome.perCall);
    results[command] = {
      calls: CALLS,
      medianMs: round(stats.median, 3),
      p95Ms: round(stats.p95, 3),
      meanMs: round(outcome.total / CALLS, 3),
      answer: outcome.last.ok ? 'value' : `error: ${outcome.last.error}`,
    };
  }
  return results;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const app = await startApp({ eventTap: false });
  try {
    await app.switchToLabel('main');
    await app.waitForLoad();
    console.log(JSON.stringify(await measureRoundTrip(app), null, 2));
  } finally {
    await app.stop();
  }
}
