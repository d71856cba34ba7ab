// The shell's fetch against the web view's own fetch, from the real main page to the stand-in:
//   - round trip of a small JSON answer (GET /health, read as JSON): 200 calls after 20 unmeasured ones;
//     WebKit's performance.now() has a 1 ms resolution here, so calls are timed in batches of 10 and the
//     figure is the median per-call time of the 20 batches (plus the mean of all 200);
//   - throughput of a 20 MB body streamed to the page (read through body.getReader()) and of a 20 MB
//     upload (answered with its size and SHA-256): median of 7 runs after one unmeasured run of each,
//     the two fetches taking turns run by run (the one that goes first alternates too), so that the
//     load of a shared machine falls on both alike.
//   - the main thread's longest block (bench/mainThread.mjs) during the app's first request, the one that
//     opens libcurl, and during the second, whose libcurl is open;
// Goal: the shell's fetch adds at most 1 ms per request, reaches at least 80 % of the web view's own
// throughput, and the first request blocks the main thread for under 5 ms.
//
//   node bench/fetch.mjs      (inside scripts/test-session.sh; TAMBERLO_BINARY picks the binary)

import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import { startApp, startStandin } from '../tests/e2e/lib/harness.mjs';
import { sampleMainThread } from './mainThread.mjs';
import { quantile, round } from './stats.mjs';

const CALLS = 200;
const WARM_UP = 20;
const BATCH = 10;
const BODY_BYTES = 20 * 1024 * 1024;
const RUNS = 7;

// Page side: one measure with one of the two fetches.
function pageMeasure(which, kind, origin, options, done) {
  const shellFetch = window.__TAMBERLO__.http.fetch;
  const fetchWith = which === 'shell' ? shellFetch : window.fetch.bind(window);
  const run = {
    async roundTrip() {
      const once = async () => {
        const response = await fetchWith(`${origin}/health`);
        const answer = await response.json();
        if (!answer.ok) throw new Error('unexpected answer');
      };
      for (let i = 0; i < options.warmUp; i++) await once();
      const perCall = [];
      const start = performance.now();
      for (let done = 0; done < options.calls; done += options.batch) {
        const batchStart = performance.now();
        for (let i = 0; i < options.batch; i++) await once();
        perCall.push((performance.now() - batchStart) / options.batch);
      }
      return { perCall, meanMs: (performance.now() - start) / options.calls };
    },
    async download() {
      const times = [];
      for (let r = 0; r < options.unmeasured + options.runs; r++) {
        const start = performance.now();
        const response = await fetchWith(`${origin}/testing/bytes?size=${options.bytes}`);
        const reader = response.body.getReader();
        let received = 0;
        let reads = 0;
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          received += value.length;
          reads++;
        }
        if (received !== options.bytes) throw new Error(`received ${received} bytes`);
        if (r >= options.unmeasured) times.push({ ms: performance.now() - start, reads });
      }
      return times;
    },
    async upload() {
      const body = new Uint8Array(options.bytes);
      for (let i = 0; i < body.length; i++) body[i] = (i * 13) & 0xff;
      const times = [];
      for (let r = 0; r < options.unmeasured + options.runs; r++) {
        const start = performance.now();
        const response = await fetchWith(`${origin}/testing/echo`, {
          method: 'POST',
          body,
          headers: { 'Content-Type': 'application/octet-stream' },
        });
        const answer = await response.json();
        if (answer.size !== options.bytes) throw new Error(`the server received ${answer.size} bytes`);
        if (r >= options.unmeasured) times.push({ ms: performance.now() - start });
      }
      return times;
    },
  };
  run[kind]().then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error: String((error && error.message) || error) }),
  );
}

// Page side: one request with the shell's fetch, read to its end.
function pageRequest(url, done) {
  const shellFetch = window.__TAMBERLO__.http.fetch;
  (async () => {
    const started = performance.now();
    const response = await shellFetch(url);
    await response.text();
    return { requestMs: performance.now() - started };
  })().then(done, (error) => done({ error: String((error && error.message) || error) }));
}

/**
 * The main thread's longest block (bench/mainThread.mjs) during the app's first request, the one that opens
 * libcurl, and during the next one. Must run before the app has made any request.
 */
export async function measureFirstRequest(app, standin) {
  const mapsCurl = () => fs.readFileSync(`/proc/${app.pid}/maps`, 'utf8').includes('libcurl');
  if (mapsCurl()) throw new Error('libcurl was open before the first request');
  const url = `http://localhost:${standin.port}/health`;
  const results = {};
  for (const which of ['first', 'second']) {
    const sampler = await sampleMainThread(app.pid);
    const outcome = await app.driver.executeAsyncScript(pageRequest, url);
    const block = await sampler.stop();
    if (outcome.error) throw new Error(`${which} request: ${outcome.error}`);
    results[which] = {
      longestBlockMs: round(block.cpuMs, 1),
      longestBlockWallMs: round(block.wallMs, 1),
      requestMs: round(outcome.requestMs, 1),
      readings: block.readings,
    };
  }
  if (!mapsCurl()) throw new Error('the first request did not open libcurl');
  return results;
}

export function firstRequestRows(firstRequest) {
  return ['first', 'second'].map((which) => [
    `${which === 'first' ? 'first request (opens libcurl)' : 'second request'}: main thread's longest block`,
    `${firstRequest[which].longestBlockMs} ms of work (${firstRequest[which].longestBlockWallMs} ms of wall time; request ${firstRequest[which].requestMs} ms, ${firstRequest[which].readings} readings)`,
    which === 'first' ? '< 5 ms' : '',
  ]);
}

async function measure(app, which, kind, origin, { runs = RUNS, unmeasured = 1 } = {}) {
  const outcome = await app.driver.executeAsyncScript(pageMeasure, which, kind, origin, {
    calls: CALLS,
    warmUp: WARM_UP,
    batch: BATCH,
    runs,
    unmeasured,
    bytes: BODY_BYTES,
  });
  if (!outcome.ok) throw new Error(`${which} fetch, ${kind}: ${outcome.error}`);
  return outcome.value;
}

// The two fetches' runs of one throughput measure, taking turns.
async function alternating(app, kind, origin) {
  const runs = { shell: [], webview: [] };
  for (let r = 0; r < RUNS; r++) {
    const order = r % 2 === 0 ? ['shell', 'webview'] : ['webview', 'shell'];
    for (const which of order)
      runs[which].push(...(await measure(app, which, kind, origin, { runs: 1, unmeasured: r === 0 ? 1 : 0 })));
  }
  return runs;
}

const mbPerSecond = (bytes, ms) => bytes / 1e6 / (ms / 1000);

export async function measureFetch(app, standin) {
  await app.driver.manage().setTimeouts({ script: 300000 });
  const origin = `http://localhost:${standin.port}`;
  const results = {};
  const downloads = await alternating(app, 'download', origin);
  const uploads = await alternating(app, 'upload', origin);
  for (const which of ['shell', 'webview']) {
    const roundTrip = await measure(app, which, 'roundTrip', origin);
    const download = downloads[which];
    const upload = uploads[which];
    const downloadMs = quantile(
      download.map((run) => run.ms),
      0.5,
    );
    const uploadMs = quantile(
      upload.map((run) => run.ms),
      0.5,
    );
    results[which] = {
      roundTripMedianMs: round(quantile(roundTrip.perCall, 0.5), 3),
      roundTripMeanMs: round(roundTrip.meanMs, 3),
      downloadMedianMs: round(downloadMs, 1),
      downloadMBps: round(mbPerSecond(BODY_BYTES, downloadMs), 1),
      downloadReads: quantile(
        download.map((run) => run.reads),
        0.5,
      ),
      uploadMedianMs: round(uploadMs, 1),
      uploadMBps: round(mbPerSecond(BODY_BYTES, uploadMs), 1),
    };
  }
  const { shell, webview } = results;
  results.comparison = {
    addedMsPerRequest: round(shell.roundTripMedianMs - webview.roundTripMedianMs, 3),
    downloadRatio: round(shell.downloadMBps / webview.downloadMBps, 2),
    uploadRatio: round(shell.uploadMBps / webview.uploadMBps, 2),
  };
  return results;
}

export function fetchRows(results) {
  const { shell, webview, comparison } = results;
  return [
    [
      'fetch round trip, small JSON: shell',
      `median ${shell.roundTripMedianMs} ms, mean ${shell.roundTripMeanMs} ms (${CALLS} calls)`,
      '',
    ],
    [
      'fetch round trip, small JSON: web view',
      `median ${webview.roundTripMedianMs} ms, mean ${webview.roundTripMeanMs} ms (${CALLS} calls)`,
      '',
    ],
    ['fetch round trip: added by the shell', `${comparison.addedMsPerRequest} ms per request`, '<= 1 ms'],
    [
      '20 MB streamed download: shell',
      `${shell.downloadMBps} MB/s (median ${shell.downloadMedianMs} ms, ${shell.downloadReads} reads)`,
      '',
    ],
    [
      '20 MB streamed download: web view',
      `${webview.downloadMBps} MB/s (median ${webview.downloadMedianMs} ms, ${webview.downloadReads} reads)`,
      '',
    ],
    ['20 MB download: shell / web view', `${comparison.downloadRatio}`, '>= 0.8'],
    ['20 MB upload: shell', `${shell.uploadMBps} MB/s (median ${shell.uploadMedianMs} ms)`, ''],
    ['20 MB upload: web view', `${webview.uploadMBps} MB/s (median ${webview.uploadMedianMs} ms)`, ''],
    ['20 MB upload: shell / web view', `${comparison.uploadRatio}`, '>= 0.8'],
  ];
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const standin = await startStandin();
  const app = await startApp({ eventTap: false });
  try {
    await app.switchToLabel('main');
    await app.waitForLoad();
    const firstRequest = await measureFirstRequest(app, standin);
    const results = await measureFetch(app, standin);
    const rows = [...firstRequestRows(firstRequest), ...fetchRows(results)];
    const widths = [0, 1, 2].map((column) => Math.max(...rows.map((row) => row[column].length), 4));
    const line = (cells) => cells.map((cell, column) => cell.padEnd(widths[column])).join(' | ');
    console.log(line(['measure', 'figure', 'goal']));
    console.log(widths.map((width) => '-'.repeat(width)).join('-|-'));
    for (const row of rows) console.log(line(row));
    console.log(`\n${JSON.stringify({ firstRequest, ...results })}`);
  } finally {
    await app.stop();
    await standin.stop();
  }
}
