// The streaming capture: the microphone into a 16 kHz graph with the PCM worklet, its frames to the
// live-transcription socket, the socket's answers into the view, and the stop in its timed steps (the
// worklet's last frame, then the stop message, then the graph closed). The page keeps every frame of the
// recording besides sending it: when the socket is lost before its answer, the recording ends at once and
// what was captured goes to the page's own upload instead of being lost with the socket.
//
// Every wait may let a stop, a newer start or the view's unmount run in between: the start checks that it
// is still the current one after each, and a socket's handlers act only while it is the current socket.
import { getDesktopBridge } from "../desktop/bridgeAccess";
import { useCallback, useEffect, useMemo, useRef } from "react";
import { useLatest } from "../shared/useLatest";
import { isCapturing, type RecorderStore } from "./recorderState";
import { asText, readTranscribeAnswer, type TranscribeResult } from "../shared/transcribeResult";
import {
  authMessage,
  GRAPH_CLOSE_DELAY_MS,
  parseServerMessage,
  routeFrame,
  SAMPLE_RATE,
  STOP_MESSAGE,
  STOP_MESSAGE_DELAY_MS,
  statusKey,
  WORKLET_NAME,
  WORKLET_URL,
} from "./streamingSession";

/** Shown when the socket goes away after it accepted the token, before any answer came. */
export const SOCKET_CLOSED_TEXT = "WebSocket connection closed";
/** Shown when the socket fails after it accepted the token, before any answer came. */
export const SOCKET_FAILED_TEXT = "WebSocket connection failed";

/** A socket lost after it accepted the token and before its answer: the recording has ended. */
export interface LostCapture {
  /** Why, for the error line. */
  text: string;
  /**
   * Every frame the worklet gave this recording, in order, those the socket never got included. The
   * worklet's last, shorter frame may still be added to it shortly after.
   */
  frames: ArrayBuffer[];
}

export interface StreamingCaptureOptions {
  store: RecorderStore;
  /** The start `startId` is still the latest one and the view is still there. */
  isCurrent: (startId: number) => boolean;
  /** A result came over the socket (already in the state): what follows it (editing state, typing). */
  onResult: (result: TranscribeResult) => void;
  /** The socket was lost before its answer; the capture is already ended (pill hidden, microphone closed). */
  onLost: (lost: LostCapture) => void;
}

export interface StreamingCapture {
  /**
   * Opens the microphone, the graph and the socket and waits for the token's acceptance. True when the
   * capture runs for the current start (the pill is shown then); false when it was stopped or replaced
   * meanwhile. Fails when the microphone, the graph or the socket fails.
   */
  start(startId: number, token: string, url: string): Promise<boolean>;
  /** The stop: the last frame, the stop message (or its request, before auth_ok), the graph closed later. */
  stop(): void;
  /** The analyser of the running graph, for the level. */
  analyser(): AnalyserNode | null;
  /** Drops the socket and the graph at once (a new start, a failed start). */
  release(): void;
}

export function useStreamingCapture({ store, isCurrent, onResult, onLost }: StreamingCaptureOptions): StreamingCapture {
  const socketRef = useRef<WebSocket | null>(null);
  const authenticatedRef = useRef(false);
  const stopRequestedRef = useRef(false);
  const contextRef = useRef<AudioContext | null>(null);
  const streamRef = useRef<MediaStream | null>(null);
  const workletRef = useRef<AudioWorkletNode | null>(null);
  const analyserRef = useRef<AnalyserNode | null>(null);
  /** The current recording's frames, until its answer came or its socket was lost. */
  const capturedRef = useRef<ArrayBuffer[] | null>(null);
  /** The pending steps of stops (stop message, graph closing). */
  const stopSteps = useRef(new Set<ReturnType<typeof setTimeout>>());
  const onResultRef = useLatest(onResult);
  const onLostRef = useLatest(onLost);

  const later = useCallback((ms: number, step: () => void) => {
    const steps = stopSteps.current;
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
      if (contextRef.current === context) {
        contextRef.current = null;
        analyserRef.current = null;
        workletRef.current = null;
      }
    }
    if (stream) {
      for (const track of stream.getTracks()) track.stop();
      if (streamRef.current === stream) streamRef.current = null;
    }
  }, []);

  const release = useCallback(() => {
    const socket = socketRef.current;
    socketRef.current = null;
    socket?.close();
    authenticatedRef.current = false;
    stopRequestedRef.current = false;
    releaseGraph(contextRef.current, streamRef.current);
    capturedRef.current = null;
    contextRef.current = null;
    streamRef.current = null;
    workletRef.current = null;
    analyserRef.current = null;
  }, [releaseGraph]);

  /**
   * Ends the capture as every stop does: the worklet flushes its partly filled buffer as a last, shorter
   * frame (routed like any other), and the pill goes.
   */
  const endCapture = useCallback(() => {
    workletRef.current?.port.postMessage("stop");
    workletRef.current = null;
    getDesktopBridge()
      ?.hideRecordingOverlay?.()
      .catch(() => {});
  }, []);

  /**
   * The current socket went away after auth_ok, before its answer: no result can come. A recording still
   * running ends at once, and the frames captured go to `onLost`.
   */
  const lose = useCallback(
    (text: string) => {
      const state = store.get();
      if (!isCapturing(state) && !state.processing) return;
      if (isCapturing(state)) {
        endCapture();
        // The graph closes a moment later, once the worklet's last frame is out (a stop's own steps close
        // it after a stop).
        const context = contextRef.current;
        later(GRAPH_CLOSE_DELAY_MS, () => releaseGraph(context, null));
      }
      // Nothing more is recorded: the microphone closes now.
      releaseGraph(null, streamRef.current);
      const frames = capturedRef.current ?? [];
      capturedRef.current = null;
      onLostRef.current({ text, frames });
    },
    [endCapture, later, onLostRef, releaseGraph, store],
  );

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
        const isCurrentSocket = () => socketRef.current === socket;
        const endWait = (error?: Error) => {
          if (!waiting) return;
          waiting = false;
          if (error) reject(error);
          else resolve();
        };

        socket.onopen = () => {
          if (isCurrentSocket()) socket.send(authMessage(token));
        };

        socket.onmessage = (event: MessageEvent) => {
          if (!isCurrentSocket()) return;
          const message = parseServerMessage(event.data);
          if (message?.type === "auth_ok") {
            authenticatedRef.current = true;
            for (const frame of pending.splice(0)) socket.send(frame);
            if (stopRequestedRef.current && socket.readyState === WebSocket.OPEN) {
              socket.send(STOP_MESSAGE);
              stopRequestedRef.current = false;
            }
            endWait();
            return;
          }
          if (message?.type === "error" && !authenticatedRef.current) {
            const text = asText(message.message);
            endWait(new Error(text || "Authentication failed"));
            return;
          }
          if (!message) return;
          switch (message.type) {
            case "error":
              answered = true;
              capturedRef.current = null;
              store.dispatch({ type: "settled", errorText: asText(message.message) || "Transcription failed" });
              break;
            case "live_text":
              store.dispatch({ type: "liveText", text: asText(message.text) });
              break;
            case "status": {
              const key = statusKey(message.status);
              if (key) store.dispatch({ type: "status", key });
              break;
            }
            case "result": {
              answered = true;
              capturedRef.current = null;
              let received: TranscribeResult;
              try {
                received = readTranscribeAnswer(message.data);
              } catch (failure) {
                store.dispatch({ type: "settled", line: { failure } });
                break;
              }
              store.dispatch({ type: "result", result: received });
              onResultRef.current(received);
              break;
            }
          }
        };

        socket.onerror = () => {
          if (!isCurrentSocket()) return;
          const lost = !waiting && !answered;
          answered = true;
          authenticatedRef.current = false;
          if (lost) {
            lose(SOCKET_FAILED_TEXT);
            return;
          }
          store.dispatch({ type: "errorText", text: SOCKET_FAILED_TEXT });
          store.dispatch({ type: "processing", on: false });
          endWait(new Error("WebSocket failed"));
        };

        socket.onclose = () => {
          if (!isCurrentSocket()) return;
          const accepted = authenticatedRef.current;
          socketRef.current = null;
          authenticatedRef.current = false;
          stopRequestedRef.current = false;
          if (waiting) {
            // Closed before accepting the token, without an error: the start fails instead of waiting on.
            endWait(new Error("WebSocket closed"));
            return;
          }
          // Lost during the recording or while its result was awaited: no answer can come any more.
          if (accepted && !answered) lose(SOCKET_CLOSED_TEXT);
        };
      }),
    [lose, onResultRef, store],
  );

  const start = useCallback(
    async (startId: number, token: string, url: string) => {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      if (!isCurrent(startId)) {
        releaseGraph(null, stream);
        return false;
      }
      streamRef.current = stream;
      const context = new AudioContext({ sampleRate: SAMPLE_RATE });
      contextRef.current = context;
      await context.audioWorklet.addModule(WORKLET_URL);
      if (!isCurrent(startId)) return false;

      const source = context.createMediaStreamSource(stream);
      const worklet = new AudioWorkletNode(context, WORKLET_NAME);
      workletRef.current = worklet;
      const pending: ArrayBuffer[] = [];
      const captured: ArrayBuffer[] = [];
      capturedRef.current = captured;
      worklet.port.onmessage = (event: MessageEvent<ArrayBuffer>) => {
        captured.push(event.data);
        routeFrame(socketRef.current, authenticatedRef.current, pending, event.data);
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

      store.dispatch({ type: "shown" });
      const socket = new WebSocket(url);
      socket.binaryType = "arraybuffer";
      socketRef.current = socket;
      await attachSocket(socket, token, pending);

      // Stopped before the server accepted the token: the stop message has just gone out; no pill, no timers.
      if (!isCurrent(startId) || !isCapturing(store.get())) return false;
      getDesktopBridge()
        ?.showRecordingOverlay?.()
        .catch(() => {});
      return true;
    },
    [attachSocket, isCurrent, releaseGraph, store],
  );

  const stop = useCallback(() => {
    endCapture();
    const context = contextRef.current;
    const stream = streamRef.current;
    // The gap lets that last frame reach the socket before the stop message.
    later(STOP_MESSAGE_DELAY_MS, () => {
      const socket = socketRef.current;
      if (socket && socket.readyState === WebSocket.OPEN) {
        if (authenticatedRef.current) socket.send(STOP_MESSAGE);
        else stopRequestedRef.current = true;
      } else if (socket && socket.readyState === WebSocket.CONNECTING) {
        stopRequestedRef.current = true;
      } else if (store.get().processing) {
        // The socket is gone after the server's error: no answer can come any more.
        store.dispatch({ type: "settled" });
      }
      later(GRAPH_CLOSE_DELAY_MS, () => releaseGraph(context, stream));
    });
  }, [endCapture, later, releaseGraph, store]);

  const analyser = useCallback(() => analyserRef.current, []);

  useEffect(() => {
    const steps = stopSteps.current;
    return () => {
      for (const handle of steps) clearTimeout(handle);
      steps.clear();
      release();
    };
  }, [release]);

  return useMemo(() => ({ start, stop, analyser, release }), [start, stop, analyser, release]);
}
