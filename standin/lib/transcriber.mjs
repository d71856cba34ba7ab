// The stand-in's "transcriber": instead of words it reports what it heard, the audio's duration and
// dominant frequency ("2.00 s, 440 Hz"), so a test can tell that the real recording reached the
// backend. Shared by the upload (POST /api/transcribe) and the live socket (/ws/transcribe), so both
// roads describe the same audio with the same text and answer the same record.

const EXPECTED = { format: 1, channels: 1, sampleRate: 16000, bitsPerSample: 16 };

/**
 * @typedef {{ samples: Int16Array, format: number, channels: number, sampleRate: number, byteRate: number,
 *   blockAlign: number, bitsPerSample: number }} Wav
 */

/**
 * Reads a RIFF/WAVE file; answers its samples and format, or {error}.
 * @returns {Wav | { error: string }}
 */
export function readWav(bytes) {
  const buffer = Buffer.from(bytes);
  if (buffer.length < 12 || buffer.toString('latin1', 0, 4) !== 'RIFF' || buffer.toString('latin1', 8, 12) !== 'WAVE') {
    return { error: 'not a RIFF/WAVE file' };
  }
  const riffSize = buffer.readUInt32LE(4);
  if (riffSize !== buffer.length - 8) return { error: `RIFF size ${riffSize} does not match the file (${buffer.length - 8})` };
  let format = null;
  let data = null;
  for (let offset = 12; offset < buffer.length;) {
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
  // At least four points, so that the peak search has a neighbour on both sides of every bin.
  let n = 4;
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
  // The parabola through a bin and its neighbours has its top within half a bin only when the bin is a
  // local maximum; with very few samples (DC or Nyquist stronger) it is not, and the unbounded shift
  // gave negative or absurd frequencies.
  const shift = denominator === 0 ? 0 : Math.max(-0.5, Math.min(0.5, (0.5 * (a - c)) / denominator));
  return ((peak + shift) * sampleRate) / n;
}

/**
 * "2.00 s, 440 Hz" (or "… s, silence"): the duration of all the samples; the frequency of the last
 * `frequencyWindow` samples when given (an interim description of a growing recording stays cheap),
 * else of the whole recording.
 */
/**
 * @param {{ samples: Int16Array, sampleRate: number }} audio
 * @param {{ frequencyWindow?: number }} [options]
 */
export function describeAudio({ samples, sampleRate }, { frequencyWindow } = {}) {
  const seconds = (samples.length / sampleRate).toFixed(2);
  const heard = frequencyWindow === undefined ? samples : samples.subarray(Math.max(0, samples.length - frequencyWindow));
  const frequency = dominantFrequency(heard, sampleRate);
  return frequency === null ? `${seconds} s, silence` : `${seconds} s, ${Math.round(frequency)} Hz`;
}

/**
 * The BackendTranscribeResponse for a described recording. A target language makes it a translation
 * ("[en] 2.00 s, 440 Hz"); without one translated_text is null and the mode "transcription".
 */
export function transcriptionResult({ sessionId, transcriptionId, description, targetLang }) {
  return {
    session_id: sessionId,
    transcription_id: transcriptionId,
    source_text: description,
    translated_text: targetLang ? `[${targetLang}] ${description}` : null,
    mode: targetLang ? 'translation' : 'transcription',
  };
}
