// What the recorder view draws, as one state object with its transitions in one reducer, held in a small
// store: the view renders from it, and the callbacks of timers, sockets, uploads and desktop events read it
// synchronously at its latest value (a React state would only show them the value of their render).
import { useState, useSyncExternalStore } from "react";
import type { ShownText } from "../shared/shownText";
import type { TranscribeResult } from "../shared/transcribeResult";
import type { MirrorChange } from "./usePipelineEvents";

export type StatusKey = "" | "recorder.processing" | "recorder.reformulating" | "recorder.translating";

/**
 * The capture's phase. "starting": a start runs (token, input volume, microphone) and nothing is shown yet;
 * a second start is refused. "recording": the recording look is shown. A stop goes back to "idle" at once,
 * and the wait for the result is `processing`, which a desktop pipeline run may also drive on its own.
 */
export type CapturePhase = "idle" | "starting" | "recording";

export interface RecorderState {
  capture: CapturePhase;
  /** A result is awaited (the upload, the socket's answer, a desktop run, a result-card action). */
  processing: boolean;
  level: number;
  result: TranscribeResult | null;
  errorLine: ShownText | null;
  /** The "COPIED" flash after a text was typed. */
  copied: boolean;
  /** The latest text due for the result shown could not be typed while fresh: the card says so. */
  notTyped: boolean;
  liveText: string;
  statusLine: StatusKey;
  elapsed: number;
  /** A recording whose upload failed is kept: the error line offers to send it again. */
  retryAvailable: boolean;
  /** Whether the native side found a capture device ("unknown" until asked, and outside the shell). */
  audioInput: "unknown" | "present" | "missing";
}

export const INITIAL_RECORDER_STATE: RecorderState = {
  capture: "idle",
  processing: false,
  level: 0,
  result: null,
  errorLine: null,
  copied: false,
  notTyped: false,
  liveText: "",
  statusLine: "",
  elapsed: 0,
  retryAvailable: false,
  audioInput: "unknown",
};

export type RecorderAction =
  /** A start begins: what the last recording left on screen goes. */
  | { type: "start" }
  /** The capture runs: the recording look is shown. */
  | { type: "shown" }
  /** A stop came while the start still prepared: nothing was recorded, nothing is awaited. */
  | { type: "startCancelled" }
  /** The start failed, or was refused before any capture: the error line says why. */
  | { type: "startFailed"; text: string }
  | { type: "startFailed"; line: ShownText }
  /** No capture device or sound server: the start failed for that reason (`detail`: why, when known). */
  | { type: "noAudioInput"; detail?: string }
  /** What the native side says of its capture device. */
  | { type: "audioInput"; present: boolean }
  /** The upload of a recording failed; the recording is kept for a retry. */
  | { type: "uploadFailed"; line: ShownText }
  /** A kept recording is sent again. */
  | { type: "retry" }
  /**
   * The live socket was lost before its answer: a recording still running has ended, and what it captured
   * is offered for Retry when there is any.
   */
  | { type: "captureLost"; line: ShownText; retry: boolean }
  /** The user (or the limit) stopped the capture: its result is awaited now. */
  | { type: "stopped" }
  | { type: "level"; value: number }
  | { type: "elapsed"; ms: number }
  | { type: "status"; key: StatusKey }
  | { type: "liveText"; text: string }
  /** A recording's result arrived: shown, and the wait ends. */
  | { type: "result"; result: TranscribeResult }
  /** The result shown changes (an edit, a new translation), nothing else does. */
  | { type: "replaceResult"; result: TranscribeResult | null }
  /** The wait ends without a result; `errorText` ("" clears) or `line` replaces the error line when given. */
  | { type: "settled"; errorText?: string; line?: ShownText }
  | { type: "errorText"; text: string }
  | { type: "errorKey"; key: string }
  /** The error line becomes `line`; null clears it. */
  | { type: "errorLine"; line: ShownText | null }
  | { type: "processing"; on: boolean }
  | { type: "copied"; on: boolean }
  | { type: "notTyped"; on: boolean }
  /** A desktop pipeline event, as its mirror says (its clock part is the clock's). */
  | { type: "mirror"; change: MirrorChange };

const errorLineOf = (text: string): ShownText | null => (text === "" ? null : { text });

export function recorderReducer(state: RecorderState, action: RecorderAction): RecorderState {
  switch (action.type) {
    case "start":
      return {
        ...state,
        capture: "starting",
        errorLine: null,
        liveText: "",
        statusLine: "",
        result: null,
        notTyped: false,
        elapsed: 0,
        retryAvailable: false,
      };
    case "shown":
      // A stop that came while the capture was starting has the last word: the recording look stays off.
      return state.capture === "starting" ? { ...state, capture: "recording" } : state;
    case "startCancelled":
      return { ...state, capture: "idle", processing: false, statusLine: "", level: 0, elapsed: 0 };
    case "startFailed":
      return {
        ...state,
        capture: "idle",
        processing: false,
        statusLine: "",
        errorLine: "line" in action ? action.line : errorLineOf(action.text),
      };
    case "noAudioInput":
      return {
        ...state,
        capture: "idle",
        processing: false,
        statusLine: "",
        audioInput: "missing",
        errorLine: action.detail ? { key: "recorder.no_audio_input", detail: action.detail } : { key: "recorder.no_audio_input" },
      };
    case "audioInput": {
      const audioInput = action.present ? "present" : "missing";
      return state.audioInput === audioInput ? state : { ...state, audioInput };
    }
    case "uploadFailed":
      return { ...state, processing: false, statusLine: "", errorLine: action.line, retryAvailable: true };
    case "captureLost":
      return {
        ...state,
        capture: "idle",
        level: 0,
        elapsed: 0,
        processing: false,
        statusLine: "",
        liveText: "",
        errorLine: action.line,
        retryAvailable: action.retry,
      };
    case "retry":
      return { ...state, processing: true, statusLine: "recorder.processing", errorLine: null, retryAvailable: false };
    case "stopped":
      return { ...state, capture: "idle", level: 0, processing: true, elapsed: 0 };
    case "level":
      return state.level === action.value ? state : { ...state, level: action.value };
    case "elapsed":
      return state.elapsed === action.ms ? state : { ...state, elapsed: action.ms };
    case "status":
      return { ...state, statusLine: action.key };
    case "liveText":
      return { ...state, liveText: action.text };
    case "result":
      return {
        ...state,
        result: action.result,
        notTyped: false,
        processing: false,
        liveText: "",
        statusLine: "",
        retryAvailable: false,
      };
    case "replaceResult":
      return { ...state, result: action.result };
    case "settled": {
      const next = { ...state, processing: false, statusLine: "" as StatusKey };
      if (action.errorText !== undefined) next.errorLine = errorLineOf(action.errorText);
      if (action.line !== undefined) next.errorLine = action.line;
      return next;
    }
    case "errorText":
      return { ...state, errorLine: errorLineOf(action.text) };
    case "errorKey":
      return { ...state, errorLine: { key: action.key } };
    case "errorLine":
      return { ...state, errorLine: action.line };
    case "processing":
      return state.processing === action.on ? state : { ...state, processing: action.on };
    case "copied":
      return state.copied === action.on ? state : { ...state, copied: action.on };
    case "notTyped":
      return state.notTyped === action.on ? state : { ...state, notTyped: action.on };
    case "mirror": {
      const { change } = action;
      const next = { ...state };
      if (change.recording !== undefined) next.capture = change.recording ? "recording" : "idle";
      if (change.processing !== undefined) next.processing = change.processing;
      if (change.statusLine !== undefined) next.statusLine = change.statusLine;
      if (change.errorLine !== undefined) next.errorLine = errorLineOf(change.errorLine);
      if (change.resetElapsed) next.elapsed = 0;
      if (change.result !== undefined) {
        next.result = change.result;
        next.notTyped = false;
      }
      return next;
    }
  }
}

/**
 * What the view draws besides the level. The level moves every animation frame while recording: only the
 * ring that shows it follows it, so the rest of the view is not rendered again sixty times a second.
 */
export type RecorderViewState = Omit<RecorderState, "level">;

export interface RecorderStore {
  get(): RecorderState;
  /** The state as of its last change other than the level's (the same object until then). */
  getView(): RecorderViewState;
  dispatch(action: RecorderAction): void;
  subscribe(listener: () => void): () => void;
}

export function createRecorderStore(initial: RecorderState = INITIAL_RECORDER_STATE): RecorderStore {
  let state = initial;
  let view: RecorderViewState = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    getView: () => view,
    dispatch(action) {
      const next = recorderReducer(state, action);
      if (next === state) return;
      state = next;
      if (action.type !== "level") view = next;
      for (const listener of listeners) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** A capture is starting or running: a new start is refused, a stop is accepted. */
export const isCapturing = (state: RecorderState) => state.capture !== "idle";

/** One store for the view's life, and its state as the view renders it (the level aside). */
export function useRecorderStore(): { store: RecorderStore; state: RecorderViewState } {
  const [store] = useState(createRecorderStore);
  const state = useSyncExternalStore(store.subscribe, store.getView);
  return { store, state };
}
