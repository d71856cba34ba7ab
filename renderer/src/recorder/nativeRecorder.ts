// Native capture: the native side records the microphone and hands back a WAV file, which the page uploads
// to the backend itself.
import { internals } from "@shell/core";
import { fileFromBytes, heldBytesFile, releaseHeldBytes } from "@shell/plugins/http";
import {
  apiFetch,
  errorTextOf,
  EXPIRY_MARGIN_MS,
  getCurrentToken,
  REQUEST_TIME_LIMIT_MS,
  refreshAuthToken,
  tokenExpiryMs,
} from "../backend/apiClient";
import { readJson } from "../backend/answers";
import { type RequestFailure, transportFailure } from "../backend/requestFailure";
import { getDesktopBridge } from "../desktop/bridgeAccess";
import type { NativeRecordingAnswer } from "../desktop/bridgeTypes";
import { sendCommand } from "../desktop/nativeCommands";
import type { DictationMode, UserSettings } from "../preferences/settingsSync";
import { readTranscribeAnswer, type TranscribeResult } from "../shared/transcribeResult";

export interface NativeRecorder {
  startNativeRecording(): Promise<unknown>;
  stopNativeRecording(): Promise<NativeRecordingAnswer>;
  showRecordingOverlay?(): Promise<unknown>;
  hideRecordingOverlay?(): Promise<unknown>;
  typeText?(text: string): Promise<unknown>;
}

const SHELL_SCHEME = "tamberlo:";
const SHELL_NAME = "tamberlo";

function runsInShell(): boolean {
  return (
    internals() !== undefined ||
    window.location.protocol === SHELL_SCHEME ||
    navigator.userAgent.toLowerCase().includes(SHELL_NAME)
  );
}

/**
 * The bridge's own methods when it offers native capture; else, inside the shell, the same commands sent
 * without the bridge; outside the shell nothing.
 */
export async function getNativeRecorder(): Promise<NativeRecorder | null> {
  return nativeRecorderNow();
}

/** The same, at once: a stop sends its command in the very task that asked for it. */
export function nativeRecorderNow(): NativeRecorder | null {
  const bridge = getDesktopBridge();
  if (bridge?.startNativeRecording && bridge.stopNativeRecording) {
    return {
      startNativeRecording: bridge.startNativeRecording,
      stopNativeRecording: bridge.stopNativeRecording,
      showRecordingOverlay: bridge.showRecordingOverlay,
      hideRecordingOverlay: bridge.hideRecordingOverlay,
      typeText: bridge.typeText,
    };
  }
  if (!runsInShell()) return null;
  return {
    startNativeRecording: () => sendCommand("start_native_recording", {}),
    stopNativeRecording: () => sendCommand("stop_native_recording", {}),
    showRecordingOverlay: () => sendCommand("show_recording_overlay", {}),
    hideRecordingOverlay: () => sendCommand("hide_recording_overlay", {}),
    typeText: (text: string) => sendCommand("type_text", { text }),
  };
}

const RECORDING_NAME = "recording.wav";
const RECORDING_TYPE = "audio/wav";

/** The stopped recording as the upload's file: its bytes stay with the native side, which the shell's fetch names. */
export function recordingFile(answer: NativeRecordingAnswer): File {
  return heldBytesFile(answer.held, RECORDING_NAME, RECORDING_TYPE);
}

/** A WAV the page made itself (a streamed recording) as the same upload's file. */
export function pageRecordingFile(wav: Uint8Array): File {
  return fileFromBytes(wav, RECORDING_NAME, RECORDING_TYPE);
}

/** Lets the native side drop a recording it holds once nothing will send it again. */
export function releaseRecording(answer: NativeRecordingAnswer | undefined): void {
  if (answer === undefined) return;
  releaseHeldBytes(answer.held).catch(() => {});
}

/**
 * Native capture replaces the page's own microphone when there is no microphone API, and inside the shell
 * on Linux, where the web view's capture is not the road taken.
 */
export function prefersNativeCapture(hasMicrophoneApi: boolean, inShell: boolean, userAgent: string): boolean {
  return !hasMicrophoneApi || (inShell && userAgent.toLowerCase().includes("linux"));
}

export interface UploadOptions {
  baseUrl: string;
  token: string;
  /** The WAV file (see recordingFile). */
  audio: File;
  settings: Pick<UserSettings, "sourceLang" | "targetLang">;
  viewMode: DictationMode;
  autoReformulate: boolean;
  writingTone: string;
  writingFormat: string;
  dictationMode: boolean;
  /** How long the upload may take (see uploadTimeLimit); the usual request limit when not given. */
  timeoutMs?: number;
}

/** A recording's WAV: 16 kHz mono 16-bit samples. */
const WAV_BYTES_PER_SECOND = 32_000;

/**
 * The upload's time limit: the usual limit of a request plus the recording's own length, so a long dictation
 * has the time its transfer and its transcription take, and a backend that never answers still ends it.
 */
export function uploadTimeLimit(wavBytes: number): number {
  return REQUEST_TIME_LIMIT_MS + Math.ceil((Math.max(0, wavBytes) / WAV_BYTES_PER_SECOND) * 1000);
}

export function transcribeUrl({
  baseUrl,
  settings,
  viewMode,
  dictationMode,
}: Omit<UploadOptions, "token" | "audio" | "autoReformulate" | "writingTone" | "writingFormat">): string {
  const query = new URLSearchParams();
  query.append("source_lang", settings.sourceLang);
  if (viewMode === "translation") query.append("target_lang", settings.targetLang);
  if (dictationMode) query.append("dictation_mode", "true");
  return `${baseUrl}/api/transcribe?${query.toString()}`;
}

export function transcribeForm({
  audio,
  autoReformulate,
  writingTone,
  writingFormat,
}: Pick<UploadOptions, "audio" | "autoReformulate" | "writingTone" | "writingFormat">): FormData {
  const form = new FormData();
  form.append("audio", audio);
  if (autoReformulate) {
    form.append("auto_reformulate", "true");
    form.append("tone", writingTone);
    form.append("format", writingFormat);
  }
  return form;
}

/** A failed upload's text: as every failed answer's, but "Server error" when its body is not JSON. */
export const UPLOAD_NOT_JSON_TEXT = "Server error";

/**
 * The upload got no answer: the backend out of reach, the connection lost, no answer in time. The transport's
 * own text (libcurl's, the browser's) means nothing to the user and is kept for the console.
 */
export class BackendUnreachableError extends Error {
  constructor(readonly failure: RequestFailure) {
    super("Cannot reach the transcription service");
    this.name = "BackendUnreachableError";
  }
}

/**
 * POST /api/transcribe within its time limit. Fails with a `BackendUnreachableError` when no answer came, the refusal's text as
 * the upload shows it, or an unreadable answer's `RequestFailure` (not JSON, or no transcription in it).
 */
export async function uploadRecording(options: UploadOptions): Promise<TranscribeResult> {
  let response: Response;
  try {
    response = await apiFetch(transcribeUrl(options), {
      method: "POST",
      headers: { Authorization: `Bearer ${options.token}` },
      body: transcribeForm(options),
      timeoutMs: options.timeoutMs,
    });
  } catch (error) {
    throw new BackendUnreachableError(transportFailure(error));
  }
  if (!response.ok) throw new Error(await errorTextOf(response, UPLOAD_NOT_JSON_TEXT));
  return readTranscribeAnswer(await readJson(response));
}

/**
 * The token for the upload: the one the start obtained, refreshed when it expires within the margin by now.
 * Not the App's copy: right after an on-demand refresh that copy is the old token, which may have expired
 * while the recording ran.
 */
export async function uploadToken(startToken: string, authToken: string): Promise<string> {
  const token = startToken || getCurrentToken(authToken);
  if (token === "") return "";
  const expiry = tokenExpiryMs(token);
  if (expiry !== null && Date.now() + EXPIRY_MARGIN_MS >= expiry) {
    const refreshed = await refreshAuthToken();
    if (refreshed) return refreshed.token;
  }
  return token;
}
