// What the native side exchanges with the main page: the values its commands take and answer, the payloads
// of its events, and the desktop bridge that offers them.

/**
 * A hotkey as the native side stores and exchanges it: modifier names among "ctrl", "alt", "shift", "meta",
 * "cmd" and "win", and one key (a letter, "Space", or F13 to F24).
 */
export interface HotkeyConfig {
  modifiers: string[];
  key: string;
}

export type PipelineEngine = "legacy" | "native";

/** The native pipeline's configuration, keys in the order the native side expects. */
export interface PipelineConfig {
  backendUrl: string;
  sourceLang: string;
  targetLang: string;
  mode: "transcription" | "translation";
  dictationMode: boolean;
  autoReformulate: boolean;
  writingTone: string;
  writingFormat: string;
  engine: PipelineEngine;
  fallbackToLegacy: boolean;
  transcribeTimeoutMs: number;
}

/**
 * A stopped native recording: a 16 kHz mono 16-bit WAV file the native side holds for this page's upload
 * (`held`, for the shell's fetch to name; `size` bytes).
 */
export type NativeRecordingAnswer = { held: number; size: number };

/** Where the floating panel is shown, in logical pixels; without it the window keeps its place. */
export type PanelPosition = { x: number; y: number } | Record<string, never>;

export type Unsubscribe = () => void;
export type PipelineSnapshot = {
  runId: string | null;
  state: string;
  busy: boolean;
  recordingActive: boolean;
  lastError: string | null;
  engine: PipelineEngine;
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
