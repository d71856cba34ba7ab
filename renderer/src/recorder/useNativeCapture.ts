// The native capture: the native side records the microphone; at the stop the page takes its WAV file,
// uploads it under the recording's token, shows the answer and types it.
import { decodeBase64 } from "@shell/plugins/http";
import { useCallback, useMemo } from "react";
import { getApiBaseUrl } from "../backend/apiClient";
import type { DictationMode } from "../preferences/settingsSync";
import type { RecorderViewProps } from "./RecorderView";
import { getNativeRecorder, uploadRecording, uploadToken } from "./nativeRecorder";
import { isCapturing, type RecorderStore } from "./recorderState";
import type { TranscribeResult } from "./result";
import type { ResultTyping } from "./useResultTyping";
import { textToType } from "./typing";

function messageOf(error: unknown): string {
  if (error !== null && typeof error === "object") {
    const { message } = error as { message?: unknown };
    if (typeof message === "string" && message !== "") return message;
  }
  return "";
}

export interface NativeCaptureOptions {
  store: RecorderStore;
  isCurrent: (startId: number) => boolean;
  /** The view's latest properties and view mode, read when the upload is sent. */
  latest: () => { props: RecorderViewProps; viewMode: DictationMode };
  /** The token the recording started with. */
  startToken: () => string;
  typing: ResultTyping;
  /** A result arrived (already in the state), before it is typed. */
  onResult: (result: TranscribeResult) => void;
}

export interface NativeCapture {
  /** True when the capture runs for the current start (the pill is shown then). */
  start(startId: number): Promise<boolean>;
  /** Hides the pill, then takes the recording, uploads it and shows and types its answer. */
  stop(startId: number): void;
}

export function useNativeCapture({ store, isCurrent, latest, startToken, typing, onResult }: NativeCaptureOptions): NativeCapture {
  const start = useCallback(
    async (startId: number) => {
      const recorder = await getNativeRecorder();
      if (!recorder) throw new Error("mediaDevices unavailable and native fallback is not initialized");
      await recorder.startNativeRecording();
      // Stopped while the native side was starting: the stop takes that recording, nothing is shown.
      if (!isCurrent(startId) || !isCapturing(store.get())) return false;
      store.dispatch({ type: "shown" });
      recorder.showRecordingOverlay?.().catch(() => {});
      return true;
    },
    [isCurrent, store],
  );

  const finish = useCallback(
    async (startId: number) => {
      const current = () => isCurrent(startId);
      try {
        const recorder = await getNativeRecorder();
        if (!recorder) throw new Error("Native fallback is not available");
        if (!current()) return;
        store.dispatch({ type: "status", key: "recorder.processing" });
        const base64 = await recorder.stopNativeRecording();
        const wav = decodeBase64(base64);
        // After a sign-out nothing more is sent under the old user's token.
        if (!current()) return;
        const { props: now, viewMode } = latest();
        const token = await uploadToken(startToken(), now.authToken);
        if (token === "") throw new Error("Authentication required");
        const answer = await uploadRecording({
          baseUrl: getApiBaseUrl(),
          token,
          wav,
          settings: now.settings,
          viewMode,
          autoReformulate: now.autoReformulate,
          writingTone: now.writingTone,
          writingFormat: now.writingFormat,
          dictationMode: now.dictationMode,
        });
        // An answer for a view that has gone (sign-out) is dropped: nothing is shown or typed.
        if (!current()) return;
        store.dispatch({ type: "result", result: answer });
        onResult(answer);
        await typing.typeWith(textToType(answer), recorder.typeText);
      } catch (error) {
        console.error("Native recording stop error:", error);
        if (!current()) return;
        store.dispatch({ type: "settled", errorText: messageOf(error) || "Failed to process recording" });
      }
    },
    [isCurrent, latest, onResult, startToken, store, typing],
  );

  const stop = useCallback(
    (startId: number) => {
      void getNativeRecorder()
        .then((recorder) => recorder?.hideRecordingOverlay?.())
        .catch(() => {});
      void finish(startId);
    },
    [finish],
  );

  return useMemo(() => ({ start, stop }), [start, stop]);
}
