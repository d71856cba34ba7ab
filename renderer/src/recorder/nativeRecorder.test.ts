import { afterEach, describe, expect, test, vi } from "vitest";
import { AUTH_STORAGE_KEY } from "../backend/apiClient";
import { BRIDGE_PROPERTY } from "../desktop/bridgeAccess";
import {
  getNativeRecorder,
  prefersNativeCapture,
  recordingFile,
  transcribeForm,
  transcribeUrl,
  uploadRecording,
  uploadTimeLimit,
  uploadToken,
} from "./nativeRecorder";

const frEn = { sourceLang: "fr", targetLang: "en" };
/** The file of a recording the native side holds (its bytes never reach the page). */
const recording = recordingFile({ held: 3, size: 44 });
/** The held recording's upload in transcription mode, with `changes` to the defaults. */
const uploadOf = (changes: Partial<Parameters<typeof uploadRecording>[0]> = {}) =>
  uploadRecording({
    baseUrl: "http://b",
    token: "t",
    audio: recording,
    settings: frEn,
    viewMode: "transcription",
    autoReformulate: false,
    writingTone: "",
    writingFormat: "",
    dictationMode: false,
    ...changes,
  });
const globals = window as unknown as Record<string, unknown>;

afterEach(() => {
  delete globals[BRIDGE_PROPERTY];
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("path choice", () => {
  test.each([
    ["no microphone API", false, false, "Mozilla/5.0 (Windows NT 10.0)", true],
    ["inside the shell on Linux", true, true, "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", true],
    ["inside the shell on Windows", true, true, "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", false],
    ["a plain browser on Linux", true, false, "Mozilla/5.0 (X11; Linux x86_64) Chrome/156", false],
  ])("%s", (_case, microphone, inShell, agent, native) => {
    expect(prefersNativeCapture(microphone, inShell, agent)).toBe(native);
  });
});

describe("getNativeRecorder", () => {
  test("the bridge's own five methods when it offers native capture", async () => {
    const bridge = {
      startNativeRecording: vi.fn(),
      stopNativeRecording: vi.fn(),
      showRecordingOverlay: vi.fn(),
      hideRecordingOverlay: vi.fn(),
      typeText: vi.fn(),
    };
    globals[BRIDGE_PROPERTY] = bridge;
    expect(await getNativeRecorder()).toEqual(bridge);
  });

  test("outside the shell: nothing", async () => {
    globals[BRIDGE_PROPERTY] = { startNativeRecording: vi.fn() };
    expect(await getNativeRecorder()).toBeNull();
  });

  test("a user agent naming the shell, without the bridge: the commands go straight to the shell", async () => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 Tamberlo/2.6.0");
    const recorder = await getNativeRecorder();
    expect(recorder).not.toBeNull();
    // No page global here, so the shell's command operation refuses; the refusal shows it was asked.
    await expect(recorder!.typeText!("x")).rejects.toBe("not running inside the desktop shell");
  });
});

describe("upload request", () => {
  test.each([
    ["transcription", "transcription", false, "http://b/api/transcribe?source_lang=fr"],
    ["translation", "translation", false, "http://b/api/transcribe?source_lang=fr&target_lang=en"],
    [
      "translation with dictation",
      "translation",
      true,
      "http://b/api/transcribe?source_lang=fr&target_lang=en&dictation_mode=true",
    ],
    ["dictation alone", "transcription", true, "http://b/api/transcribe?source_lang=fr&dictation_mode=true"],
  ] as const)("URL in %s", (_case, viewMode, dictationMode, expected) => {
    expect(transcribeUrl({ baseUrl: "http://b", settings: frEn, viewMode, dictationMode })).toBe(expected);
  });

  test.each([
    [false, ["audio"]],
    [true, ["audio", "auto_reformulate", "tone", "format"]],
  ])("parts with auto-reformulation %s", async (autoReformulate, names) => {
    const form = transcribeForm({ audio: recording, autoReformulate, writingTone: "casual", writingFormat: "email" });
    expect([...form.keys()]).toEqual(names);
    const audio = form.get("audio") as File;
    expect([audio.name, audio.type]).toEqual(["recording.wav", "audio/wav"]);
    if (autoReformulate)
      expect([form.get("auto_reformulate"), form.get("tone"), form.get("format")]).toEqual(["true", "casual", "email"]);
  });

  test.each([
    ["an error field", 500, '{"error":"Quota exceeded"}', "Quota exceeded"],
    ["JSON without an error field", 500, '{"detail":"x"}', "Server error: 500"],
    ["a body that is not JSON", 502, "<html>Bad gateway</html>", "Server error"],
    ["an empty body", 503, "", "Server error"],
  ])("a refused upload fails with %s's text", async (_case, status, body, text) => {
    vi.stubGlobal("fetch", async () => new Response(body, { status }));
    const upload = uploadOf();
    await expect(upload).rejects.toThrow(new Error(text));
  });

  test("a token refused with 401 that cannot be renewed fails as an expired sign-in, not as the backend's text", async () => {
    vi.stubGlobal("fetch", async () => new Response("", { status: 401 }));
    await expect(uploadOf()).rejects.toMatchObject({ failure: { name: "RequestFailure", kind: "expired" } });
  });

  test.each([
    ["a body that is not JSON", "<html>OK</html>"],
    ["an empty object", "{}"],
    ["a list", '[{"source_text":"hi"}]'],
  ])("a 200 with %s fails as an unreadable answer", async (_case, body) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.stubGlobal("fetch", async () => new Response(body, { status: 200 }));
    const upload = uploadOf();
    await expect(upload).rejects.toMatchObject({ name: "RequestFailure", kind: "unreadable" });
  });

  test("the upload's time limit: the usual 30 s plus the recording's length; a backend that never answers ends there", async () => {
    // 44 header bytes and five minutes of 16 kHz mono 16-bit samples.
    expect(uploadTimeLimit(44 + 300 * 32_000)).toBe(330_002);
    expect(uploadTimeLimit(0)).toBe(30_000);
    vi.useFakeTimers();
    try {
      vi.stubGlobal(
        "fetch",
        (_url: string, init: RequestInit) =>
          new Promise((_resolve, reject) => init.signal?.addEventListener("abort", () => reject(init.signal?.reason))),
      );
      const outcome = uploadOf({ timeoutMs: 40_000 }).catch((error: unknown) => error);
      await vi.advanceTimersByTimeAsync(39_999);
      let settled = false;
      void outcome.then(() => (settled = true));
      await vi.advanceTimersByTimeAsync(0);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await outcome).toMatchObject({ name: "BackendUnreachableError", failure: { kind: "timeout" } });
    } finally {
      vi.useRealTimers();
    }
  });

  test("the upload sends the bearer token and reads the answer's fields", async () => {
    const fetch = vi.fn(async (_url: string, _init: RequestInit) =>
      Response.json({ session_id: 7, source_text: "hello", translated_text: null, extra: 1 }),
    );
    vi.stubGlobal("fetch", fetch);
    const result = await uploadOf({ token: "tok", writingTone: "standard", writingFormat: "paragraph" });
    expect(result).toEqual({ session_id: "7", source_text: "hello" });
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe("http://b/api/transcribe?source_lang=fr");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ Authorization: "Bearer tok" });
    expect(init.body).toBeInstanceOf(FormData);
  });
});

const jwt = (claims: object) => `h.${btoa(JSON.stringify(claims)).replace(/=+$/, "")}.s`;

describe("the upload's token", () => {
  function storeSession(token: string) {
    localStorage.setItem(AUTH_STORAGE_KEY, JSON.stringify({ user: { id: "u", email: "e" }, token, refresh_token: "r1" }));
  }

  test("the start's token, not the App's older copy", async () => {
    const startToken = jwt({ exp: Date.now() / 1000 + 600 });
    const stale = jwt({ exp: Date.now() / 1000 - 5 });
    const fetch = vi.fn();
    vi.stubGlobal("fetch", fetch);
    expect(await uploadToken(startToken, stale)).toBe(startToken);
    expect(fetch).not.toHaveBeenCalled();
  });

  test("a start token that expired during the recording is refreshed", async () => {
    const expiring = jwt({ exp: Date.now() / 1000 + 30 });
    storeSession(expiring);
    const fetch = vi.fn(async () => Response.json({ token: "fresh", refresh_token: "r2" }));
    vi.stubGlobal("fetch", fetch);
    expect(await uploadToken(expiring, expiring)).toBe("fresh");
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  test("a refresh that fails leaves the start's token; no token at all gives nothing", async () => {
    const expiring = jwt({ exp: 1 });
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response("{}", { status: 401 })),
    );
    vi.spyOn(console, "warn").mockImplementation(() => {});
    storeSession(expiring);
    expect(await uploadToken(expiring, "")).toBe(expiring);
    localStorage.clear();
    expect(await uploadToken("", "")).toBe("");
  });
});
