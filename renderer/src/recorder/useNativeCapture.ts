// The native capture: the native side records the microphone; at the stop the page takes its WAV file and
// hands it to the page's upload (useRecordingUpload), which shows and types the answer or keeps the
// recording for Retry. The native side holds the WAV until the page releases it.
import { useCallback, useMemo } from "react";
import type { NativeRecordingAnswer } from "../desktop/bridgeTypes";
import type { DictationMode } from "../preferences/settingsSync";
import {
  getNativeRecorder,
  type NativeRecorder,
  nativeRecorderNow,
  recordingFile,
  releaseRecording,
  uploadTimeLimit,
} from "./nativeRecorder";
import type { RecorderProps } from "./recorderProps";
import { isCapturing, type RecorderStore } from "./recorderState";
import { type FinishedRecording, releasedOnce, type RecordingUpload } from "./useRecordingUpload";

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

const CONSOLE_TAG = "Native recording stop error:";

export interface NativeCaptureOptions {
  store: RecorderStore;
  isCurrent: (startId: number) => boolean;
  /** The view's latest properties and view mode, read when the recording is taken. */
  latest: () => { props: RecorderProps; viewMode: DictationMode };
  upload: RecordingUpload;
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
  /** Takes the recording of that stop and uploads it. */
  stop(startId: number, pending: PendingStop): void;
}

export function useNativeCapture({ store, isCurrent, latest, upload }: NativeCaptureOptions): NativeCapture {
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

  const finish = useCallback(
    async (startId: number, { recorder, answer: stopped }: PendingStop) => {
      const current = () => isCurrent(startId);
      let recording: FinishedRecording;
      try {
        if (!recorder || !stopped) throw new Error("Native fallback is not available");
        store.dispatch({ type: "status", key: "recorder.processing" });
        const answer = await stopped;
        // After a sign-out nothing more is sent under the old user's token.
        if (!current()) {
          releaseRecording(answer);
          return;
        }
        const { props: now, viewMode } = latest();
        recording = releasedOnce({
          file: () => recordingFile(answer),
          options: {
            settings: now.settings,
            viewMode,
            autoReformulate: now.autoReformulate,
            writingTone: now.writingTone,
            writingFormat: now.writingFormat,
            dictationMode: now.dictationMode,
            timeoutMs: uploadTimeLimit(answer.size),
          },
          typeText: recorder.typeText,
          consoleTag: CONSOLE_TAG,
          release: () => releaseRecording(answer),
        });
      } catch (error) {
        console.error(CONSOLE_TAG, error);
        if (!current()) return;
        store.dispatch({ type: "settled", errorText: messageOf(error) || "Failed to process recording" });
        return;
      }
      await upload.send(startId, recording);
    },
    [isCurrent, latest, store, upload],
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

  return useMemo(() => ({ start, requestStop, stop }), [start, requestStop, stop]);
}
