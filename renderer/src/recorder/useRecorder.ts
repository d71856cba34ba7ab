// The recorder view's controller: one state object (recorderState) driven by hooks with one job each: the
// streaming capture, the native capture with its upload, the recording clock with its limit, the level
// meter, the typing of results, the mirror of the desktop pipeline. This hook starts and stops recordings
// (token, input volume, choice of capture), answers the hotkey, and releases everything at unmount. What
// the view shows beside the recorder (the result card) follows its steps through `RecorderEvents`.
//
// Everything runs on the page's one event loop. Each start has an id: a continuation whose start is no
// longer the latest one, or whose view has gone, does nothing more.
import { isInShell } from "@shell/core";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { getApiBaseUrl, getCurrentToken, getFreshToken } from "../backend/apiClient";
import { getDesktopBridge } from "../desktop/bridgeAccess";
import type { DictationMode, UserSettings } from "../preferences/settingsSync";
import type { ShownText } from "../shared/shownText";
import type { TypingOutcome } from "../shared/typingOutcome";
import { hasTranslation, type TranscribeResult } from "../shared/transcribeResult";
import { useLatest } from "../shared/useLatest";
import { getNativeRecorder, pageRecordingFile, prefersNativeCapture, releaseRecording, uploadTimeLimit } from "./nativeRecorder";
import type { RecorderProps } from "./recorderProps";
import { isCapturing, type RecorderStore, type RecorderViewState, useRecorderStore } from "./recorderState";
import { buildSocketUrl } from "./streamingSession";
import { textToType } from "./typing";
import { useHotkeyRecording } from "./useHotkeyRecording";
import { useLevelMeter } from "./useLevelMeter";
import { useNativeCapture } from "./useNativeCapture";
import { usePipelineMirror } from "./usePipelineMirror";
import { useRecordingClock } from "./useRecordingClock";
import { useResultTyping } from "./useResultTyping";
import { type FinishedRecording, useRecordingUpload } from "./useRecordingUpload";
import { type LostCapture, useStreamingCapture } from "./useStreamingCapture";
import { encodeWav } from "./wavFile";

/** The native side's words when it found no capture device; a reason may follow after ": ". */
const NO_INPUT_DEVICE = "No input device available";

/** What a failed start says after "Recording failed: ": the platform's or the native side's own words. */
function startFailureText(error: unknown): string {
  // A refused command answers its plain text: it says what went wrong better than "Unknown error".
  if (typeof error === "string" && error !== "") return error;
  if (error instanceof Error || (error !== null && typeof error === "object")) {
    const { message, name } = error as { message?: unknown; name?: unknown };
    if (typeof message === "string" && message !== "") return message;
    if (typeof name === "string" && name !== "") return name;
  }
  return "Unknown error";
}

type CaptureRoad = "streaming" | "native";

/**
 * The frames of a streamed recording as the upload's WAV file, sent with the settings in force when it
 * ended. The file is made at each send, so a last frame that came after the loss is in it.
 */
function streamedRecording(
  frames: ArrayBuffer[],
  { props, viewMode }: { props: RecorderProps; viewMode: DictationMode },
): FinishedRecording {
  const bridge = getDesktopBridge();
  let bytes = 0;
  for (const frame of frames) bytes += frame.byteLength;
  return {
    file: () => pageRecordingFile(encodeWav(frames)),
    options: {
      settings: props.settings,
      viewMode,
      autoReformulate: props.autoReformulate,
      writingTone: props.writingTone,
      writingFormat: props.writingFormat,
      dictationMode: props.dictationMode,
      timeoutMs: uploadTimeLimit(bytes),
    },
    typeText: bridge?.typeText ? (text: string) => bridge.typeText(text) : undefined,
    consoleTag: "Recording upload error:",
    // Everything it holds is the page's own.
    release: () => {},
  };
}

/** What the result card's actions need of the recorder. */
export interface RecorderResultAccess {
  result: TranscribeResult | null;
  /** Replaces the result shown (or derives it from the latest one). */
  replaceResult(next: TranscribeResult | null | ((current: TranscribeResult | null) => TranscribeResult | null)): void;
  /** The view's one error line; null clears it. */
  setErrorLine(line: ShownText | null): void;
  /** The result area shows the processing box while on. */
  setProcessing(on: boolean): void;
  /** Types a text by the one-typing-at-a-time rule, with the "COPIED" flash; says what became of it. */
  typeText(text: string): Promise<TypingOutcome>;
  settings: UserSettings;
  viewMode: DictationMode;
}

/** What follows the recorder's steps beside it in the view. */
export interface RecorderEvents {
  /** A recording starts: what belonged to the previous result goes. */
  onStart: () => void;
  /** Whether the backend holds a translation of the result now shown (its learning insights can be had). */
  onLearningAvailable: (available: boolean) => void;
}

export interface Recorder {
  state: RecorderViewState;
  /** Where the ring around the record button reads the level. */
  levels: Pick<RecorderStore, "get" | "subscribe">;
  viewMode: DictationMode;
  setMode(mode: DictationMode): void;
  startRecording(): Promise<void>;
  stopRecording(): void;
  /** Sends the recording kept from a failed upload again. */
  retryUpload(): void;
  resultAccess: RecorderResultAccess;
  /** The current access token, read at the call. */
  getToken: () => string;
}

export function useRecorder(props: RecorderProps, events: RecorderEvents): Recorder {
  const { store, state } = useRecorderStore();
  const [viewMode, setViewMode] = useState<DictationMode>(props.settings.mode);
  useEffect(() => setViewMode(props.settings.mode), [props.settings.mode]);

  // Callbacks called from timers, sockets and events read the latest properties and view mode.
  const latestRef = useLatest({ props, viewMode });
  const readLatest = useCallback(() => latestRef.current, [latestRef]);

  /** The latest start, the view's presence, and what the current recording started with. */
  const starts = useRef({ id: 0, disposed: false, token: "", road: "streaming" as CaptureRoad });
  const isCurrent = useCallback((startId: number) => !starts.current.disposed && starts.current.id === startId, []);
  const startToken = useCallback(() => starts.current.token, []);
  const currentStartId = useCallback(() => starts.current.id, []);

  const eventsRef = useLatest(events);

  const getToken = useCallback(() => getCurrentToken(latestRef.current.props.authToken), [latestRef]);

  const typing = useResultTyping(store);
  const clock = useRecordingClock(store);
  const meter = useLevelMeter(store);

  const noteTranslation = useCallback(
    (result: TranscribeResult) => {
      eventsRef.current.onLearningAvailable(hasTranslation(result));
    },
    [eventsRef],
  );

  const upload = useRecordingUpload({
    store,
    isCurrent,
    currentStartId,
    latest: readLatest,
    startToken,
    typing,
    onResult: noteTranslation,
  });

  // The live socket went away before its answer: what the recording captured is kept for the page's own
  // upload, as the native road sends its recordings.
  const keepLostCapture = useCallback(
    ({ text, frames }: LostCapture) => {
      clock.cancel();
      meter.cancel();
      const retry = frames.length > 0;
      store.dispatch({ type: "captureLost", line: { text }, retry });
      if (retry) upload.keep(streamedRecording(frames, latestRef.current));
    },
    [clock, latestRef, meter, store, upload],
  );

  const streaming = useStreamingCapture({
    store,
    isCurrent,
    onResult: (result) => {
      noteTranslation(result);
      // On the streaming road a failed typing request shows nothing; the guard is already released.
      typing.typeByBridge(textToType(result)).catch(() => {});
    },
    onLost: keepLostCapture,
  });
  const native = useNativeCapture({ store, isCurrent, latest: readLatest, upload });

  // --- stop ---------------------------------------------------------------------------------------------
  // A stop while the start still prepares (the token, the input volume, the microphone, the native start)
  // ends that start: every wait of it finds it replaced, so it opens nothing more, releases what it had
  // opened, and nothing is recorded or sent.
  const cancelStart = useCallback(() => {
    starts.current.id += 1;
    store.dispatch({ type: "startCancelled" });
    clock.cancel();
    meter.cancel();
    streaming.release();
  }, [clock, meter, store, streaming]);

  const stopRecording = useCallback(() => {
    const { capture } = store.get();
    if (capture === "idle") return;
    if (capture === "starting") {
      cancelStart();
      return;
    }
    // The native stop leaves before the view changes: its answer, and so the upload, would otherwise wait
    // for the render and paint of the stopped look.
    const nativeStop = starts.current.road === "native" ? native.requestStop() : null;
    store.dispatch({ type: "stopped" });
    clock.cancel();
    meter.cancel();
    if (nativeStop) native.stop(starts.current.id, nativeStop);
    else streaming.stop();
  }, [cancelStart, clock, meter, native, store, streaming]);

  const stopRef = useLatest(stopRecording);

  const startClock = useCallback(() => {
    clock.start(
      () => isCapturing(store.get()),
      () => {
        stopRef.current();
        store.dispatch({ type: "errorKey", key: "recorder.max_limit" });
      },
    );
  }, [clock, stopRef, store]);

  // --- start --------------------------------------------------------------------------------------------
  const failStart = useCallback(
    (startId: number, error: unknown) => {
      if (!isCurrent(startId)) return;
      console.error("Recording error:", error);
      // A stop may already have come (before the server accepted the token): no result can follow now.
      const text = startFailureText(error);
      if (text.startsWith(NO_INPUT_DEVICE)) {
        const detail = text.slice(NO_INPUT_DEVICE.length).replace(/^:\s*/, "").trim();
        store.dispatch({ type: "noAudioInput", detail: detail || undefined });
      } else {
        store.dispatch({ type: "startFailed", text: `Recording failed: ${text}` });
      }
      clock.cancel();
      meter.cancel();
      // Nothing of a failed start is kept: its microphone, graph and socket go at once.
      if (starts.current.road !== "native") streaming.release();
      getDesktopBridge()
        ?.resetRecordingState?.()
        .catch(() => {});
    },
    [clock, isCurrent, meter, store, streaming],
  );

  const startRecording = useCallback(async () => {
    if (isCapturing(store.get())) return;
    const startId = ++starts.current.id;
    store.dispatch({ type: "start" });
    clock.cancel();
    meter.cancel();
    streaming.release();
    upload.forgetKept();
    eventsRef.current.onStart();

    const token = await getFreshToken(latestRef.current.props.authToken).catch(() => "");
    if (!isCurrent(startId)) return;
    if (token === "") {
      store.dispatch({ type: "startFailed", line: { key: "error.signed_out" } });
      return;
    }
    starts.current.token = token;

    const bridge = getDesktopBridge();
    if (isInShell() && bridge?.ensureMinInputVolume) {
      try {
        const percent = await bridge.ensureMinInputVolume(50);
        console.log(`[Audio] Input volume ensured: ${percent}%`);
      } catch (error) {
        console.warn("[Audio] Could not check input volume:", error);
      }
      if (!isCurrent(startId)) return;
    }

    try {
      const hasMicrophone = typeof navigator.mediaDevices?.getUserMedia === "function";
      if (prefersNativeCapture(hasMicrophone, isInShell(), navigator.userAgent)) {
        starts.current.road = "native";
        if (!(await native.start(startId))) return;
        startClock();
        meter.simulate(() => isCapturing(store.get()));
      } else {
        starts.current.road = "streaming";
        const { props: now, viewMode: mode } = latestRef.current;
        const url = buildSocketUrl(getApiBaseUrl(), now.settings, mode, now);
        if (!(await streaming.start(startId, token, url))) return;
        startClock();
        meter.followAnalyser(streaming.analyser);
      }
    } catch (error) {
      failStart(startId, error);
    }
  }, [clock, eventsRef, failStart, isCurrent, latestRef, meter, native, startClock, store, streaming, upload]);

  // --- hotkey ---------------------------------------------------------------------------------------------
  useHotkeyRecording({
    onStart: () => {
      const now = store.get();
      console.log("[Hotkey] start-recording received, isRecording:", isCapturing(now), "loading:", now.processing);
      if (!isCapturing(now) && !now.processing) void startRecording();
    },
    onStop: () => {
      const capturing = isCapturing(store.get());
      console.log("[Hotkey] stop-recording received, isRecording:", capturing);
      if (capturing) stopRecording();
    },
    cooldownMs: 800,
  });

  // --- desktop pipeline runs ------------------------------------------------------------------------------
  usePipelineMirror({
    store,
    clock,
    onLearningAvailable: (available) => eventsRef.current.onLearningAvailable(available),
    onTyped: typing.flashCopied,
  });

  // --- unmount --------------------------------------------------------------------------------------------
  // Sign-out and the verification gate unmount the view: each hook releases what it holds, and the native
  // recording state is reset, or every later start would meet "Already recording" and a shown pill.
  useEffect(() => {
    const current = starts.current;
    current.disposed = false;
    return () => {
      current.disposed = true;
      if (!isCapturing(store.get())) return;
      if (current.road === "native") {
        void getNativeRecorder()
          .then((recorder) => recorder?.stopNativeRecording())
          .then(releaseRecording)
          .catch(() => {});
      }
      getDesktopBridge()
        ?.resetRecordingState?.()
        .catch(() => {});
    };
  }, [store]);

  // --- the capture device ----------------------------------------------------------------------------------
  // Inside the shell the native side says whether it finds a microphone (and a sound server to reach it):
  // without one the view says so in place of the shortcut hint, and the record button stays there to try again.
  useEffect(() => {
    const bridge = getDesktopBridge();
    const hasMicrophone = typeof navigator.mediaDevices?.getUserMedia === "function";
    if (!bridge?.hasNativeAudio || !prefersNativeCapture(hasMicrophone, isInShell(), navigator.userAgent)) return;
    let live = true;
    bridge
      .hasNativeAudio()
      .then((present) => {
        if (live && typeof present === "boolean") store.dispatch({ type: "audioInput", present });
      })
      .catch((error: unknown) => console.warn("[Audio] Could not ask for a capture device:", error));
    return () => {
      live = false;
    };
  }, [store]);

  // --- the view's own controls ----------------------------------------------------------------------------
  const setMode = useCallback(
    (mode: DictationMode) => {
      setViewMode(mode);
      const { props: now } = latestRef.current;
      now.onSettingsChange({ ...now.settings, mode });
    },
    [latestRef],
  );

  const resultAccess = useMemo<RecorderResultAccess>(
    () => ({
      result: state.result,
      replaceResult: (next) =>
        store.dispatch({ type: "replaceResult", result: typeof next === "function" ? next(store.get().result) : next }),
      setErrorLine: (line) => store.dispatch({ type: "errorLine", line }),
      setProcessing: (on) => store.dispatch({ type: "processing", on }),
      typeText: typing.typeByBridge,
      settings: props.settings,
      viewMode,
    }),
    [props.settings, state.result, store, typing.typeByBridge, viewMode],
  );

  return {
    state,
    levels: store,
    viewMode,
    setMode,
    startRecording,
    stopRecording,
    retryUpload: upload.retry,
    resultAccess,
    getToken,
  };
}
