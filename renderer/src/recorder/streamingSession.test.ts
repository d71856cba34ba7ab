// @vitest-environment node
import { describe, expect, test } from "vitest";
import {
  buildSocketUrl,
  levelBands,
  levelOf,
  MAX_PENDING_FRAMES,
  parseServerMessage,
  routeFrame,
  statusKey,
  type StreamingFlags,
} from "./streamingSession";

const off: StreamingFlags = { autoReformulate: false, writingTone: "standard", writingFormat: "paragraph", dictationMode: false };
const on: StreamingFlags = { autoReformulate: true, writingTone: "standard", writingFormat: "paragraph", dictationMode: true };
const frEn = { sourceLang: "fr", targetLang: "en" };

describe("socket URL", () => {
  test.each([
    [
      "plain HTTP with a port, transcription, both off",
      "http://127.0.0.1:8787",
      "transcription",
      off,
      "ws://127.0.0.1:8787/ws/transcribe?source_lang=fr",
    ],
    [
      "HTTPS, translation, reformulation and dictation on",
      "https://api.example.com",
      "translation",
      on,
      "wss://api.example.com/ws/transcribe?source_lang=fr&target_lang=en&auto_reformulate=true&tone=standard&format=paragraph&dictation_mode=true",
    ],
    [
      "a path prefix stays",
      "https://example.com/backend",
      "transcription",
      off,
      "wss://example.com/backend/ws/transcribe?source_lang=fr",
    ],
    [
      "dictation alone",
      "http://h",
      "transcription",
      { ...off, dictationMode: true },
      "ws://h/ws/transcribe?source_lang=fr&dictation_mode=true",
    ],
    [
      "tone and format are form-encoded",
      "http://h",
      "transcription",
      { ...on, dictationMode: false, writingTone: "a b&c", writingFormat: "é" },
      "ws://h/ws/transcribe?source_lang=fr&auto_reformulate=true&tone=a+b%26c&format=%C3%A9",
    ],
  ] as const)("%s", (_case, base, viewMode, flags, expected) => {
    expect(buildSocketUrl(base, frEn, viewMode, flags)).toBe(expected);
  });
});

class Sink {
  sent: ArrayBuffer[] = [];
  constructor(public readyState: number) {}
  send(frame: ArrayBuffer) {
    this.sent.push(frame);
  }
}
const frame = (n: number) => new Uint8Array([n]).buffer;
const ids = (frames: ArrayBuffer[]) => frames.map((f) => new Uint8Array(f)[0]);

describe("frame router", () => {
  test.each([
    ["open and accepted: sent at once", 1, true, { sent: [9], pending: [] }],
    ["open, token not yet accepted: held back", 1, false, { sent: [], pending: [9] }],
    ["connecting: held back", 0, false, { sent: [], pending: [9] }],
    ["closing: dropped", 2, true, { sent: [], pending: [] }],
    ["closed: dropped", 3, false, { sent: [], pending: [] }],
  ] as const)("%s", (_case, readyState, authenticated, expected) => {
    const socket = new Sink(readyState);
    const pending: ArrayBuffer[] = [];
    routeFrame(socket, authenticated, pending, frame(9));
    expect({ sent: ids(socket.sent), pending: ids(pending) }).toEqual(expected);
  });

  test("no socket: dropped", () => {
    const pending: ArrayBuffer[] = [];
    routeFrame(null, false, pending, frame(1));
    expect(pending).toEqual([]);
  });

  test("at most 120 frames are held back, the oldest give way", () => {
    const socket = new Sink(0);
    const pending: ArrayBuffer[] = [];
    for (let n = 0; n < 200; n++) routeFrame(socket, false, pending, new Uint16Array([n]).buffer);
    expect(pending).toHaveLength(MAX_PENDING_FRAMES);
    expect(new Uint16Array(pending[0])[0]).toBe(80);
    expect(new Uint16Array(pending.at(-1)!)[0]).toBe(199);
  });
});

describe("server messages", () => {
  test.each([
    ['{"type":"auth_ok"}', { type: "auth_ok" }],
    ['{"type":"live_text","text":"hi"}', { type: "live_text", text: "hi" }],
    ["not json", null],
    ['"auth_ok"', null],
    ["[1]", null],
    ["null", null],
    ['{"text":"no type"}', null],
    ['{"type":7}', null],
  ])("%s", (text, expected) => {
    expect(parseServerMessage(text)).toEqual(expected);
  });

  test("binary data is no message", () => {
    expect(parseServerMessage(new ArrayBuffer(4))).toBeNull();
  });

  test.each([
    ["reformulating", "recorder.reformulating"],
    ["translating", "recorder.translating"],
    ["thinking", null],
    [undefined, null],
  ])("status %s shows %s", (status, key) => {
    expect(statusKey(status)).toBe(key);
  });
});

describe("levels", () => {
  test("the level is the unrounded mean of all 128 bins", () => {
    const bins = new Uint8Array(128);
    bins[0] = 255;
    bins[127] = 2;
    expect(levelOf(bins)).toBeCloseTo(257 / 128, 10);
  });

  test("band j is the mean of bins 1+3j to 3+3j; bin 0 and bins above 42 count for nothing", () => {
    const bins = new Uint8Array(128);
    bins[0] = 255;
    for (let k = 43; k < 128; k++) bins[k] = 255;
    bins[1] = 30;
    bins[2] = 60;
    bins[3] = 1;
    bins[40] = 10;
    bins[41] = 20;
    bins[42] = 40;
    const bands = levelBands(bins);
    expect(bands).toHaveLength(14);
    expect(bands[0]).toBeCloseTo(91 / 3, 10);
    expect(bands[13]).toBeCloseTo(70 / 3, 10);
    expect(bands.slice(1, 13)).toEqual(new Array(12).fill(0));
  });
});
