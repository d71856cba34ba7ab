import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { AUTH_STORAGE_KEY, BACKEND_URL_STORAGE_KEY } from "../backend/apiClient";
import { ttsAudioCache, useTextToSpeech } from "./useTextToSpeech";

// A stand-in for the page's audio element: records what is played and lets a test end it.
class FakeAudio {
  static made: FakeAudio[] = [];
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

beforeEach(() => {
  ttsAudioCache.clear();
  FakeAudio.made = [];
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
    const { result: speech } = mount();
    await play(speech, "Bonjour", "fr", "source");
    expect(ttsRequests).toEqual([
      {
        url: "http://backend.test/api/tts",
        headers: { "content-type": "application/json", authorization: "Bearer tok" },
        body: { text: "Bonjour", language: "fr" },
      },
    ]);
    expect(FakeAudio.made).toHaveLength(1);
    expect(FakeAudio.made[0].paused).toBe(false);
    expect(state(speech)).toEqual({ isPlaying: true, playingId: "source" });
    expect([...ttsAudioCache.keys()]).toEqual(["fr::Bonjour"]);

    act(() => FakeAudio.made[0].end());
    expect(state(speech)).toEqual({ isPlaying: false, playingId: null });

    await play(speech, "Bonjour", "fr", "source");
    expect(ttsRequests).toHaveLength(1);
    expect(FakeAudio.made[1].src).toBe(FakeAudio.made[0].src);
    act(() => FakeAudio.made[1].end());
    // Another language of the same text is another speech.
    await play(speech, "Bonjour", "en", "source");
    expect(ttsRequests).toHaveLength(2);
  });

  test("the playing button stops its speech; the other button switches to its text", async () => {
    const { result: speech } = mount();
    await play(speech, "Bonjour", "fr", "source");
    const first = FakeAudio.made[0];
    await play(speech, "Hello", "en", "translation");
    expect(first.paused).toBe(true);
    expect(first.currentTime).toBe(0);
    expect(state(speech)).toEqual({ isPlaying: true, playingId: "translation" });
    expect(FakeAudio.made[1].paused).toBe(false);

    await play(speech, "Hello", "en", "translation");
    expect(FakeAudio.made[1].paused).toBe(true);
    expect(FakeAudio.made).toHaveLength(2);
    expect(state(speech)).toEqual({ isPlaying: false, playingId: null });
    // The end of a speech that was stopped changes nothing any more.
    await play(speech, "Bonjour", "fr", "source");
    act(() => first.end());
    expect(state(speech)).toEqual({ isPlaying: true, playingId: "source" });
  });

  test.each([
    ["a stop", (speech: Speech) => act(() => speech.current.stop())],
    ["another play", (speech: Speech) => play(speech, "Hello", "en", "translation")],
  ])("a fetch overtaken by %s is cached but not started", async (_what, overtake) => {
    const answer = deferred<Response>();
    handler = ({ text }) => (text === "Bonjour" ? answer.promise : json(200, { audioContent: WAV_BASE64 }));
    const { result: speech } = mount();
    let first!: Promise<void>;
    act(() => {
      first = speech.current.play("Bonjour", "fr", "source");
    });
    expect(state(speech)).toEqual({ isPlaying: true, playingId: "source" });
    await overtake(speech);
    const before = FakeAudio.made.length;
    const after = state(speech);
    await act(async () => {
      answer.resolve(json(200, { audioContent: WAV_BASE64 }));
      await first;
    });
    expect(FakeAudio.made.length).toBe(before);
    expect(state(speech)).toEqual(after);
    expect(ttsAudioCache.has("fr::Bonjour")).toBe(true);
    // Played later, it comes from the cache.
    const requests = ttsRequests.length;
    await play(speech, "Bonjour", "fr", "source");
    expect(ttsRequests.length).toBe(requests);
    expect(FakeAudio.made.at(-1)?.paused).toBe(false);
  });

  test("a second play while the first fetch of the same text runs shares that fetch", async () => {
    const answer = deferred<Response>();
    handler = () => answer.promise;
    const first = mount().result;
    const second = mount().result;
    let pending!: Promise<void>[];
    act(() => {
      pending = [first.current.play("Hola", "es", "learn-source-1"), second.current.play("Hola", "es", "source-9")];
    });
    await act(async () => {
      answer.resolve(json(200, { audioContent: WAV_BASE64 }));
      await Promise.all(pending);
    });
    expect(ttsRequests).toHaveLength(1);
    expect(FakeAudio.made.map((audio) => audio.paused)).toEqual([false, false]);
  });

  const failures: [string, () => void, string][] = [
    ["no stored token", () => localStorage.removeItem(AUTH_STORAGE_KEY), "Not authenticated"],
    ["a refusal with an error field", () => (handler = () => json(429, { error: "Quota exceeded" })), "Quota exceeded"],
    ["a refusal that is not JSON", () => (handler = () => new Response("<html>", { status: 500 })), "TTS failed"],
    ["an answer without audio", () => (handler = () => json(200, {})), "TTS failed"],
    [
      "a player that cannot start",
      () => (FakeAudio.failPlay = new DOMException("not allowed", "NotAllowedError")),
      "not allowed",
    ],
  ];
  test.each(failures)("%s: the console line, and the button back at rest", async (_what, arrange, message) => {
    arrange();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { result: speech } = mount();
    await play(speech, "Bonjour", "fr", "source");
    expect(errors).toHaveBeenCalledTimes(1);
    expect(errors.mock.calls[0][0]).toBe("[TTS] Playback error:");
    expect(String((errors.mock.calls[0][1] as Error).message)).toBe(message);
    expect(state(speech)).toEqual({ isPlaying: false, playingId: null });
  });

  test("a view that goes away stops its speech", async () => {
    const view = mount();
    await play(view.result, "Bonjour", "fr", "source");
    view.unmount();
    expect(FakeAudio.made[0].paused).toBe(true);
  });
});
