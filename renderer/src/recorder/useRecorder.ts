// The recorder view's state machine: the start of a recording (token, input volume, path choice), the
// streaming path (microphone, 16 kHz graph with the PCM worklet, live-transcription socket), the native
// path (native capture and the page's own upload), the stop of either, the result and its typing, and the
// mirror of the native pipeline's events.
//
// Everything runs on the page's one event loop. Flags that callbacks must read at their latest value live in
// refs; what the view draws lives in state. Every wait may let a stop, a newer start or the view's unmount
// run in between, so each continuation checks that its start is still the current one.
import { isInShell } from "@shell/core";
import { emitTo } from "@shell/event";
import { decodeBase64 } from "@shell/plugins/http";
import { useCallback, useEffect, useRef, useState } from "react";
import { getApiBaseUrl, getCurrentToken, getFreshToken } from "../backend/apiClient";
import { getDesktopBridge } from "../desktop/bridgeAccess";
import type { PipelineSnapshot } from "../desktop/bridgeTypes";
import type { RecorderViewProps } from "./RecorderView";
import type { DictationMode } from "../preferences/settingsSync";
import { MAX_RECORDING_MS } from "./formatElapsed";
import {
  getNativeRecorder,
  prefersNativeCapture,
  uploadRecording,
  uploadToken,
} from "./nativeRecorder";
import { useAutomaticInsightsPlaceholder, usePanelFeedPlaceholder, useResultEditStatePlaceholder } from "./placeholders";
import { asText, hasTranslation, resultFromAnswer, type TranscribeResult } from "./result";
import {
  authMessage,
  buildSocketUrl,
  GRAPH_CLOSE_DELAY_MS,
  levelBands,
  levelOf,
  parseServerMessage,
  routeFrame,
  SAMPLE_RATE,
  STOP_MESSAGE,
  STOP_MESSAGE_DELAY_MS,
  statusKey,
  WORKLET_NAME,
  WORKLET_URL,
} from "./streamingSession";
import { COPIED_FLASH_MS, textToType, typeWithGuard } from "./typing";
import { useHotkeyRecording } from "./useHotkeyRecording";
import {
  mirrorPermissionRequired,
  mirrorPipelineError,
  mirrorPipelineResult,
  mirrorPipelineState,
  type MirrorChange,
  usePipelineEvents,
} from "./usePipelineEvents";

/** A line the view shows: a fixed text (as it came, from us or from the backend) or a dictionary key. */
export type ShownText = { text: string } | { key: string };

export type StatusKey = "" | "recorder.processing" | "recorder.reformulating" | "recorder.translating";

/** Shown when the socket goes away after it accepted the token, before any answer came. */
export const SOCKET_CLOSED_TEXT = "WebSocket connection closed";

const NATIVE_LEVEL_BASE = 40;
const NATIVE_LEVEL_SPAN = 60;
const NATIVE_RUN_TICK_MS = 100;
const ELAPSED_TICK_MS = 1000;

function failureText(error: unknown): string {
  if (error instanceof Error || (error !== null && typeof error === "object")) {
    const { message, name } = error as { message?: unknown; name?: unknown };
    if (typeof message === "string" && message !== "") return message;
    if (typeof name === "string" && name !== "") return name;
  }
  return "Unknown error";
}

function messageOf(error: unknown): string {
  if (error !== null && typeof error === "object") {
    const { message } = error as { message?: unknown };
    if (typeof message === "string" && message !== "") return message;
  }
  return "";
}

interface Timers {
  elapsedTick: ReturnType<typeof setInterval> | null;
  limit: ReturnType<typeof setTimeout> | null;
  levelFrame: number | null;
  copied: ReturnType<typeof setTimeout> | null;
  /** The pending steps of stops (stop message, graph closing). */
  stopSteps: Set<ReturnType<typeof setTimeout>>;
}

export function useRecorder(props: RecorderViewProps) {
  // --- view state -------------------------------------------------------------------------------------
  const [recordingShown, setRecordingShown] = useState(false);
  const [level, setLevel] = useState(0);
  const [result, setResult] = useState<TranscribeResult | null>(null);
  const [processing, setProcessingState] = useState(false);
  const [errorLine, setErrorLineState] = useState<ShownText | null>(null);
  const [copied, setCopied] = useState(false);
  const [liveText, setLiveText] = useState("");
  const [statusLine, setStatusLine] = useState<StatusKey>("");
  const [elapsed, setElapsed] = useState(0);
  const [viewMode, setViewMode] = useState<DictationMode>(props.settings.mode);

  useEffect(() => setViewMode(props.settings.mode), [props.settings.mode]);

  // --- flags and handles --------------------------------------------------------------------------------
  const isRecordingRef = useRef(false);
  const wsAuthenticatedRef = useRef(false);
  const stopRequestedRef = useRef(false);
  const nativeCaptureRef = useRef(false);
  const typingInProgressRef = useRef(false);
  const socketRef = useRef<WebSocket | null>(null);
  const audioContextRef = useRef<AudioContext | null>(null);
  const streamRef = useRef<MediaStream | null>(null);
  const workletRef = useRef<AudioWorkletNode | null>(null);
  const analyserRef = useRef<AnalyserNode | null>(null);
  const timersRef = useRef<Timers>({ elapsedTick: null, limit: null, levelFrame: null, copied: null, stopSteps: new Set() });
  /** The processing state, for the hotkey handlers and the socket handlers. */
  const loadingRef = useRef(false);
  /** Counts starts; a continuation whose start is no longer the latest one does nothing more. */
  const startIdRef = useRef(0);
  const disposedRef = useRef(false);
  /** The access token the current recording started with; the native upload sends it (refreshed if due). */
  const recordingTokenRef = useRef("");
  /** A native pipeline run has been seen in progress (its end states are mirrored, reports are not). */
  const nativeRunActiveRef = useRef(false);

  // Callbacks called from timers, sockets and events read the latest properties and view mode.
  const latest = useRef({ props, viewMode });
  latest.current = { props, viewMode };

  const editing = useResultEditStatePlaceholder();
  const editingRef = useRef(editing);
  editingRef.current = editing;

  const getToken = useCallback(() => getCurrentToken(latest.current.props.authToken), []);
  usePanelFeedPlaceholder({ result, settings: props.settings, getToken });
  useAutomaticInsightsPlaceholder({ result, settings: props.settings, getToken });

  // --- small state helpers ------------------------------------------------------------------------------
  const setProcessing = useCallback((on: boolean) => {
    loadingRef.current = on;
    setProcessingState(on);
  }, []);

  const setErrorText = useCallback((text: string) => setErrorLineState(text === "" ? null : { text }), []);

  const flashCopied = useCallback(() => {
    const timers = timersRef.current;
    if (timers.copied !== null) clearTimeout(timers.copied);
    setCopied(true);
    timers.copied = setTimeout(() => {
      timers.copied = null;
      setCopied(false);
    }, COPIED_FLASH_MS);
  }, []);

  const cancelRecordingTimers = useCallback(() => {
    const timers = timersRef.current;
    if (timers.levelFrame !== null) cancelAnimationFrame(timers.levelFrame);
    if (timers.limit !== null) clearTimeout(timers.limit);
    if (timers.elapsedTick !== null) clearInterval(timers.elapsedTick);
    timers.levelFrame = null;
    timers.limit = null;
    timers.elapsedTick = null;
  }, []);

  const later = useCallback((ms: number, step: () => void) => {
    const steps = timersRef.current.stopSteps;
    const handle = setTimeout(() => {
      steps.delete(handle);
      step();
    }, ms);
    steps.add(handle);
  }, []);

  /** Closes a graph (or what a failed start built of it); only the refs still pointing at it are cleared. */
  const releaseGraph = useCallback((context: AudioContext | null, stream: MediaStream | null) => {
    if (context) {
      context.close().catch(() => {});
      if (audioContextRef.current === context) {
        audioContextRef.current = null;
        analyserRef.current = null;
        workletRef.current = null;
      }
    }
    if (stream) {
      for (const track of stream.getTracks()) track.stop();
      if (streamRef.current === stream) streamRef.current = null;
    }
  }, []);

  const releaseCurrentGraph = useCallback(() => {
    releaseGraph(audioContextRef.current, streamRef.current);
    audioContextRef.current = null;
    streamRef.current = null;
    workletRef.current = null;
    analyserRef.current = null;
  }, [releaseGraph]);

  const forgetSocket = useCallback(() => {
    const socket = socketRef.current;
    socketRef.current = null;
    socket?.close();
  }, []);

  // --- typing -----------------------------------------------------------------------------------------
  const typeResultByBridge = useCallback(
    (typed: TranscribeResult) => {
      const bridge = getDesktopBridge();
      const typeText = bridge?.typeText ? (text: string) => bridge.typeText(text) : undefined;
      // On the streaming path a failed typing request shows nothing; the guard is already released.
      typeWithGuard(textToType(typed), typeText, typingInProgressRef, flashCopied).catch(() => {});
    },
    [flashCopied],
  );

  // --- native stop and upload -----------------------------------------------------------------------------
  const finishNativeRecording = useCallback(
    async (startId: number) => {
      const current = () => !disposedRef.current && startIdRef.current === startId;
      try {
        const recorder = await getNativeRecorder();
        if (!recorder) throw new Error("Native fallback is not available");
        if (!current()) return;
        setStatusLine("recorder.processing");
        const base64 = await recorder.stopNativeRecording();
        const wav = decodeBase64(base64);
        // After a sign-out nothing more is sent under the old user's token.
        if (!current()) return;
        const { props: now, viewMode: mode } = latest.current;
        const token = await uploadToken(recordingTokenRef.current, now.authToken);
        if (token === "") throw new Error("Authentication required");
        const answer = await uploadRecording({
          baseUrl: getApiBaseUrl(),
          token,
          wav,
          settings: now.settings,
          viewMode: mode,
          autoReformulate: now.autoReformulate,
          writingTone: now.writingTone,
          writingFormat: now.writingFormat,
          dictationMode: now.dictationMode,
        });
        // An answer for a view that has gone (sign-out) is dropped: nothing is shown or typed.
        if (!current()) return;
        setResult(answer);
        editingRef.current.setHasRetranslated(hasTranslation(answer));
        setProcessing(false);
        setStatusLine("");
        await typeWithGuard(textToType(answer), recorder.typeText, typingInProgressRef, flashCopied);
      } catch (error) {
        console.error("Native recording stop error:", error);
        if (!current()) return;
        setErrorText(messageOf(error) || "Failed to process recording");
        setProcessing(false);
        setStatusLine("");
      }
    },
    [flashCopied, setErrorText, setProcessing],
  );

  // --- stop ---------------------------------------------------------------------------------------------
  const stopRecording = useCallback(() => {
    if (!isRecordingRef.current) return;
    const native = nativeCaptureRef.current;
    setRecordingShown(false);
    isRecordingRef.current = false;
    setLevel(0);
    setProcessing(true);
    cancelRecordingTimers();
    setElapsed(0);
    if (native) {
      void getNativeRecorder()
        .then((recorder) => recorder?.hideRecordingOverlay?.())
        .catch(() => {});
      void finishNativeRecording(startIdRef.current);
      return;
    }

    // The worklet flushes its partly filled buffer as a last, shorter frame, routed like any other.
    workletRef.current?.port.postMessage("stop");
    workletRef.current = null;
    getDesktopBridge()
      ?.hideRecordingOverlay?.()
      .catch(() => {});
    const context = audioContextRef.current;
    const stream = streamRef.current;
    // The gap lets that last frame reach the socket before the stop message.
    later(STOP_MESSAGE_DELAY_MS, () => {
      const socket = socketRef.current;
      if (socket && socket.readyState === WebSocket.OPEN) {
        if (wsAuthenticatedRef.current) socket.send(STOP_MESSAGE);
        else stopRequestedRef.current = true;
      } else if (socket && socket.readyState === WebSocket.CONNECTING) {
        stopRequestedRef.current = true;
      } else if (loadingRef.current) {
        // The socket is gone (its loss is on the error line already): no answer can come any more.
        setProcessing(false);
        setStatusLine("");
      }
      later(GRAPH_CLOSE_DELAY_MS, () => releaseGraph(context, stream));
    });
  }, [cancelRecordingTimers, finishNativeRecording, later, releaseGraph, setProcessing]);

  const stopRef = useRef(stopRecording);
  stopRef.current = stopRecording;

  // --- elapsed time, limit, levels ------------------------------------------------------------------------
  const startElapsedAndLimit = useCallback(() => {
    const timers = timersRef.current;
    setElapsed(0);
    const startedAt = Date.now();
    const reachLimit = () => {
      stopRef.current();
      setErrorLineState({ key: "recorder.max_limit" });
    };
    timers.elapsedTick = setInterval(() => {
      const sinceStart = Date.now() - startedAt;
      setElapsed(sinceStart);
      if (sinceStart >= MAX_RECORDING_MS) reachLimit();
    }, ELAPSED_TICK_MS);
    timers.limit = setTimeout(() => {
      timers.limit = null;
      if (isRecordingRef.current) reachLimit();
    }, MAX_RECORDING_MS);
  }, []);

  const startLevelLoop = useCallback(() => {
    const timers = timersRef.current;
    const bins = new Uint8Array(128);
    const sendBands = isInShell();
    let frame = 0;
    const step = () => {
      timers.levelFrame = null;
      const analyser = analyserRef.current;
      if (!analyser) return;
      analyser.getByteFrequencyData(bins);
      setLevel(levelOf(bins));
      if (sendBands && frame % 2 === 0) emitTo("overlay", "audio-level", levelBands(bins)).catch(() => {});
      frame += 1;
      timers.levelFrame = requestAnimationFrame(step);
    };
    step();
  }, []);

  const startNativeLevelLoop = useCallback(() => {
    const timers = timersRef.current;
    const step = () => {
      timers.levelFrame = null;
      if (!isRecordingRef.current) return;
      setLevel(NATIVE_LEVEL_BASE + Math.random() * NATIVE_LEVEL_SPAN);
      timers.levelFrame = requestAnimationFrame(step);
    };
    step();
  }, []);

  // --- socket handlers --------------------------------------------------------------------------------------
  /**
   * Wires a new socket. The returned promise settles the start's wait for the token's acceptance; the
   * handlers stay for the socket's life and act only while it is the current one.
   */
  const attachSocket = useCallback(
    (socket: WebSocket, token: string, pending: ArrayBuffer[]) =>
      new Promise<void>((resolve, reject) => {
        let waiting = true;
        // A result or an error reached the view: the socket's later close says nothing new.
        let answered = false;
        const isCurrent = () => socketRef.current === socket;
        const endWait = (error?: Error) => {
          if (!waiting) return;
          waiting = false;
          if (error) reject(error);
          else resolve();
        };

        socket.onopen = () => {
          if (isCurrent()) socket.send(authMessage(token));
        };

        socket.onmessage = (event: MessageEvent) => {
          if (!isCurrent()) return;
          const message = parseServerMessage(event.data);
          if (message?.type === "auth_ok") {
            wsAuthenticatedRef.current = true;
            for (const frame of pending.splice(0)) socket.send(frame);
            if (stopRequestedRef.current && socket.readyState === WebSocket.OPEN) {
              socket.send(STOP_MESSAGE);
              stopRequestedRef.current = false;
            }
            endWait();
            return;
          }
          if (message?.type === "error" && !wsAuthenticatedRef.current) {
            const text = asText(message.message);
            endWait(new Error(text || "Authentication failed"));
            return;
          }
          if (!message) return;
          switch (message.type) {
            case "error":
              answered = true;
              setErrorText(asText(message.message) || "Transcription failed");
              setProcessing(false);
              setStatusLine("");
              break;
            case "live_text":
              setLiveText(asText(message.text));
              break;
            case "status": {
              const key = statusKey(message.status);
              if (key) setStatusLine(key);
              break;
            }
            case "result": {
              answered = true;
              const received = resultFromAnswer(message.data);
              setResult(received);
              editingRef.current.setHasRetranslated(hasTranslation(received));
              setProcessing(false);
              setLiveText("");
              setStatusLine("");
              typeResultByBridge(received);
              break;
            }
          }
        };

        socket.onerror = () => {
          if (!isCurrent()) return;
          answered = true;
          wsAuthenticatedRef.current = false;
          setErrorText("WebSocket connection failed");
          setProcessing(false);
          endWait(new Error("WebSocket failed"));
        };

        socket.onclose = () => {
          if (!isCurrent()) return;
          const accepted = wsAuthenticatedRef.current;
          socketRef.current = null;
          wsAuthenticatedRef.current = false;
          stopRequestedRef.current = false;
          if (waiting) {
            // Closed before accepting the token, without an error: the start fails instead of waiting on.
            endWait(new Error("WebSocket closed"));
            return;
          }
          if (accepted && !answered && (isRecordingRef.current || loadingRef.current)) {
            // Lost during the recording or while its result was awaited: no answer can come any more.
            setErrorText(SOCKET_CLOSED_TEXT);
            setProcessing(false);
            setStatusLine("");
          }
        };
      }),
    [setErrorText, setProcessing, typeResultByBridge],
  );

  // --- start ----------------------------------------------------------------------------------------------
  const failStart = useCallback(
    (startId: number, error: unknown) => {
      if (disposedRef.current || startIdRef.current !== startId) return;
      console.error("Recording error:", error);
      setErrorText(`Recording failed: ${failureText(error)}`);
      isRecordingRef.current = false;
      wsAuthenticatedRef.current = false;
      stopRequestedRef.current = false;
      setRecordingShown(false);
      // A stop may already have come (before the server accepted the token): no result can follow now.
      setProcessing(false);
      setStatusLine("");
      cancelRecordingTimers();
      // Nothing of a failed start is kept: its microphone, graph and socket go at once.
      if (!nativeCaptureRef.current) {
        forgetSocket();
        releaseCurrentGraph();
      }
      getDesktopBridge()
        ?.resetRecordingState?.()
        .catch(() => {});
    },
    [cancelRecordingTimers, forgetSocket, releaseCurrentGraph, setErrorText, setProcessing],
  );

  const startStreaming = useCallback(
    async (startId: number, token: string) => {
      const current = () => !disposedRef.current && startIdRef.current === startId;
      nativeCaptureRef.current = false;
      const { props: now, viewMode: mode } = latest.current;
      const url = buildSocketUrl(getApiBaseUrl(), now.settings, mode, now);

      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      if (!current()) {
        releaseGraph(null, stream);
        return;
      }
      streamRef.current = stream;
      const context = new AudioContext({ sampleRate: SAMPLE_RATE });
      audioContextRef.current = context;
      await context.audioWorklet.addModule(WORKLET_URL);
      if (!current()) return;

      const source = context.createMediaStreamSource(stream);
      const worklet = new AudioWorkletNode(context, WORKLET_NAME);
      workletRef.current = worklet;
      const pending: ArrayBuffer[] = [];
      worklet.port.onmessage = (event: MessageEvent<ArrayBuffer>) => {
        routeFrame(socketRef.current, wsAuthenticatedRef.current, pending, event.data);
      };
      // Pulled by the graph while nothing is heard.
      const silence = context.createGain();
      silence.gain.value = 0;
      source.connect(worklet);
      worklet.connect(silence);
      silence.connect(context.destination);
      const analyser = context.createAnalyser();
      analyser.fftSize = 256;
      source.connect(analyser);
      analyserRef.current = analyser;

      setRecordingShown(true);
      const socket = new WebSocket(url);
      socket.binaryType = "arraybuffer";
      socketRef.current = socket;
      await attachSocket(socket, token, pending);

      // Stopped before the server accepted the token: the stop message has just gone out; no pill, no timers.
      if (!current() || !isRecordingRef.current) return;
      getDesktopBridge()
        ?.showRecordingOverlay?.()
        .catch(() => {});
      startElapsedAndLimit();
      startLevelLoop();
    },
    [attachSocket, releaseGraph, startElapsedAndLimit, startLevelLoop],
  );

  const startNative = useCallback(
    async (startId: number) => {
      const current = () => !disposedRef.current && startIdRef.current === startId;
      const recorder = await getNativeRecorder();
      if (!recorder) throw new Error("mediaDevices unavailable and native fallback is not initialized");
      nativeCaptureRef.current = true;
      await recorder.startNativeRecording();
      if (!current()) return;
      setRecordingShown(true);
      recorder.showRecordingOverlay?.().catch(() => {});
      startElapsedAndLimit();
      startNativeLevelLoop();
    },
    [startElapsedAndLimit, startNativeLevelLoop],
  );

  const startRecording = useCallback(async () => {
    if (isRecordingRef.current) return;
    isRecordingRef.current = true;
    const startId = ++startIdRef.current;

    setErrorLineState(null);
    setLiveText("");
    setStatusLine("");
    setResult(null);
    setElapsed(0);
    wsAuthenticatedRef.current = false;
    stopRequestedRef.current = false;
    cancelRecordingTimers();
    forgetSocket();
    releaseCurrentGraph();
    editingRef.current.resetAll();

    let token = "";
    try {
      token = await getFreshToken(latest.current.props.authToken);
    } catch {
      token = "";
    }
    if (disposedRef.current || startIdRef.current !== startId) return;
    if (token === "") {
      setErrorText("Authentication required");
      isRecordingRef.current = false;
      return;
    }
    recordingTokenRef.current = token;

    const bridge = getDesktopBridge();
    if (isInShell() && bridge?.ensureMinInputVolume) {
      try {
        const percent = await bridge.ensureMinInputVolume(50);
        console.log(`[Audio] Input volume ensured: ${percent}%`);
      } catch (error) {
        console.warn("[Audio] Could not check input volume:", error);
      }
      if (disposedRef.current || startIdRef.current !== startId) return;
    }

    try {
      const hasMicrophone = typeof navigator.mediaDevices?.getUserMedia === "function";
      if (prefersNativeCapture(hasMicrophone, isInShell(), navigator.userAgent)) await startNative(startId);
      else await startStreaming(startId, token);
    } catch (error) {
      failStart(startId, error);
    }
  }, [cancelRecordingTimers, failStart, forgetSocket, releaseCurrentGraph, setErrorText, startNative, startStreaming]);

  // --- hotkey ---------------------------------------------------------------------------------------------
  useHotkeyRecording({
    onStart: () => {
      console.log(
        "[Hotkey] start-recording received, isRecording:",
        isRecordingRef.current,
        "loading:",
        loadingRef.current,
      );
      if (!isRecordingRef.current && !loadingRef.current) void startRecording();
    },
    onStop: () => {
      console.log("[Hotkey] stop-recording received, isRecording:", isRecordingRef.current);
      if (isRecordingRef.current) stopRecording();
    },
    cooldownMs: 800,
  });

  // --- pipeline events ------------------------------------------------------------------------------------
  const applyMirror = useCallback(
    (change: MirrorChange) => {
      const timers = timersRef.current;
      if (change.elapsedTick !== undefined && timers.elapsedTick !== null) {
        clearInterval(timers.elapsedTick);
        timers.elapsedTick = null;
      }
      if (change.elapsedTick === "since-event") {
        const since = Date.now();
        timers.elapsedTick = setInterval(() => setElapsed(Date.now() - since), NATIVE_RUN_TICK_MS);
      }
      if (change.recording !== undefined) {
        isRecordingRef.current = change.recording;
        setRecordingShown(change.recording);
      }
      if (change.processing !== undefined) setProcessing(change.processing);
      if (change.statusLine !== undefined) setStatusLine(change.statusLine);
      if (change.errorLine !== undefined) setErrorText(change.errorLine);
      if (change.resetElapsed) setElapsed(0);
      if (change.result !== undefined) setResult(change.result);
      if (change.learningAvailable !== undefined) editingRef.current.setHasRetranslated(change.learningAvailable);
      if (change.copied) flashCopied();
    },
    [flashCopied, setErrorText, setProcessing],
  );

  usePipelineEvents({
    onState: (snapshot: PipelineSnapshot) => {
      const mirrored = mirrorPipelineState(snapshot, nativeRunActiveRef.current);
      nativeRunActiveRef.current = mirrored.nativeRunActive;
      if (mirrored.change) applyMirror(mirrored.change);
    },
    onResult: (payload) => applyMirror(mirrorPipelineResult(payload)),
    onError: (payload) => applyMirror(mirrorPipelineError(payload)),
    onPermissionRequired: (payload) => applyMirror(mirrorPermissionRequired(payload)),
  });

  // --- unmount --------------------------------------------------------------------------------------------
  // Sign-out and the verification gate unmount the view: whatever it holds is released, and the native
  // recording state is reset, or every later start would meet "Already recording" and a shown pill.
  useEffect(() => {
    disposedRef.current = false;
    const timers = timersRef.current;
    return () => {
      disposedRef.current = true;
      const wasRecording = isRecordingRef.current;
      isRecordingRef.current = false;
      cancelRecordingTimers();
      for (const handle of timers.stopSteps) clearTimeout(handle);
      timers.stopSteps.clear();
      if (timers.copied !== null) clearTimeout(timers.copied);
      timers.copied = null;
      forgetSocket();
      releaseCurrentGraph();
      if (!wasRecording) return;
      if (nativeCaptureRef.current) {
        void getNativeRecorder()
          .then((recorder) => recorder?.stopNativeRecording())
          .catch(() => {});
      }
      getDesktopBridge()
        ?.resetRecordingState?.()
        .catch(() => {});
    };
  }, [cancelRecordingTimers, forgetSocket, releaseCurrentGraph]);

  // --- the view's own controls ----------------------------------------------------------------------------
  const setMode = useCallback((mode: DictationMode) => {
    setViewMode(mode);
    const { props: now } = latest.current;
    now.onSettingsChange({ ...now.settings, mode });
  }, []);

  return {
    recordingShown,
    level,
    result,
    processing,
    errorLine,
    copied,
    liveText,
    statusLine,
    elapsed,
    viewMode,
    setMode,
    startRecording,
    stopRecording,
  };
}
