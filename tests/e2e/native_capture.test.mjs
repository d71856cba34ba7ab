// Native capture in the real app on the test session's PulseAudio server: the main page records the
// default source (a null sink's monitor) while paplay plays a 440 Hz tone into that sink, and gets back
// a 16 kHz mono 16-bit WAV of the recording, held on the native side for the page's upload: the tests
// send it with the shell's fetch to a loopback server of their own and look at what arrives.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { SESSION_SINK, TONE_HZ, decodeWav, dominantFrequency, keepMonitorLive, makeTone, pactl, play } from './lib/audio.mjs';
import { parseLogRecords, sleep, spawnProcess, startApp, waitFor } from './lib/harness.mjs';

const TIMEOUT_TEXT = 'Timeout: recording thread did not start in time';

function rms(samples) {
  let sum = 0;
  for (const value of samples) sum += value * value;
  return Math.sqrt(sum / samples.length);
}

/**
 * Where a continuous 440 Hz tone (at 16 kHz) jumps in phase between 10 ms windows: a lost or repeated
 * stretch of samples shows as a jump (except a whole number of periods, which the duration check sees).
 */
function phaseJumps(samples, from) {
  const window = 160;
  const phases = [];
  for (let start = from; start + window <= samples.length; start += window) {
    let re = 0;
    let im = 0;
    for (let i = start; i < start + window; i++) {
      const angle = (-2 * Math.PI * TONE_HZ * i) / 16000;
      re += samples[i] * Math.cos(angle);
      im += samples[i] * Math.sin(angle);
    }
    phases.push({ at: start, phase: Math.atan2(im, re) });
  }
  const jumps = [];
  for (let i = 1; i < phases.length; i++) {
    let step = phases[i].phase - phases[i - 1].phase;
    while (step > Math.PI) step -= 2 * Math.PI;
    while (step < -Math.PI) step += 2 * Math.PI;
    if (Math.abs(step) > 0.3) jumps.push(`${phases[i].at / 16} ms (${step.toFixed(2)} rad)`);
  }
  return jumps;
}

// A loopback server that keeps every request body it receives.
async function startBodySink() {
  const bodies = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      bodies.push(Buffer.concat(chunks));
      res.end('{}');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { bodies, port: server.address().port, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Runs in the page: sends the held recording as the whole body of a POST with the shell's fetch.
function sendHeld(url, held, done) {
  const { fetch, heldBytesFile } = window.__TAMBERLO__.http;
  fetch(url, { method: 'POST', body: heldBytesFile(held, 'recording.wav', 'audio/wav') })
    .then((response) => response.text())
    .then(
      () => done({ ok: true }),
      (error) => done({ ok: false, error: String((error && error.message) || error) }),
    );
}

describe('native capture from the main page', () => {
  let app;
  let dir;
  let sink;
  const modules = [];
  let reader = null;

  /** The WAV a stop answer holds, as the upload sends it (base64, for decodeWav). */
  async function heldWav(stop) {
    assert.equal(stop.ok, true, stop.error);
    assert.deepEqual(Object.keys(stop.value).sort(), ['held', 'size']);
    const before = sink.bodies.length;
    const sent = await app.driver.executeAsyncScript(sendHeld, `http://localhost:${sink.port}/`, stop.value.held);
    assert.equal(sent.ok, true, sent.error);
    const body = sink.bodies[before];
    assert.equal(body.length, stop.value.size);
    return body.toString('base64');
  }

  before(async () => {
    sink = await startBodySink();
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlo-capture-'));
    await makeTone(path.join(dir, 'tone.wav'), 2);
    await makeTone(path.join(dir, 'long-tone.wav'), 6);
    app = await startApp({ env: { TAMBERLO_LOG: 'tamberlo_lib::audio=info', TAMBERLO_LOG_STYLE: 'never' } });
    await app.switchToLabel('main');
    await app.waitForLoad();
  });

  after(async () => {
    if (reader) await reader.stop();
    await pactl('set-default-source', `${SESSION_SINK}.monitor`).catch(() => {});
    for (const module of modules) await pactl('unload-module', module).catch(() => {});
    if (app) await app.stop();
    if (sink) await sink.close();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  async function useSink(sink, options) {
    if (options) modules.push(await pactl('load-module', 'module-null-sink', `sink_name=${sink}`, ...options));
    await pactl('set-default-source', `${sink}.monitor`);
    if (reader) await reader.stop();
    reader = await keepMonitorLive(dir, sink);
  }

  function audioRecords() {
    return parseLogRecords(app.stderr()).filter((record) => record.target === 'tamberlo_lib::audio');
  }

  test('has_native_audio sees the null source', async () => {
    assert.deepEqual(await app.invoke('has_native_audio'), { ok: true, value: true });
  });

  const devices = [
    { sink: SESSION_SINK, options: null, rate: 48000, format: 'Recording at 48000 Hz, 2 channels, format I16' },
    {
      sink: 'tamberlo_mono_441',
      options: ['rate=44100', 'channels=1', 'format=float32le'],
      rate: 44100,
      format: 'Recording at 44100 Hz, 1 channels, format F32',
    },
  ];
  for (const device of devices) {
    test(`a 2 s tone from ${device.rate} Hz comes back as a 16 kHz WAV of the recording`, async (t) => {
      await useSink(device.sink, device.options);
      const recordsBefore = audioRecords().length;

      assert.deepEqual(await app.invoke('start_native_recording'), { ok: true, value: device.rate });
      const started = performance.now();
      assert.deepEqual(await app.invoke('start_native_recording'), {
        ok: false,
        error: 'Already recording',
        errorType: 'string',
      });
      await play(device.sink, path.join(dir, 'tone.wav'));
      const recorded = (performance.now() - started) / 1000;
      const stop = await app.invoke('stop_native_recording');
      const samples = decodeWav(await heldWav(stop));
      const seconds = samples.length / 16000;
      assert.ok(recorded >= 2 && recorded < 3.5, `paplay took ${recorded} s`);
      assert.ok(Math.abs(seconds - recorded) <= 0.35, `a WAV of ${seconds} s for a recording of ${recorded} s`);
      const frequency = dominantFrequency(samples);
      assert.ok(Math.abs(frequency - TONE_HZ) <= 5, `dominant frequency ${frequency} Hz`);
      t.diagnostic(`recorded ${recorded.toFixed(3)} s, WAV ${seconds.toFixed(3)} s, ${frequency.toFixed(1)} Hz`);
      t.diagnostic(`recorded ${recorded.toFixed(3)} s, WAV ${seconds.toFixed(3)} s, ${frequency.toFixed(1)} Hz`);

      assert.deepEqual(await app.invoke('stop_native_recording'), {
        ok: false,
        error: 'Not recording',
        errorType: 'string',
      });
      const messages = audioRecords()
        .slice(recordsBefore)
        .map((record) => record.message);
      assert.ok(messages.includes(device.format), messages.join('\n'));
      const wavBytes = 44 + 2 * samples.length;
      assert.ok(messages.includes(`WAV held: ${wavBytes} bytes as ${stop.value.held}`), messages.join('\n'));
    });
  }

  test('a held recording is sent again until a new recording starts; then, or once released, it is refused', async () => {
    await useSink(SESSION_SINK, null);
    const url = `http://localhost:${sink.port}/`;
    const record = async () => {
      assert.equal((await app.invoke('start_native_recording')).ok, true);
      await sleep(200);
      return app.invoke('stop_native_recording');
    };
    const first = await record();
    const once = await heldWav(first);
    assert.equal(await heldWav(first), once, 'a retry sends the same bytes');

    const second = await record();
    assert.notEqual(second.value.held, first.value.held);
    const refused = await app.driver.executeAsyncScript(sendHeld, url, first.value.held);
    assert.deepEqual(refused, {
      ok: false,
      error: `fetch: no held bytes ${first.value.held} for this page (unknown or released)`,
    });
    await heldWav(second);
    assert.deepEqual(await app.invoke('plugin:http|release_held', { held: second.value.held }), { ok: true, value: true });
    assert.equal((await app.driver.executeAsyncScript(sendHeld, url, second.value.held)).ok, false);
  });

  test('a tone already playing is in the WAV from its first 20 ms to its end without a gap', async (t) => {
    await useSink(SESSION_SINK, null);
    const tone = spawnProcess('paplay', [`--device=${SESSION_SINK}`, path.join(dir, 'long-tone.wav')]);
    try {
      // The tone on the monitor: the keep-alive reader's latest samples are loud.
      const keepalive = fs
        .readdirSync(dir)
        .filter((name) => name.startsWith(`${SESSION_SINK}-`) && name.endsWith('-keepalive.raw'))
        .sort()
        .at(-1);
      await waitFor(
        () => {
          const bytes = fs.readFileSync(path.join(dir, keepalive));
          for (let at = Math.max(0, (bytes.length - 4096) & ~3); at + 1 < bytes.length; at += 2) {
            if (Math.abs(bytes.readInt16LE(at)) > 1000) return true;
          }
          return false;
        },
        { what: 'the tone on the monitor' },
      );
      assert.deepEqual(await app.invoke('start_native_recording'), { ok: true, value: 48000 });
      const started = performance.now();
      // Time itself: the WAV's length is checked against it.
      await sleep(2000);
      const recorded = (performance.now() - started) / 1000;
      const stop = await app.invoke('stop_native_recording');
      const samples = decodeWav(await heldWav(stop));
      const seconds = samples.length / 16000;
      assert.ok(Math.abs(seconds - recorded) <= 0.35, `a WAV of ${seconds} s for a recording of ${recorded} s`);
      const level = rms(samples);
      assert.ok(level > 1000, `the recording is silent (RMS ${level})`);
      const firstLoud = samples.findIndex((value) => Math.abs(value) > level / 2);
      assert.ok(firstLoud >= 0 && firstLoud < 320, `the tone starts at sample ${firstLoud}`);
      // From the first 20 ms on, every 10 ms window carries the tone, in phase with the one before.
      const window = 160;
      for (let start = 320; start + window <= samples.length; start += window) {
        const windowLevel = rms(samples.subarray(start, start + window));
        assert.ok(windowLevel > level / 2, `a gap at ${start / 16} ms: RMS ${windowLevel} of ${level}`);
      }
      assert.deepEqual(phaseJumps(samples, 320), [], 'dropouts');
      assert.ok(Math.abs(dominantFrequency(samples) - TONE_HZ) <= 5);
      t.diagnostic(`tone from sample ${firstLoud}; WAV ${seconds.toFixed(3)} s for ${recorded.toFixed(3)} s`);
    } finally {
      await tone.stop();
    }
  });

  test('a source in another sample format fails at once with the timeout text', async (t) => {
    await useSink('tamberlo_s32', ['rate=48000', 'channels=2', 'format=s32le']);
    const recordsBefore = audioRecords().length;
    const began = performance.now();
    assert.deepEqual(await app.invoke('start_native_recording'), { ok: false, error: TIMEOUT_TEXT, errorType: 'string' });
    const took = performance.now() - began;
    t.diagnostic(`the start failed after ${took.toFixed(0)} ms`);
    assert.ok(took < 1500, `the start took ${took} ms, as if it waited for the deadline`);
    const errors = audioRecords()
      .slice(recordsBefore)
      .filter((record) => record.level === 'ERROR')
      .map((record) => record.message);
    assert.deepEqual(errors, ['Unsupported sample format: I32']);
    assert.deepEqual(await app.invoke('stop_native_recording'), { ok: false, error: 'Not recording', errorType: 'string' });
  });
});

describe('native capture without a sound server', () => {
  test('has_native_audio is false and a start finds no device', async () => {
    const app = await startApp({ env: { PULSE_SERVER: 'unix:/nonexistent/tamberlo-test/pulse/native' } });
    try {
      await app.switchToLabel('main');
      await app.waitForLoad();
      assert.deepEqual(await app.invoke('has_native_audio'), { ok: true, value: false });
      // The refusal says why, in libpulse's words, after the text the page recognises.
      assert.deepEqual(await app.invoke('start_native_recording'), {
        ok: false,
        error: 'No input device available: no sound server is running: Connection refused',
        errorType: 'string',
      });
      assert.deepEqual(await app.invoke('stop_native_recording'), { ok: false, error: 'Not recording', errorType: 'string' });
    } finally {
      await app.stop();
    }
  });
});
