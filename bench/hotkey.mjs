// Hotkey latency: from the key press that completes Control+Shift+Space (keydown of space, with
// Control and Shift already down) to "hotkey-start-recording" reaching a listener in the real main
// page. The press handler's 100 ms wait before it emits is part of the figure.
//
// The keys come from one long-lived "xdotool -", which runs each line as it arrives, so the start of
// an xdotool process (about 25 ms here) is not counted. Both ends are wall-clock readings of this
// machine: the test side as it writes the keydown line, the page side in its event handler.
// Presses are spaced beyond the handler's 500 ms guard; one unmeasured press comes first.
//
//   node bench/hotkey.mjs      (inside scripts/test-session.sh)

import { fileURLToPath } from 'node:url';
import { sleep, startApp, waitFor, xdotoolKeyboard } from '../tests/e2e/lib/harness.mjs';
import { round, summary } from './stats.mjs';

const PRESSES = 20;
const SPACING_MS = 650;

const wallClock = () => performance.timeOrigin + performance.now();

function installListener(done) {
  window.__hotkeyArrivals = [];
  window.__TAMBERLO_INTERNALS__
    .listen('hotkey-start-recording', () => window.__hotkeyArrivals.push(performance.timeOrigin + performance.now()))
    .then(
      () => done({ ok: true }),
      (error) => done({ ok: false, error: String(error) }),
    );
}

async function arrivals(app) {
  return app.driver.executeScript('return window.__hotkeyArrivals;');
}

async function pressOnce(app, keys, index) {
  keys.send('keydown ctrl shift');
  await sleep(30);
  const pressedAt = wallClock();
  keys.send('keydown space');
  try {
    const seen = await waitFor(
      async () => {
        const list = await arrivals(app);
        return list.length > index ? list : null;
      },
      { timeoutMs: 5000, intervalMs: 10, what: `hotkey event ${index + 1} in the page` },
    );
    return seen[index] - pressedAt;
  } finally {
    keys.send('keyup space shift ctrl');
  }
}

export async function measureHotkey(app, { presses = PRESSES } = {}) {
  const installed = await app.driver.executeAsyncScript(installListener);
  if (!installed.ok) throw new Error(`listening in the page failed: ${installed.error}`);
  const keys = xdotoolKeyboard();
  const latencies = [];
  try {
    // The hotkey is registered by the set-up step; the first press also warms the path up.
    await pressOnce(app, keys, 0);
    await sleep(SPACING_MS);
    for (let i = 1; i <= presses; i++) {
      latencies.push(await pressOnce(app, keys, i));
      await sleep(SPACING_MS);
    }
  } finally {
    await keys.close();
  }
  const stats = summary(latencies);
  return {
    presses,
    medianMs: round(stats.median),
    p95Ms: round(stats.p95),
    minMs: round(stats.min),
    maxMs: round(stats.max),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const app = await startApp({ eventTap: false });
  try {
    await app.switchToLabel('main');
    await app.waitForLoad();
    console.log(JSON.stringify(await measureHotkey(app), null, 2));
  } finally {
    await app.stop();
  }
}
