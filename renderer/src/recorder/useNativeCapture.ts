// The native capture: the native side records the microphone; at the stop the page takes its WAV file,
// uploads it under the recording's token, shows the answer and types it. A recording whose upload failed
// (the backend out of reach, or refusing it) is kept, and the error line offers to send it again.
import { useCallback, useMemo, useRef } from "react";
import { getApiBaseUrl } from "../backend/apiClient";
import { isRequestFailure, RequestFailure } from "../backend/requestFailure";
import type { DictationMode } from "../preferences/settingsSync";
import type { RecorderProps } from "./recorderProps";
import type { NativeRecordingAnswer } from "../desktop/bridgeTypes";
import {
  BackendUnreachableError,
  getNativeRecorder,
  type NativeRecorder,
  nativeRecorderNow,
  recordingFile,
  releaseRecording,
  type UploadOptions,
  uploadRecording,
  uploadTimeLimit,
  uploadToken,
} from "./nativeRecorder";
import { isCapturing, type RecorderStore } from "./recorderState";
import type { ShownText } from "../shared/shownText";
import type { TranscribeResult } from "../shared/transcribeResult";
import type { ResultTyping } from "./useResultTyping";
import { textToType, type TypeText } from "./typing";

/** The operation's promise; a synchronous throw becomes its rejection. */
function settle<T>(operation: () => Promise<T>): Promise<T> {
  try {
    return Promise.resolve(operation());
  } catch (error) {
    return Promise.reject(error);
  }
}

function messageOf(error: unknown): string {
  if (error !== null && typeof error === "object") {
    const { message } = error as { message?: unknown };
    if (typeof message === "string" && message !== "") return message;
  }
  return "";
}

/** A stop command under way, with the recorder that sent it (none outside the shell). */
export interface PendingStop {
  recorder: NativeRecorder | null;
  answer: Promise<NativeRecordingAnswer> | null;
}

/** A recording taken from the native side with what its upload sends besides the audio. */
interface KeptRecording {
  answer: NativeRecordingAnswer;
  audio: File;
  options: Omit<UploadOptions, "baseUrl" | "token" | "audio">;
}

export interface NativeCaptureOptions {
  store: RecorderStore;
  isCurrent: (startId: number) => boolean;
  /** The latest start's id. */
  currentStartId: () => number;
  /** The view's latest properties and view mode, read when the upload is sent. */
  latest: () => { props: RecorderProps; viewMode: DictationMode };
  /** The token the recording started with. */
  startToken: () => string;
  typing: ResultTyping;
  /** A result arrived (already in the state), before it is typed. */
  onResult: (result: TranscribeResult) => void;
}

export interface NativeCapture {
  /** True when the capture runs for the current start (the pill is shown then). */
  start(startId: number): Promise<boolean>;
  /**
   * Hides the pill and sends the stop command in the task of the stop itself, before the view's state
   * changes: the stop's answer, which the upload waits for, would otherwise come behind the render of the
   * stopped look.
   */
  requestStop(): PendingStop;
  /** Takes the recording of that stop, uploads it and shows and types its answer. */
  stop(startId: number, pending: PendingStop): void;
  /** Sends the recording whose upload failed again. */
  retry(): void;
  /** A new recording starts: the one kept from a failed upload goes. */
  forgetKept(): void;
}

/**
 * The line a failed upload shows: a plain text for a backend out of reach or an answer that cannot be read,
 * else the backend's own refusal.
 */
function uploadFailureLine(error: unknown): ShownText {
  if (error instanceof BackendUnreachableError) {
    return error.failure.kind === "unreachable" ? { key: "recorder.upload_unreachable" } : { failure: error.failure };
  }
  if (isRequestFailure(error)) return { failure: error };
  return { text: messageOf(error) || "Failed to process recording" };
}

export function useNativeCapture({
  store,
  isCurrent,
  currentStartId,
  latest,
  startToken,
  typing,
  onResult,
}: NativeCaptureOptions): NativeCapture {
  /** Kept until it was sent or a new recording starts: a dropped connection must not cost a dictation. */
  const kept = useRef<KeptRecording | null>(null);

  const start = useCallback(
    async (startId: number) => {
      const recorder = await getNativeRecorder();
      if (!recorder) throw new Error("mediaDevices unavailable and native fallback is not initialized");
      await recorder.startNativeRecording();
      store.dispatch({ type: "audioInput", present: true });
      if (!isCurrent(startId) || !isCapturing(store.get())) {
        // Stopped (or the view gone) while the native side was starting: what it began to record is
        // stopped and dropped, nothing is shown or sent.
        void settle(() => recorder.stopNativeRecording())
          .then(releaseRecording)
          .catch(() => {});
        return false;
      }
      store.dispatch({ type: "shown" });
      recorder.showRecordingOverlay?.().catch(() => {});
      return true;
    },
    [isCurrent, store],
  );

  /** Uploads a recording under the current token, shows and types its answer; a failure keeps it. */
  const send = useCallback(
    async (startId: number, recording: KeptRecording, typeText: TypeText | undefined) => {
      const current = () => isCurrent(startId);
      let sent = false;
      try {
        const token = await uploadToken(startToken(), latest().props.authToken);
        if (token === "") throw new RequestFailure("signed_out", "Authentication required");
        const answer = await uploadRecording({ baseUrl: getApiBaseUrl(), token, audio: recording.audio, ...recording.options });
        sent = true;
        if (kept.current === recording) kept.current = null;
        // An answer for a view that has gone (sign-out) is dropped: nothing is shown or typed.
        if (!current()) {
          releaseRecording(recording.answer);
          return;
        }
        // The text leaves for the focused application before the view shows it: rendering the result
        // card takes the page's thread for a while, and the typing's fixed wait would come after that.
        const typed = typing.typeWith(textToType(answer), typeText);
        releaseRecording(recording.answer);
        store.dispatch({ type: "result", result: answer });
        onResult(answer);
        await typed;
      } catch (error) {
        console.error("Native recording stop error:", error);
        if (!current()) return;
        if (sent) {
          store.dispatch({ type: "settled", errorText: messageOf(error) || "Failed to process recording" });
          return;
        }
        kept.current = recording;
        store.dispatch({ type: "uploadFailed", line: uploadFailureLine(error) });
      }
    },
    [isCurrent, latest, onResult, startToken, store, typing],
  );

  const finish = useCallback(
    async (startId: number, { recorder, answer: stopped }: PendingStop) => {
      const current = () => isCurrent(startId);
      let recording: KeptRecording;
      let typeText: TypeText | undefined;
      try {
        if (!recorder || !stopped) throw new Error("Native fallback is not available");
        store.dispatch({ type: "status", key: "recorder.processing" });
        const answer = await stopped;
        typeText = recorder.typeText;
        // After a sign-out nothing more is sent under the old user's token.
        if (!current()) {
          releaseRecording(answer);
          return;
        }
        const { props: now, viewMode } = latest();
        recording = {
          answer,
          audio: recordingFile(answer),
          options: {
            settings: now.settings,
            viewMode,
            autoReformulate: now.autoReformulate,
            writingTone: now.writingTone,
            writingFormat: now.writingFormat,
            dictationMode: now.dictationMode,
            timeoutMs: uploadTimeLimit(answer.size),
          },
        };
      } catch (error) {
        console.error("Native recording stop error:", error);
        if (!current()) return;
        store.dispatch({ type: "settled", errorText: messageOf(error) || "Failed to process recording" });
        return;
      }
      await send(startId, recording, typeText);
    },
    [isCurrent, latest, send, store],
  );

  const requestStop = useCallback((): PendingStop => {
    const recorder = nativeRecorderNow();
    settle(async () => recorder?.hideRecordingOverlay?.()).catch(() => {});
    const answer = recorder ? settle(() => recorder.stopNativeRecording()) : null;
    // Until the stop takes it, a refusal is not left unhandled.
    answer?.catch(() => {});
    return { recorder, answer };
  }, []);

  const stop = useCallback(
    (startId: number, pending: PendingStop) => {
      void finish(startId, pending);
    },
    [finish],
  );

  const retry = useCallback(() => {
    const recording = kept.current;
    const state = store.get();
    if (!recording || isCapturing(state) || state.processing) return;
    store.dispatch({ type: "retry" });
    void getNativeRecorder()
      .catch(() => null)
      .then((recorder) => send(currentStartId(), recording, recorder?.typeText));
  }, [currentStartId, send, store]);

  const forgetKept = useCallback(() => {
    kept.current = null;
  }, []);

  return useMemo(() => ({ start, requestStop, stop, retry, forgetKept }), [start, requestStop, stop, retry, forgetKept]);
}
