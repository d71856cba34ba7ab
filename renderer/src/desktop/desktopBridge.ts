// The main page's one wrapper over the native side. Loaded only inside the desktop shell, before the first
// render; evaluating this module installs the bridge where getDesktopBridge finds it.
import { listen, type UnlistenFn } from "@shell/event";
import { writeText } from "@shell/plugins/clipboard";
import { load } from "@shell/plugins/store";
import { getCurrentWindow } from "@shell/window";
import { BRIDGE_PROPERTY } from "./bridgeAccess";
import type {
  DesktopBridge,
  HotkeyConfig,
  PermissionRequiredPayload,
  PipelineConfig,
  PipelineErrorPayload,
  PipelineResultPayload,
  PipelineSnapshot,
  Unsubscribe,
} from "./bridgeTypes";
import { type CommandArgs, type NativeCommand, sendCommand } from "./nativeCommands";

const SETTINGS_FILE = "settings.json";

/** A command whose answer the bridge drops: it resolves with nothing once the command has worked. */
async function command<C extends NativeCommand>(name: C, args: CommandArgs<C>): Promise<void> {
  await sendCommand(name, args);
}

// The native side runs these commands as independent tasks, so two calls in flight may land in either order.
// Each queue sends its next call only once the previous one has settled: the last token and the last
// configuration sent are the ones the native side keeps.
function serialised() {
  let tail: Promise<unknown> = Promise.resolve();
  return (send: () => Promise<void>): Promise<void> => {
    const next = tail.then(send, send);
    tail = next.catch(() => {});
    return next;
  };
}
const authQueue = serialised();
const configQueue = serialised();

/**
 * The unsubscribe function works at once, even before the shell has confirmed the listener: the listener
 * is then removed as soon as the confirmation arrives, and the callback is never called.
 */
function subscribe<T>(event: string, deliver: (payload: T) => void): Unsubscribe {
  let unlisten: UnlistenFn | undefined;
  let cancelled = false;
  listen<T>(event, (e) => deliver(e.payload)).then(
    (stop) => {
      if (cancelled) stop();
      else unlisten = stop;
    },
    () => {},
  );
  return () => {
    if (cancelled) return;
    cancelled = true;
    unlisten?.();
    unlisten = undefined;
  };
}

export const desktopBridge: DesktopBridge = {
  async getSetting(key: string): Promise<unknown> {
    const store = await load(SETTINGS_FILE, { autoSave: true, defaults: {} });
    return (await store.get(key)) ?? undefined;
  },
  async setSetting(key: string, value: unknown): Promise<void> {
    const store = await load(SETTINGS_FILE, { autoSave: true, defaults: {} });
    await store.set(key, value);
  },
  async copyToClipboard(text: string): Promise<void> {
    await writeText(text);
  },
  typeText: (text: string) => sendCommand("type_text", { text }),
  async showWindow(): Promise<void> {
    const current = getCurrentWindow();
    await current.show();
    await current.setFocus();
  },
  async hideWindow(): Promise<void> {
    await getCurrentWindow().hide();
  },
  showRecordingOverlay: () => command("show_recording_overlay", {}),
  hideRecordingOverlay: () => command("hide_recording_overlay", {}),
  testHotkey: (config: HotkeyConfig) => sendCommand("test_hotkey", { config }),
  setHotkey: (config: HotkeyConfig) => command("set_hotkey", { config }),
  getHotkey: () => sendCommand("get_hotkey", {}),
  resetRecordingState: () => command("reset_recording_state", {}),
  pipelineSetAuth: (token: string) => authQueue(() => command("pipeline_set_auth", { token })),
  pipelineClearAuth: () => authQueue(() => command("pipeline_clear_auth", {})),
  pipelineSetConfig: (config: PipelineConfig) => configQueue(() => command("pipeline_set_config", { config })),
  pipelineGetConfig: () => sendCommand("pipeline_get_config", {}),
  pipelineStart: () => sendCommand("pipeline_start", {}),
  pipelineStop: () => sendCommand("pipeline_stop", {}),
  pipelineToggle: () => sendCommand("pipeline_toggle", {}),
  pipelineGetSnapshot: () => sendCommand("pipeline_get_snapshot", {}),
  onPipelineState: (callback: (snapshot: PipelineSnapshot) => void) => subscribe("pipeline:state", callback),
  onPipelineResult: (callback: (result: PipelineResultPayload) => void) => subscribe("pipeline:result", callback),
  onPipelineError: (callback: (error: PipelineErrorPayload) => void) => subscribe("pipeline:error", callback),
  onPipelinePermissionRequired: (callback: (request: PermissionRequiredPayload) => void) =>
    subscribe("pipeline:permission-required", callback),
  onStartRecording: (callback: () => void) => subscribe("hotkey-start-recording", () => callback()),
  onStopRecording: (callback: () => void) => subscribe("hotkey-stop-recording", () => callback()),
  startNativeRecording: () => sendCommand("start_native_recording", {}),
  stopNativeRecording: () => sendCommand("stop_native_recording", {}),
  hasNativeAudio: () => sendCommand("has_native_audio", {}),
  ensureMinInputVolume: (percent: number) => sendCommand("ensure_min_input_volume", { minPercent: percent }),
};

Object.defineProperty(window, BRIDGE_PROPERTY, { value: desktopBridge, writable: false, configurable: false });

export default desktopBridge;
