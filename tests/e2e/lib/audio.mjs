// Audio helpers of the end-to-end suites: tones played into the test session's PulseAudio null sink,
// and the checks of the WAV recordings that come back.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { spawnProcess, waitFor } from './harness.mjs';

const execFileAsync = promisify(execFile);

export const SESSION_SINK = 'vmic_sink';
export const TONE_HZ = 440;

export async function pactl(...args) {
  const { stdout } = await execFileAsync('pactl', args, { encoding: 'utf8' });
  return stdout.trim();
}

export async function makeTone(file, seconds) {
  await execFileAsync('sox', ['-n', '-r', '48000', '-c', '2', file, 'synth', String(seconds), 'sine', String(TONE_HZ)]);
}

/** Checks the 44-byte header of a 16 kHz mono 16-bit PCM WAV and answers its samples. */
export function decodeWav(base64) {
  const bytes = Buffer.from(base64, 'base64');
  assert.equal(bytes.toString('base64'), base64, 'the answer is not canonical base64');
  assert.ok(bytes.length >= 44, `a WAV of ${bytes.length} bytes`);
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
  assert.equal(bytes.readUInt32LE(4), bytes.length - 8);
  assert.equal(bytes.toString('latin1', 8, 16), 'WAVEfmt ');
  assert.deepEqual(
    [
      bytes.readUInt32LE(16),
      bytes.readUInt16LE(20),
      bytes.readUInt16LE(22),
      bytes.readUInt32LE(24),
      bytes.readUInt32LE(28),
      bytes.readUInt16LE(32),
      bytes.readUInt16LE(34),
    ],
    [16, 1, 1, 16000, 32000, 2, 16],
    'format block: size, PCM, channels, rate, bytes per second, frame size, bits',
  );
  assert.equal(bytes.toString('latin1', 36, 40), 'data');
  assert.equal(bytes.readUInt32LE(40), bytes.length - 44);
  const samples = new Int16Array((bytes.length - 44) / 2);
  for (let i = 0; i < samples.length; i++) samples[i] = bytes.readInt16LE(44 + 2 * i);
  return samples;
}

/** The power of one frequency in a block of samples (Goertzel), for the whole block. */
export function goertzelPower(samples, frequency, rate) {
  const coefficient = 2 * Math.cos((2 * Math.PI * frequency) / rate);
  let previous = 0;
  let beforePrevious = 0;
  for (let i = 0; i < samples.length; i++) {
    const current = samples[i] + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}

/** The strongest frequency between 50 Hz and 4 kHz of the audible part, to 0.1 Hz. */
export function dominantFrequency(samples, rate = 16000) {
  const peak = samples.reduce((max, value) => Math.max(max, Math.abs(value)), 0);
  assert.ok(peak > 1000, `the recording is silent (peak ${peak})`);
  let first = 0;
  while (Math.abs(samples[first]) < peak / 10) first++;
  let last = samples.length - 1;
  while (Math.abs(samples[last]) < peak / 10) last--;
  const audible = samples.subarray(first, last + 1);
  let best = 0;
  let bestPower = -1;
  const scan = (from, to, step) => {
    for (let frequency = from; frequency <= to; frequency += step) {
      const power = goertzelPower(audible, frequency, rate);
      if (power > bestPower) [best, bestPower] = [frequency, power];
    }
  };
  scan(50, 4000, 1);
  scan(best - 1, best + 1, 0.1);
  return best;
}

/**
 * A monitor reader asking for 10 ms latency. An idle null sink renders in blocks of about 2 s, so a
 * record stream on its monitor would otherwise get its first data up to 2 s late and lose what came
 * before; once a low-latency reader gets data, the monitor behaves like a microphone. The server moves
 * readers along when the default source changes, so each change needs a fresh one.
 */
export async function keepMonitorLive(dir, sink) {
  const file = path.join(dir, `${sink}-${Date.now()}-keepalive.raw`);
  const reader = spawnProcess('parec', ['--raw', '--latency-msec=10', `--device=${sink}.monitor`, file]);
  await waitFor(() => fs.existsSync(file) && fs.statSync(file).size > 0, {
    timeoutMs: 5000,
    what: `data on ${sink}.monitor`,
  });
  return reader;
}

export async function play(sink, file) {
  await execFileAsync('paplay', [`--device=${sink}`, file]);
}
