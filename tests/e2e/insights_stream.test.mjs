// The learning insights of a result in the real app: the recorder's own request two seconds after a translated
// result goes through the shell's fetch, and the answer is read as it arrives, so with the stand-in pacing the
// items 300 ms apart the first mark is on screen before the last item has even been sent (any buffering on
// the fetch road, in the shell or in the page, would hold every mark back to the end).

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { createStandin } from '../../standin/server.mjs';
import { startApp } from './lib/harness.mjs';
import { signInPage, streamIntoMarks } from './lib/insights-road.mjs';

const DEMO = { email: 'demo@tamberlo.test', password: 'password123' };
const ITEMS = 6;
const PACE_MS = 300;

describe('the insights stream in the real app', { timeout: 600_000 }, () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlo-insights-'));
  const standin = createStandin();
  let app;
  let backend;
  let session;
  before(async () => {
    backend = `http://localhost:${(await standin.listen(0)).port}`;
    app = await startApp({ env: { XDG_DATA_HOME: home } });
    await app.switchToLabel('main');
    await app.waitForLoad();
    session = await signInPage(app, backend, DEMO);
  });
  after(async () => {
    await app?.stop();
    await standin.close();
    fs.rmSync(home, { recursive: true, force: true });
  });

  test('items paced 300 ms apart: the first mark is on screen before the last item is sent', async () => {
    const shownAt = performance.timeOrigin + performance.now();
    const { entry, text, markTimes, itemSent, delays } = await streamIntoMarks({
      app,
      standin,
      backend,
      id: 'e2e/1',
      items: ITEMS,
      delayMs: PACE_MS,
    });

    // One automatic request, two seconds after the result, through the shell's fetch (libcurl sends no Origin
    // and no preflight), with the page's token.
    const streams = standin.requests.filter((r) => r.path.endsWith('/generate-stream'));
    assert.equal(streams.length, 1);
    assert.equal(entry.path, '/api/learn/e2e%2F1/generate-stream');
    assert.ok(entry.headAt - shownAt >= 1950, `sent ${Math.round(entry.headAt - shownAt)} ms after the result`);
    assert.equal(entry.headers.origin, undefined);
    assert.equal(standin.requests.filter((r) => r.method === 'OPTIONS').length, 0);
    assert.equal(entry.headers.authorization, `Bearer ${session.token}`);
    // A POST without a body: no content type (libcurl would send its form type).
    assert.equal(entry.bodyLength, 0);
    assert.equal(entry.headers['content-type'], undefined);

    assert.equal(itemSent.length, ITEMS);
    assert.ok(
      markTimes[0].at < itemSent.at(-1),
      `first mark at +${Math.round(markTimes[0].at - itemSent[0])} ms, last item sent at +${Math.round(itemSent.at(-1) - itemSent[0])} ms`,
    );
    // Each item's mark shows before the next item is written.
    for (const [i, delay] of delays.entries()) assert.ok(delay >= 0 && delay < PACE_MS, `item ${i + 1}: ${delay.toFixed(1)} ms`);

    const marks = await app.driver.executeScript(
      "return [...document.querySelectorAll('[data-mark]')].map((m) => m.textContent);",
    );
    assert.deepEqual([...marks].sort(), text.slice(0, -1).split(' ').sort(), "every mark shows the text's own letters");
    console.log(`# stand-in write -> mark on screen: ${delays.map((d) => d.toFixed(1)).join(', ')} ms`);
  });
});
