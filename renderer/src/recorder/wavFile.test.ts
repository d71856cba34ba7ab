// @vitest-environment node
import { describe, expect, test } from "vitest";
import { readWav } from "../../../standin/lib/transcriber.mjs";
import { encodeWav } from "./wavFile";

/** A frame of 16-bit little-endian samples, as the worklet posts it. */
function frame(samples: number[]): ArrayBuffer {
  return new Int16Array(samples).buffer;
}

const u32 = (wav: Uint8Array, at: number) => new DataView(wav.buffer).getUint32(at, true);

describe("encodeWav", () => {
  test.each([
    { name: "no audio", frames: [] as number[][], bytes: 44, riff: 36, data: 0 },
    { name: "one sample", frames: [[-32768]], bytes: 46, riff: 38, data: 2 },
    {
      name: "one second in full frames and a short last one",
      frames: [new Array(4096 * 3).fill(7), new Array(3712).fill(-7)],
      bytes: 32_044,
      riff: 32_036,
      data: 32_000,
    },
  ])("$name: the sizes in the header match the file", ({ frames, bytes, riff, data }) => {
    const wav = encodeWav(frames.map(frame));
    expect(wav.length).toBe(bytes);
    expect(u32(wav, 4)).toBe(riff);
    expect(u32(wav, 40)).toBe(data);
  });

  test("a reader of 16 kHz mono 16-bit WAV files gets every sample back, in frame order", () => {
    const first = Array.from({ length: 4096 }, (_, i) => ((i * 97) % 65_536) - 32_768);
    const last = [32_767, -1, 0, 12_345];
    const read = readWav(encodeWav([frame(first), frame(last)]));
    if ("error" in read) throw new Error(read.error);
    expect(read.sampleRate).toBe(16_000);
    expect(Array.from(read.samples)).toEqual([...first, ...last]);
  });
});
