// Time from process spawn to the main page's DOMContentLoaded under Xvfb.
//
// The spawn time is taken just before spawn() (Node's clock); DOMContentLoaded is read from
// the page after load as performance.timeOrigin + the navigation entry's
// domContentLoadedEventStart (both wall-clock milliseconds on this machine). WebDriver
// attaches after the app has started: the page does not wait for it. One unmeasured run first
// warms the file cache. Every run has a fresh data folder.
//
//   node bench/startup.mjs [--runs N]      (inside scripts/test-session.sh)

import { fileURLToPath } from 'node:url';
import { startApp } from '../tests/e2e/lib/harness.mjs';
import { round, summary } from './stats.mjs';

async function oneRun() {
  const app = await startApp({ eventTap: false });
  try {
    await app.switchToLabel('main');
    await app.waitForLoad();
    const page = await app.driver.executeScript(`
      const entry = performance.getEntriesByType('navigation')[0];
      return { origin: performance.timeOrigin, dcl: entry ? entry.domContentLoadedEventStart : null };`);
    if (page.dcl === null) throw new Error('the main page has no navigation timing entry');
    return page.origin + page.dcl - app.spawnedAt;
  } finally {
    await app.stop();
  }
}

export async function measureStartup({ runs = 12 } = {}) {
  await oneRun();
  const times = [];
  for (let run = 0; run < runs; run++) times.push(await oneRun());
  const stats = summary(times);
  return {
    runs: times.map((time) => round(time)),
    .../** @type {typeof stats} */ (Object.fromEntries(Object.entries(stats).map(([k, v]) => [k, round(v)]))),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const index = process.argv.indexOf('--runs');
  const runs = index > 0 ? Number(process.argv[index + 1]) : 12;
  console.log(JSON.stringify(await measureStartup({ runs }), null, 2));
}
