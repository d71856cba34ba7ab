// What the desktop bridge offers the main page: its methods and the payloads of the native events.
import type { PipelineConfig } from "../preferences/settingsSync";

/**
 * A stopped native recording: a 16 kHz mono 16-bit WAV file the native side holds for this page's upload
 * (`held`, for the shell's fetch to name; `size` bytes).
 */
export type NativeRecordingAnswer = { held: number; size: number };

export type Unsubscribe = () => void;
export type HotkeyConfig = Record<string, unknown>;
export type PipelineSnapshot = {
  runId: string | null;
  state: string;
  busy: boolean;
  recordingActive: boolean;
  lastError: string | null;
  engine: "legacy" | "native";
  fallbackToLegacy: boolean;
  consecutiveFailures: number;
};
export type PipelineResultPayload = {
  runId: string;
  sessionId: string;
  transcriptionId: string;
  sourceText: string;
  translatedText: string | null;
  mode: string;
  pasted: boolean;
};
export type PipelineErrorPayload = { runId: string; stage: string; message: string; fallbackLegacy: boolean };
export type PermissionRequiredPayload = { runId: string; permission: string; message: string };

/** The native commands and events the main page uses, one method each. */
export interface DesktopBridge {
  getSetting(key: string): Promise<unknown>;
  setSetting(key: string, value: unknown): Promise<void>;
  copyToClipboard(text: string): Promise<void>;
  typeText(text: string): Promise<boolean>;
  showWindow(): Promise<void>;
  hideWindow(): Promise<void>;
  showRecordingOverlay(): Promise<void>;
  hideRecordingOverlay(): Promise<void>;
  testHotkey(config: HotkeyConfig): Promise<boolean>;
  setHotkey(config: HotkeyConfig): Promise<void>;
  getHotkey(): Promise<HotkeyConfig | null>;
  resetRecordingState(): Promise<void>;
  pipelineSetAuth(token: string): Promise<void>;
  pipelineClearAuth(): Promise<void>;
  pipelineSetConfig(config: PipelineConfig): Promise<void>;
  pipelineGetConfig(): Promise<PipelineConfig>;
  pipelineStart(): Promise<string>;
  pipelineStop(): Promise<string>;
  pipelineToggle(): Promise<string>;
  pipelineGetSnapshot(): Promise<PipelineSnapshot>;
  onPipelineState(callback: (snapshot: PipelineSnapshot) => void): Unsubscribe;
  onPipelineResult(callback: (result: PipelineResultPayload) => void): Unsubscribe;
  onPipelineError(callback: (error: PipelineErrorPayload) => void): Unsubscribe;
  onPipelinePermissionRequired(callback: (request: PermissionRequiredPayload) => void): Unsubscribe;
  onStartRecording(callback: () => void): Unsubscribe;
  onStopRecording(callback: () => void): Unsubscribe;
  startNativeRecording(): Promise<number>;
  stopNativeRecording(): Promise<NativeRecordingAnswer>;
  hasNativeAudio(): Promise<boolean>;
  ensureMinInputVolume(percent: number): Promise<number>;
}
