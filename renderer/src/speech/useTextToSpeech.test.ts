import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { AUTH_STORAGE_KEY, BACKEND_URL_STORAGE_KEY } from "../backend/apiClient";
import { failureText } from "../backend/failureText";
import { bindLookup } from "../i18n/i18n";
import { ttsAudioCache, useTextToSpeech } from "./useTextToSpeech";

// A stand-in for the page's audio element: records what is played and lets a test end it.
class FakeAudio {
  static made: FakeAudio[] = [];
  /** Every start, in order: the player and its source. */
  static starts: FakeAudio[] = [];
  static failPlay: Error | null = null;
  paused = true;
  currentTime = 0;
  onended: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(public src: string) {
    FakeAudio.made.push(this);
  }
  play() {
    if (FakeAudio.failPlay) return Promise.reject(FakeAudio.failPlay);
    FakeAudio.starts.push(this);
    this.paused = false;
    this.currentTime = 0.01;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
  end() {
    this.paused = true;
    this.onended?.();
  }
}

type Handler = (body: { text: string; language: string }) => Response | Promise<Response>;
let handler: Handler;
const ttsRequests: { url: string; headers: Record<string, string>; body: { text: string; language: string } }[] = [];
const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });
const WAV_BASE64 = btoa("RIFF....WAVEfmt ");
let urls = 0;
let run = 0;
/** A text no earlier test has spoken. */
const said = (text: string) => `${text} #${run}`;

beforeEach(() => {
  ttsAudioCache.clear();
  FakeAudio.made = [];
  FakeAudio.starts = [];
  // Players stay loaded across views for the page's life: each test speaks texts of its own.
  run += 1;
  FakeAudio.failPlay = null;
  ttsRequests.length = 0;
  urls = 0;
  localStorage.clear();
  localStorage.setItem(AUTH_STORAGE_KEY, JSON.stringify({ token: "tok" }));
  localStorage.setItem(BACKEND_URL_STORAGE_KEY, "http://backend.test");
  handler = () => json(200, { audioContent: WAV_BASE64 });
  vi.stubGlobal("Audio", FakeAudio);
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    const body = JSON.parse(init.body as string);
    ttsRequests.push({ url, headers: Object.fromEntries(new Headers(init.headers).entries()), body });
    return handler(body);
  });
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:speech-${++urls}`);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((yes) => (resolve = yes));
  return { promise, resolve };
}

const mount = () => renderHook(() => useTextToSpeech());
type Speech = ReturnType<typeof mount>["result"];
const play = (speech: Speech, text: string, language: string, id: string) => act(() => speech.current.play(text, language, id));
const state = (speech: Speech) => ({ isPlaying: speech.current.isPlaying, playingId: speech.current.playingId });

describe("useTextToSpeech", () => {
  test("the first play fetches and plays the WAV; the same text and language again plays from the cache", async () => {
    const bonjour = said("Bonjour");
    const { result: speech } = mount();
    await play(speech, bonjour, "fr", "source");
    expect(ttsRequests).toEqual([
      {
        url: "http://backend.test/api/tts",
        headers: { "content-type": "application/json", authorization: "Bearer tok" },
        body: { text: bonjour, language: "fr" },
      },
    ]);
    expect(FakeAudio.starts).toHaveLength(1);
    expect(FakeAudio.starts[0].paused).toBe(false);
    expect(state(speech)).toEqual({ isPlaying: true, playingId: "source" });
    expect(ttsAudioCache.has(`fr::${bonjour}`)).toBe(true);

    act(() => FakeAudio.starts[0].end());
    expect(state(speech)).toEqual({ isPlaying: false, playingId: null });

    await play(speech, bonjour, "fr", "source");
    expect(ttsRequests).toHaveLength(1);
    expect(FakeAudio.starts).toHaveLength(2);
    expect(FakeAudio.starts[1].src).toBe(FakeAudio.starts[0].src);
    expect(FakeAudio.starts[1].currentTime).toBeGreaterThan(0);
    act(() => FakeAudio.starts[1].end());
    // Another language of the same text is another speech.
    await play(speech, bonjour, "en", "source");
    expect(ttsRequests).toHaveLength(2);
    expect(FakeAudio.starts[2].src).not.toBe(FakeAudio.starts[0].src);
  });

  test("the playing button stops its speech; the other button switches to its text", async () => {
    const [bonjour, hello] = [said("Bonjour"), said("Hello")];
    const { result: speech } = mount();
    await play(speech, bonjour, "fr", "source");
    const first = FakeAudio.starts[0];
    await play(speech, hello, "en", "translation");
    expect(first.paused).toBe(true);
    expect(first.currentTime).toBe(0);
    expect(state(speech)).toEqual({ isPlaying: true, playingId: "translation" });
    expect(FakeAudio.starts[1].paused).toBe(false);

    await play(speech, hello, "en", "translation");
    expect(FakeAudio.starts[1].paused).toBe(true);
    expect(FakeAudio.starts).toHaveLength(2);
    expect(state(speech)).toEqual({ isPlaying: false, playingId: null });
    // The end of a speech that was stopped changes nothing any more.
    await play(speech, bonjour, "fr", "source");
    const again = FakeAudio.starts[2];
    first.onended?.();
    expect(state(speech)).toEqual({ isPlaying: true, playingId: "source" });
    expect(again.paused).toBe(false);
  });

  test("two views playing the same speech at once each get a player of their own", async () => {
    const hola = said("Hola");
    const first = mount().result;
    const second = mount().result;
    await play(first, hola, "es", "learn-source-1");
    await play(second, hola, "es", "source-9");
    expect(ttsRequests).toHaveLength(1);
    expect(FakeAudio.starts).toHaveLength(2);
    expect(FakeAudio.starts[0]).not.toBe(FakeAudio.starts[1]);
    expect(FakeAudio.starts.map((audio) => audio.paused)).toEqual([false, false]);
  });

  test.each([
    ["a stop", (speech: Speech) => act(() => speech.current.stop())],
    ["another play", (speech: Speech) => play(speech, said("Hello"), "en", "translation")],
  ])("a fetch overtaken by %s is cached but not started", async (_what, overtake) => {
    const bonjour = said("Bonjour");
    const answer = deferred<Response>();
    handler = ({ text }) => (text === bonjour ? answer.promise : json(200, { audioContent: WAV_BASE64 }));
    const { result: speech } = mount();
    let first!: Promise<void>;
    act(() => {
      first = speech.current.play(bonjour, "fr", "source");
    });
    expect(state(speech)).toEqual({ isPlaying: true, playingId: "source" });
    await overtake(speech);
    const starts = FakeAudio.starts.length;
    const after = state(speech);
    await act(async () => {
      answer.resolve(json(200, { audioContent: WAV_BASE64 }));
      await first;
    });
    expect(FakeAudio.starts.length).toBe(starts);
    expect(state(speech)).toEqual(after);
    expect(ttsAudioCache.has(`fr::${bonjour}`)).toBe(true);
    // Played later, it comes from the cache.
    const requests = ttsRequests.length;
    if (speech.current.isPlaying) act(() => speech.current.stop());
    await play(speech, bonjour, "fr", "source");
    expect(ttsRequests.length).toBe(requests);
    expect(FakeAudio.starts.at(-1)?.paused).toBe(false);
  });

  test("a second play while the first fetch of the same text runs shares that fetch", async () => {
    const hola = said("Hola");
    const answer = deferred<Response>();
    handler = () => answer.promise;
    const first = mount().result;
    const second = mount().result;
    let pending!: Promise<void>[];
    act(() => {
      pending = [first.current.play(hola, "es", "learn-source-1"), second.current.play(hola, "es", "source-9")];
    });
    await act(async () => {
      answer.resolve(json(200, { audioContent: WAV_BASE64 }));
      await Promise.all(pending);
    });
    expect(ttsRequests).toHaveLength(1);
    expect(FakeAudio.starts.map((audio) => audio.paused)).toEqual([false, false]);
  });

  const failures: [string, () => void, string][] = [
    ["no stored token", () => localStorage.removeItem(AUTH_STORAGE_KEY), "Authentication required"],
    ["a refusal with an error field", () => (handler = () => json(429, { error: "Quota exceeded" })), "Quota exceeded"],
    ["a refusal without one", () => (handler = () => json(500, {})), "Server error: 500"],
    [
      "a refusal that is not JSON",
      () => (handler = () => new Response("<html>", { status: 500 })),
      "The Tamberlo service sent an answer that cannot be read",
    ],
    ["an answer without audio", () => (handler = () => json(200, {})), "The Tamberlo service sent an answer that cannot be read"],
    [
      "no answer at all",
      () =>
        (handler = () => {
          throw new TypeError("Failed to connect to localhost port 39327 after 0 ms: Couldn't connect to server");
        }),
      "Cannot reach the Tamberlo service",
    ],
    [
      "a player that cannot start",
      () => (FakeAudio.failPlay = new DOMException("not allowed", "NotAllowedError")),
      "Speech playback failed",
    ],
  ];
  test.each(failures)("%s: the console line, the failure told as %j, the button back at rest", async (_what, arrange, shown) => {
    arrange();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const told: unknown[] = [];
    const { result: speech } = renderHook(() => useTextToSpeech({ onFailure: (error) => told.push(error) }));
    await play(speech, said("Bonjour"), "fr", "source");
    expect(errors).toHaveBeenCalledTimes(1);
    expect(errors.mock.calls[0][0]).toBe("[TTS] Playback error:");
    expect(told.map((error) => failureText(error, bindLookup("en"), "recorder.speech_failed"))).toEqual([shown]);
    expect(state(speech)).toEqual({ isPlaying: false, playingId: null });
  });

  test.each(["", "  \n "])("nothing to say (%j): no request, nothing plays, no failure", async (text) => {
    const told: unknown[] = [];
    const { result: speech } = renderHook(() => useTextToSpeech({ onFailure: (error) => told.push(error) }));
    await play(speech, text, "fr", "source");
    expect(ttsRequests).toEqual([]);
    expect(FakeAudio.starts).toEqual([]);
    expect(told).toEqual([]);
    expect(state(speech)).toEqual({ isPlaying: false, playingId: null });
  });

  test("a view that goes away stops its speech", async () => {
    const view = mount();
    await play(view.result, said("Bonjour"), "fr", "source");
    view.unmount();
    expect(FakeAudio.starts[0].paused).toBe(true);
  });
});
