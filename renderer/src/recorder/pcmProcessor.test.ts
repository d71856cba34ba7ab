// @vitest-environment node
// The PCM worklet, run outside an audio context: a stand-in for the worklet globals collects what it posts.
import { beforeAll, describe, expect, test } from "vitest";
import source from "../../public/workers/pcm-processor.js?raw";

interface Processor {
  process(inputs: Float32Array[][]): boolean;
  port: { onmessage: ((event: { data: unknown }) => void) | null; posted: { data: ArrayBuffer; transfer: unknown[] }[] };
}

let ProcessorClass: new () => Processor;
let registeredName = "";

beforeAll(() => {
  class AudioWorkletProcessor {
    port = {
      onmessage: null,
      posted: [] as { data: ArrayBuffer; transfer: unknown[] }[],
      postMessage(data: ArrayBuffer, transfer: unknown[]) {
        this.posted.push({ data, transfer });
      },
    };
  }
  const registerProcessor = (name: string, processor: new () => Processor) => {
    registeredName = name;
    ProcessorClass = processor;
  };
  new Function("AudioWorkletProcessor", "registerProcessor", source)(AudioWorkletProcessor, registerProcessor);
});

const block = (values: number[] | number, length = 128) =>
  typeof values === "number" ? new Float32Array(length).fill(values) : Float32Array.from(values);
const framesOf = (processor: Processor) => processor.port.posted.map(({ data }) => Array.from(new Int16Array(data)));

describe("PcmProcessor", () => {
  test("registers as pcm-processor", () => {
    expect(registeredName).toBe("pcm-processor");
  });

  test.each([
    [-1, -32768],
    [1, 32767],
    [0.5, 16383],
    [-0.5, -16384],
    [1.5, 32767],
    [-7, -32768],
    [0, 0],
    [Number.NaN, 0],
    [0.00002, 0],
    [-0.00004, -1],
  ])("sample %d becomes %d", (sample, expected) => {
    const processor = new ProcessorClass();
    processor.process([[block([sample])]]);
    processor.port.onmessage!({ data: "stop" });
    expect(framesOf(processor)).toEqual([[expected]]);
  });

  test("4,100 samples: one frame of 4,096 as they fill, the last 4 at the stop; then the node ends", () => {
    const processor = new ProcessorClass();
    const sizes: number[] = [];
    let fed = 0;
    while (fed + 128 <= 4096) {
      expect(processor.process([[block(0.25)]])).toBe(true);
      fed += 128;
    }
    sizes.push(...processor.port.posted.map((p) => p.data.byteLength));
    expect(processor.process([[block(0.25, 4)]])).toBe(true);
    processor.port.onmessage!({ data: "stop" });
    expect(sizes).toEqual([8192]);
    expect(processor.port.posted.map((p) => p.data.byteLength)).toEqual([8192, 8]);
    expect(processor.port.posted.every((p) => p.transfer[0] === p.data)).toBe(true);
    expect(processor.process([[block(0.25)]])).toBe(false);
    expect(processor.port.posted).toHaveLength(2);
  });

  test("a block crossing the frame boundary is split, order kept", () => {
    const processor = new ProcessorClass();
    const ramp = Float32Array.from({ length: 4096 + 10 }, (_, i) => (i % 100) / 100);
    processor.process([[ramp]]);
    processor.port.onmessage!({ data: "stop" });
    const [first, last] = framesOf(processor);
    expect(first).toHaveLength(4096);
    expect(last).toEqual(Array.from(ramp.subarray(4096), (v) => Math.trunc(v * 32767)));
    expect(first[99]).toBe(Math.trunc(0.99 * 32767));
  });

  test("only the first channel of the first input counts; a missing input keeps the node alive", () => {
    const processor = new ProcessorClass();
    expect(processor.process([])).toBe(true);
    expect(processor.process([[]])).toBe(true);
    expect(processor.process([[new Float32Array(0)]])).toBe(true);
    processor.process([[block([0.5]), block([-1])], [block([1])]]);
    processor.port.onmessage!({ data: "stop" });
    expect(framesOf(processor)).toEqual([[16383]]);
  });

  test("a stop with an empty buffer posts nothing; other messages are ignored", () => {
    const processor = new ProcessorClass();
    processor.port.onmessage!({ data: "pause" });
    expect(processor.process([[block(0.1)]])).toBe(true);
    processor.port.onmessage!({ data: "stop" });
    processor.port.onmessage!({ data: "stop" });
    expect(processor.port.posted).toHaveLength(1);
  });
});
