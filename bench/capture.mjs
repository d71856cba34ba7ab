// Native capture on the PulseAudio rig, measured from the main page: how long "start_native_recording"
// takes to answer, and how long "stop_native_recording" takes to hand the page the held WAV of a
// 10 s recording (and, with --long, of five-minute ones: --long-runs of them, one by default). Run
// inside scripts/test-session.sh:
//
//   scripts/test-session.sh node bench/capture.mjs [--runs N] [--long] [--long-runs N]
//
// Prints one JSON object per measurement. For the stops it also gives the app's own time from the
// captured samples to the WAV held for the upload (its audio records "Recorded ..." and "WAV held ...",
// whose clock has millisecond steps); the page's time adds the capture thread's end, the reply envelope
// and WebKit's delivery of the answer to the page.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseLogRecords, sleep, spawnProcess, startApp, waitFor } from '../tests/e2e/lib/harness.mjs';

const argv = process.argv.slice(2);
const runs = Number(argv[argv.indexOf('--runs') + 1]) || 20;
const long = argv.includes('--long');
const longRuns = argv.includes('--long-runs') ? Number(argv[argv.indexOf('--long-runs') + 1]) || 1 : 1;

function summary(name, values, extra = {}) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  console.log(
    JSON.stringify({
      name,
      runs: values.length,
      median_ms: +at(0.5).toFixed(1),
      p90_ms: +at(0.9).toFixed(1),
      min_ms: +sorted[0].toFixed(1),
      max_ms: +sorted[sorted.length - 1].toFixed(1),
      ...extra,
    }),
  );
}

// Times one command inside the page (so the WebDriver transfer of a large answer is not counted);
// answers {ok, ms, size (of the held WAV), error}.
function pageTimed(cmd, done) {
  const began = performance.now();
  window.__TAMBERLO_INTERNALS__.invoke(cmd).then(
    (value) =>
      done({
        ok: true,
        ms: performance.now() - began,
        size: value && typeof value === 'object' && 'size' in value ? value.size : null,
      }),
    (error) => done({ ok: false, ms: performance.now() - began, error: String(error) }),
  );
}

async function timed(app, cmd) {
  const answer = await app.driver.executeAsyncScript(pageTimed, cmd);
  if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
  return answer;
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlo-bench-capture-'));
// An idle null sink renders in 2 s blocks; a low-latency reader makes its monitor behave like a
// microphone (see tests/e2e/native_capture.test.mjs).
const keepAliveFile = path.join(dir, 'keepalive.raw');
const keepAlive = spawnProcess('parec', ['--raw', '--latency-msec=10', keepAliveFile]);
const app = await startApp({ eventTap: false, env: { TAMBERLO_LOG: 'tamberlo_lib::audio=info' } });

// Milliseconds from the last "Recorded" record to the "WAV held" record after it, among the audio
// records from index `from` on.
function conversionMs(from) {
  const records = parseLogRecords(app.stderr())
    .filter((r) => r.target === 'tamberlo_lib::audio')
    .slice(from);
  const recorded = records.findLast((r) => r.message.startsWith('Recorded '));
  const encoded = records.findLast((r) => r.message.startsWith('WAV held: '));
  if (!recorded || !encoded) throw new Error('the stop wrote no "Recorded" or "WAV held" record');
  return Date.parse(encoded.time) - Date.parse(recorded.time);
}
const audioRecordCount = () => parseLogRecords(app.stderr()).filter((r) => r.target === 'tamberlo_lib::audio').length;
try {
  await waitFor(() => fs.existsSync(keepAliveFile) && fs.statSync(keepAliveFile).size > 0, { what: 'monitor data' });
  await app.switchToLabel('main');
  await app.waitForLoad();

  const starts = [];
  for (let i = 0; i < runs; i++) {
    starts.push((await timed(app, 'start_native_recording')).ms);
    await sleep(300);
    await timed(app, 'stop_native_recording');
  }
  summary('start_native_recording, answer seen by the page', starts);

  const recordings = [{ name: 'stop_native_recording, 10 s recording', seconds: 10, count: Math.min(runs, 5) }];
  if (long) recordings.push({ name: 'stop_native_recording, 5 min recording', seconds: 300, count: longRuns });
  for (const { name, seconds, count } of recordings) {
    const stops = [];
    const conversions = [];
    let size = 0;
    for (let i = 0; i < count; i++) {
      await timed(app, 'start_native_recording');
      await sleep(seconds * 1000);
      const before = audioRecordCount();
      const stop = await timed(app, 'stop_native_recording');
      size = stop.size;
      stops.push(stop.ms);
      // The records reach standard error as they are written; give the pipe a moment.
      await waitFor(() => audioRecordCount() > before && conversionMs(before) >= 0, { what: 'the stop records' });
      conversions.push(conversionMs(before));
    }
    summary(`${name}, answer seen by the page`, stops, { wav_bytes: size });
    summary(`${name}, captured samples to held WAV in the app`, conversions, { each_ms: conversions });
  }
} finally {
  await app.stop();
  await keepAlive.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
