// POST /api/transcribe for the stand-in backend: takes the multipart upload of one recording, checks
// that the "audio" part is a 16 kHz mono 16-bit PCM WAV file (400 otherwise) and answers a
// BackendTranscribeResponse whose source_text describes the audio itself ("2.00 s, 440 Hz"), so a
// test can tell that the real recording reached the backend.
//
// What arrived is in the request log (the control port's GET /log): the server records the parts
// there (lib/multipart.mjs), and this route adds `transcribe: {query, audio}` to the entry: the query
// as decoded [key, value] pairs and the audio's format, duration and dominant frequency. Status, body
// and delay faults are the server's per-route switches (lib/faults.mjs, route "POST /api/transcribe").

import { isMultipart } from '../lib/multipart.mjs';

const EXPECTED = { format: 1, channels: 1, sampleRate: 16000, bitsPerSample: 16 };

function sendJson(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

/** Reads a RIFF/WAVE file; answers {samples (Int16Array), sampleRate, ...} or {error}. */
export function readWav(bytes) {
  const buffer = Buffer.from(bytes);
  if (buffer.length < 12 || buffer.toString('latin1', 0, 4) !== 'RIFF' || buffer.toString('latin1', 8, 12) !== 'WAVE') {
    return { error: 'not a RIFF/WAVE file' };
  }
  const riffSize = buffer.readUInt32LE(4);
  if (riffSize !== buffer.length - 8) return { error: `RIFF size ${riffSize} does not match the file (${buffer.length - 8})` };
  let format = null;
  let data = null;
  for (let offset = 12; offset < buffer.length; ) {
    if (offset + 8 > buffer.length) return { error: 'truncated chunk header' };
    const id = buffer.toString('latin1', offset, offset + 4);
    const size = buffer.readUInt32LE(offset + 4);
    const start = offset + 8;
    if (start + size > buffer.length) return { error: `chunk "${id}" runs past the end of the file` };
    if (id === 'fmt ') {
      if (size < 16) return { error: 'fmt chunk too short' };
      format = {
        format: buffer.readUInt16LE(start),
        channels: buffer.readUInt16LE(start + 2),
        sampleRate: buffer.readUInt32LE(start + 4),
        byteRate: buffer.readUInt32LE(start + 8),
        blockAlign: buffer.readUInt16LE(start + 12),
        bitsPerSample: buffer.readUInt16LE(start + 14),
      };
    } else if (id === 'data') {
      data = buffer.subarray(start, start + size);
    }
    offset = start + size + (size % 2);
  }
  if (!format) return { error: 'no fmt chunk' };
  if (!data) return { error: 'no data chunk' };
  for (const [key, value] of Object.entries(EXPECTED)) {
    if (format[key] !== value) return { error: `${key} is ${format[key]}, expected ${value}` };
  }
  if (format.blockAlign !== 2 || format.byteRate !== 32000) {
    return { error: `block align ${format.blockAlign} and byte rate ${format.byteRate} do not match 16 kHz mono 16-bit` };
  }
  if (data.length % 2 !== 0) return { error: `data size ${data.length} is not a whole number of samples` };
  const samples = new Int16Array(data.length / 2);
  for (let i = 0; i < samples.length; i++) samples[i] = data.readInt16LE(i * 2);
  return { samples, ...format };
}

// In-place radix-2 FFT over (re, im), length a power of two.
function fft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let length = 2; length <= n; length <<= 1) {
    const angle = (-2 * Math.PI) / length;
    const wr = Math.cos(angle);
    const wi = Math.sin(angle);
    for (let i = 0; i < n; i += length) {
      let cr = 1;
      let ci = 0;
      for (let k = 0; k < length / 2; k++) {
        const a = i + k;
        const b = a + length / 2;
        const tr = re[b] * cr - im[b] * ci;
        const ti = re[b] * ci + im[b] * cr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
        const next = cr * wr - ci * wi;
        ci = cr * wi + ci * wr;
        cr = next;
      }
    }
  }
}

/** The strongest frequency of the samples in Hz (Hann window, parabolic peak), or null for silence. */
export function dominantFrequency(samples, sampleRate) {
  if (samples.length < 2 || !samples.some((value) => value !== 0)) return null;
  let n = 1;
  while (n < samples.length && n < 1 << 17) n <<= 1;
  const re = new Float64Array(n);
  const im = new Float64Array(n);
  const used = Math.min(samples.length, n);
  for (let i = 0; i < used; i++) re[i] = samples[i] * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (used - 1)));
  fft(re, im);
  let peak = 1;
  const power = (k) => re[k] * re[k] + im[k] * im[k];
  for (let k = 2; k < n / 2; k++) if (power(k) > power(peak)) peak = k;
  const [a, b, c] = [power(peak - 1), power(peak), power(peak + 1)].map((value) => Math.sqrt(value));
  const denominator = a - 2 * b + c;
  const shift = denominator === 0 ? 0 : (0.5 * (a - c)) / denominator;
  return ((peak + shift) * sampleRate) / n;
}

export function describeAudio(wav) {
  const seconds = (wav.samples.length / wav.sampleRate).toFixed(2);
  const frequency = dominantFrequency(wav.samples, wav.sampleRate);
  return frequency === null ? `${seconds} s, silence` : `${seconds} s, ${Math.round(frequency)} Hz`;
}

// The audio part's bytes (the log keeps only their size and hash), parsed by the same parser as the
// log's part list.
async function audioPart(contentType, body) {
  try {
    const form = await new Response(body, { headers: { 'content-type': contentType } }).formData();
    const audio = form.get('audio');
    if (audio === null) return { error: 'missing audio part' };
    if (typeof audio === 'string') return { error: 'the audio part is not a file' };
    return { bytes: Buffer.from(await audio.arrayBuffer()) };
  } catch (error) {
    return { error: `invalid multipart body: ${error?.message ?? error}` };
  }
}

export function registerTranscribeRoutes(routes) {
  let count = 0;

  routes.set('POST /api/transcribe', async (req, res, { url, body, entry }) => {
    const record = { query: [...url.searchParams.entries()], audio: null };
    entry.transcribe = record;
    const contentType = req.headers['content-type'];
    if (!isMultipart(contentType)) return sendJson(res, 400, { error: 'expected multipart/form-data' });
    const audio = await audioPart(contentType, body);
    if (audio.error) return sendJson(res, 400, { error: audio.error });
    const wav = readWav(audio.bytes);
    if (wav.error) return sendJson(res, 400, { error: `invalid WAV: ${wav.error}` });
    const description = describeAudio(wav);
    record.audio = {
      sampleRate: wav.sampleRate,
      channels: wav.channels,
      bitsPerSample: wav.bitsPerSample,
      durationSeconds: wav.samples.length / wav.sampleRate,
      dominantHz: dominantFrequency(wav.samples, wav.sampleRate),
      description,
    };
    count += 1;
    const target = url.searchParams.get('target_lang');
    sendJson(res, 200, {
      session_id: `standin-session-${count}`,
      transcription_id: `standin-transcription-${count}`,
      source_text: description,
      translated_text: target ? `[${target}] ${description}` : null,
      mode: target ? 'translation' : 'transcription',
    });
  });
}
