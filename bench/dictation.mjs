// One dictation as the user makes it, timed: in the real app, signed in against the stand-in, a tone
// playing into the session's null sink (the microphone), another application's GTK entry focused.
// Ctrl+Shift+Space starts a recording, N seconds later a second press stops it; the figure is the time
// from that second key press to the transcript in the entry, minus the stand-in's own time (from the
// upload's last byte to its answer's last byte).
//
// The breakdown of each sample, all wall-clock readings of this machine:
//   press -> "hotkey-stop-recording" in the page (the press handler's fixed 100 ms wait is inside). The
//      page's own listener was there first and runs first, so this reading comes after its synchronous
//      part: the stop and hide commands it sends at once are inside, the render of the stopped look not.
//   press -> "stop_native_recording" answered (the page makes the recording's file for the upload)
//   -> upload head at the stand-in -> upload body complete -> answer sent -> text in the entry
//      (the last step holds the typing's fixed 100 ms wait between clipboard and Control+V)
// Beside it, each sample reports the CPU the app's processes used while the recording ran (user and system
// time of the tree, from the pill's appearance to the second press, as a share of one core).
// The page side is observed from the test: a listener for the stop event, and a wrapper around the
// page's File constructor that notes when the recording's file is made. No product code is changed for
// the measurement.
//
//   node bench/dictation.mjs [--seconds 10] [--samples 7]
//   node bench/dictation.mjs --minutes 5 --samples 1          (a 5-minute recording takes 5 minutes)
// inside scripts/test-session.sh.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { SESSION_SINK, keepMonitorLive, makeTone } from '../tests/e2e/lib/audio.mjs';
import { sleep, spawnProcess, startApp, startStandin, waitFor, x11, xdotoolKeyboard } from '../tests/e2e/lib/harness.mjs';
import { REPEAT_WINDOW_MS, startTextTarget } from '../tests/e2e/lib/text-target.mjs';
import { signIn } from '../tests/e2e/lib/session.mjs';
import { treeCpuMs } from './footprint.mjs';
import { round, summary } from './stats.mjs';

// The page ends a recording by itself at 5 minutes; a "5-minute" sample stops just before that.
const LONGEST_RECORDING_S = 298;
// The name the page gives the recording's file.
const RECORDING_NAME = 'recording.wav';

const wallClock = () => performance.timeOrigin + performance.now();

// Runs in the page. The File wrapper keeps the page's files unchanged; it only notes when the page makes
// the recording's file, which it does the moment the stop is answered (from the held bytes' number, or
// from the decoded base64 text where a bridge answers the bytes themselves).
function installProbes(recordingName, done) {
  const now = () => performance.timeOrigin + performance.now();
  const probes = { stopEvents: [], recordings: [] };
  window.__dictationProbes = probes;
  const NativeFile = window.File;
  window.File = new Proxy(NativeFile, {
    construct(target, args, newTarget) {
      const started = now();
      const file = Reflect.construct(target, args, newTarget);
      if (args[1] === recordingName) probes.recordings.push({ startedAt: started, endedAt: now() });
      return file;
    },
  });
  window.__TAMBERLO_INTERNALS__
    .listen('hotkey-stop-recording', () => probes.stopEvents.push(now()))
    .then(
      () => done({ ok: true }),
      (error) => done({ ok: false, error: String(error) }),
    );
}

function standinLog(standin) {
  const { controlPort } = JSON.parse(
    standin
      .stdout()
      .split('\n')
      .find((text) => text.includes('"listening"')),
  );
  return async () => {
    const { requests } = await (await fetch(`http://127.0.0.1:${controlPort}/log`)).json();
    return requests.filter((entry) => entry.method === 'POST' && entry.path === '/api/transcribe');
  };
}

async function pressHotkey(keys) {
  keys.send('keydown ctrl shift');
  await sleep(30);
  const pressedAt = wallClock();
  keys.send('keydown space');
  await sleep(30);
  keys.send('keyup space shift ctrl');
  return pressedAt;
}

async function oneDictation({ app, keys, target, uploads, recordMs, index }) {
  const uploadsBefore = (await uploads()).length;
  const typedBefore = target.texts().length;
  const probesBefore = await app.driver.executeScript(
    'return { stops: window.__dictationProbes.stopEvents.length, recordings: window.__dictationProbes.recordings.length };',
  );

  await pressHotkey(keys);
  await x11.waitForWindow('^Tamberlo Pill$', { timeoutMs: 10000 });
  const cpuBefore = { ms: treeCpuMs(app.pid), at: wallClock() };
  await sleep(recordMs);
  const recordingCpuPercent = ((treeCpuMs(app.pid) - cpuBefore.ms) / (wallClock() - cpuBefore.at)) * 100;
  const pressedAt = await pressHotkey(keys);

  const typed = await waitFor(
    () =>
      target
        .texts()
        .slice(typedBefore)
        .find((line) => / Hz$/.test(line.text)),
    {
      timeoutMs: 30000 + recordMs / 10,
      intervalMs: 5,
      what: `the transcript of sample ${index} in the entry`,
    },
  );
  const upload = await waitFor(
    async () => {
      const entry = (await uploads())[uploadsBefore];
      return entry?.answeredAt ? entry : null;
    },
    { timeoutMs: 5000, what: `the upload of sample ${index} in the stand-in's log` },
  );
  const probes = await app.driver.executeScript('return window.__dictationProbes;');
  const stopEvent = probes.stopEvents[probesBefore.stops];
  const recording = probes.recordings[probesBefore.recordings];
  if (!recording) throw new Error(`sample ${index}: the page made no recording file`);

  const textAt = typed.atUs / 1000;
  const total = textAt - pressedAt;
  return {
    totalMs: total - upload.handlerMs,
    standinMs: upload.handlerMs,
    recordingCpuPercent,
    uploadBytes: upload.bodyLength,
    steps: {
      pressToStopEvent: stopEvent === undefined ? NaN : stopEvent - pressedAt,
      pressToStopAnswered: recording.startedAt - pressedAt,
      stopAnsweredToUploadHead: upload.headAt - recording.startedAt,
      uploadHeadToBody: upload.bodyAt - upload.headAt,
      bodyToAnswer: upload.answeredAt - upload.bodyAt,
      answerToText: textAt - upload.answeredAt,
    },
    typed: typed.text,
  };
}

function summarise(samples, recordSeconds) {
  const figure = (pick) => {
    const values = samples.map(pick).filter(Number.isFinite);
    if (values.length === 0) return null;
    const stats = summary(values);
    return { medianMs: round(stats.median), minMs: round(stats.min), maxMs: round(stats.max) };
  };
  const steps = {};
  for (const step of Object.keys(samples[0].steps)) steps[step] = figure((sample) => sample.steps[step]);
  const total = summary(samples.map((sample) => sample.totalMs));
  return {
    recordSeconds,
    samples: samples.length,
    medianMs: round(total.median),
    p95Ms: round(total.p95),
    minMs: round(total.min),
    maxMs: round(total.max),
    standinMedianMs: figure((sample) => sample.standinMs).medianMs,
    recordingCpuPercent: round(summary(samples.map((sample) => sample.recordingCpuPercent)).median),
    uploadBytes: samples[0].uploadBytes,
    steps,
    perSample: samples.map((sample) => ({
      totalMs: round(sample.totalMs),
      ...Object.fromEntries(Object.entries(sample.steps).map(([step, value]) => [step, round(value)])),
    })),
  };
}

/**
 * Starts its own stand-in, app and text target; answers the summary of `samples` dictations of
 * `seconds` each (see the top of this file for the breakdown).
 */
export async function measureDictation({ seconds = 10, samples = 7 } = {}) {
  const recordSeconds = Math.min(seconds, LONGEST_RECORDING_S);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlo-bench-dictation-'));
  const tone = path.join(dir, 'tone.wav');
  let standin;
  let monitor;
  let app;
  let target;
  let player;
  let keys;
  try {
    await makeTone(tone, recordSeconds + 5);
    standin = await startStandin();
    const uploads = standinLog(standin);
    monitor = await keepMonitorLive(dir, SESSION_SINK);
    app = await startApp({ eventTap: false });
    await app.switchToLabel('main');
    await app.waitForLoad();
    await signIn(app, `http://localhost:${standin.port}`);
    const installed = await app.driver.executeAsyncScript(installProbes, RECORDING_NAME);
    if (!installed.ok) throw new Error(`installing the page probes failed: ${installed.error}`);
    target = await startTextTarget('dictation-benchmark-target');
    keys = xdotoolKeyboard();

    const results = [];
    let lastTextAt = 0;
    for (let i = 0; i < samples; i++) {
      // Text insertion refuses a second insertion within its repeat window.
      const wait = lastTextAt + REPEAT_WINDOW_MS + 200 - Date.now();
      if (wait > 0) await sleep(wait);
      player = spawnProcess('paplay', [`--device=${SESSION_SINK}`, tone]);
      await sleep(300);
      const sample = await oneDictation({ app, keys, target, uploads, recordMs: recordSeconds * 1000, index: i });
      await player.stop();
      player = null;
      lastTextAt = Date.now();
      results.push(sample);
      console.error(`sample ${i + 1}/${samples}: ${round(sample.totalMs)} ms (typed "${sample.typed}")`);
    }
    return summarise(results, recordSeconds);
  } finally {
    await player?.stop();
    await keys?.close();
    await target?.stop();
    await app?.stop();
    await monitor?.stop();
    await standin?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { values } = parseArgs({
    options: { seconds: { type: 'string' }, minutes: { type: 'string' }, samples: { type: 'string' } },
  });
  const seconds = values.minutes !== undefined ? Number(values.minutes) * 60 : Number(values.seconds ?? 10);
  const samples = Number(values.samples ?? (seconds > 60 ? 1 : 7));
  if (!(seconds > 0) || !(samples >= 1)) throw new Error('--seconds/--minutes and --samples must be positive');
  console.log(JSON.stringify(await measureDictation({ seconds, samples }), null, 2));
}
