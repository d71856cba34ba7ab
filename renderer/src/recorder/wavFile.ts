// The streamed audio as the file the page's upload sends: the worklet's frames (16-bit little-endian mono
// PCM) behind the same 44-byte RIFF/WAVE header the native capture writes, so both roads upload one format.
import { SAMPLE_RATE } from "./streamingSession";

const HEADER_BYTES = 44;

function writeAscii(view: DataView, at: number, text: string): void {
  for (let i = 0; i < text.length; i++) view.setUint8(at + i, text.charCodeAt(i));
}

/** The frames, in order, as one WAV file of 16-bit mono samples at `sampleRate`. */
export function encodeWav(frames: readonly ArrayBuffer[], sampleRate = SAMPLE_RATE): Uint8Array {
  let pcmBytes = 0;
  for (const frame of frames) pcmBytes += frame.byteLength;
  const wav = new Uint8Array(HEADER_BYTES + pcmBytes);
  const view = new DataView(wav.buffer);
  writeAscii(view, 0, "RIFF");
  view.setUint32(4, 36 + pcmBytes, true);
  writeAscii(view, 8, "WAVE");
  writeAscii(view, 12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, 2 * sampleRate, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  writeAscii(view, 36, "data");
  view.setUint32(40, pcmBytes, true);
  let at = HEADER_BYTES;
  for (const frame of frames) {
    wav.set(new Uint8Array(frame), at);
    at += frame.byteLength;
  }
  return wav;
}
