// The page's own upload of a finished recording (POST /api/transcribe) under the recording's token, with
// the answer shown and typed. A recording that could not be sent (the backend out of reach or refusing it,
// the live socket lost before its answer) is kept, and the error line offers to send it again.
//
// A recording may hold something outside the page (the native side's copy of its WAV): it is given back the
// moment the page drops its last use of it, that is once it was answered, once it is no longer the one kept
// (a new recording, another kept in its place), or once the view goes (a sign-out) and nothing will send it.
import { useCallback, useEffect, useMemo, useRef } from "react";
import { getApiBaseUrl } from "../backend/apiClient";
import { isRequestFailure, RequestFailure } from "../backend/requestFailure";
import type { DictationMode } from "../preferences/settingsSync";
import type { ShownText } from "../shared/shownText";
import type { TranscribeResult } from "../shared/transcribeResult";
import { BackendUnreachableError, type UploadOptions, uploadRecording, uploadToken } from "./nativeRecorder";
import type { RecorderProps } from "./recorderProps";
import { isCapturing, type RecorderStore } from "./recorderState";
import { textToType, type TypeText } from "./typing";
import type { ResultTyping } from "./useResultTyping";

/** A finished recording as the upload sends it. */
export interface FinishedRecording {
  /** The WAV file to send, made at each send. */
  file(): File;
  /** What the upload sends besides the audio. */
  options: Omit<UploadOptions, "baseUrl" | "token" | "audio">;
  /** How the answer is typed; nothing is typed without it. */
  typeText?: TypeText;
  /** The console line's tag when its upload fails. */
  consoleTag: string;
  /** Gives back what the recording holds outside the page; called once, when the page drops it. */
  release(): void;
}

export interface RecordingUploadOptions {
  store: RecorderStore;
  isCurrent: (startId: number) => boolean;
  /** The latest start's id. */
  currentStartId: () => number;
  /** The view's latest properties, read when the upload is sent. */
  latest: () => { props: RecorderProps; viewMode: DictationMode };
  /** The token the recording started with. */
  startToken: () => string;
  typing: ResultTyping;
  /** A result arrived (already in the state), before it is typed. */
  onResult: (result: TranscribeResult) => void;
}

export interface RecordingUpload {
  /** Uploads a recording of the start `startId`, shows and types its answer; a failed upload keeps it. */
  send(startId: number, recording: FinishedRecording): Promise<void>;
  /** Keeps a recording that was never sent, for Retry (the error line is the caller's). */
  keep(recording: FinishedRecording): void;
  /** Sends the kept recording again. */
  retry(): void;
  /** A new recording starts: the kept one goes. */
  forgetKept(): void;
}

function messageOf(error: unknown): string {
  if (error !== null && typeof error === "object") {
    const { message } = error as { message?: unknown };
    if (typeof message === "string" && message !== "") return message;
  }
  return "";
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

/** The recording with a release that runs once, however many of its users let go of it. */
export function releasedOnce(recording: FinishedRecording): FinishedRecording {
  let released = false;
  return {
    ...recording,
    release() {
      if (released) return;
      released = true;
      recording.release();
    },
  };
}

export function useRecordingUpload({
  store,
  isCurrent,
  currentStartId,
  latest,
  startToken,
  typing,
  onResult,
}: RecordingUploadOptions): RecordingUpload {
  /** Kept until it was sent or a new recording starts: a dropped connection must not cost a dictation. */
  const kept = useRef<FinishedRecording | null>(null);

  /** The kept recording becomes `next`; the one it replaces is given back. */
  const setKept = useCallback((next: FinishedRecording | null) => {
    const previous = kept.current;
    kept.current = next;
    if (previous && previous !== next) previous.release();
  }, []);

  /** Nothing will send the recording again. */
  const drop = useCallback((recording: FinishedRecording) => {
    if (kept.current === recording) kept.current = null;
    recording.release();
  }, []);

  const send = useCallback(
    async (startId: number, recording: FinishedRecording) => {
      const current = () => isCurrent(startId);
      let answer: TranscribeResult;
      try {
        const token = await uploadToken(startToken(), latest().props.authToken);
        if (token === "") throw new RequestFailure("signed_out", "Authentication required");
        answer = await uploadRecording({ baseUrl: getApiBaseUrl(), token, audio: recording.file(), ...recording.options });
      } catch (error) {
        console.error(recording.consoleTag, error);
        // The view has gone (sign-out) or a newer recording started: nobody can send it again.
        if (!current()) {
          drop(recording);
          return;
        }
        setKept(recording);
        store.dispatch({ type: "uploadFailed", line: uploadFailureLine(error) });
        return;
      }
      drop(recording);
      // An answer for a view that has gone (sign-out) is dropped: nothing is shown or typed.
      if (!current()) return;
      try {
        // The text leaves for the focused application before the view shows it: rendering the result card
        // takes the page's thread for a while, and the typing's fixed wait would come after that.
        const typed = typing.typeWith(textToType(answer), recording.typeText);
        store.dispatch({ type: "result", result: answer });
        onResult(answer);
        await typed;
      } catch (error) {
        console.error(recording.consoleTag, error);
        if (!current()) return;
        store.dispatch({ type: "settled", errorText: messageOf(error) || "Failed to process recording" });
      }
    },
    [drop, isCurrent, latest, onResult, setKept, startToken, store, typing],
  );

  const keep = useCallback((recording: FinishedRecording) => setKept(recording), [setKept]);

  const retry = useCallback(() => {
    const recording = kept.current;
    const state = store.get();
    if (!recording || isCapturing(state) || state.processing) return;
    store.dispatch({ type: "retry" });
    void send(currentStartId(), recording);
  }, [currentStartId, send, store]);

  const forgetKept = useCallback(() => setKept(null), [setKept]);

  // The view goes (sign-out, the verification gate): the kept recording can never be offered again.
  useEffect(() => () => setKept(null), [setKept]);

  return useMemo(() => ({ send, keep, retry, forgetKept }), [send, keep, retry, forgetKept]);
}
