// The native commands of the main page, each with its arguments and its answer, and the one place that sends
// them through the shell. The native side's command table (app/src/dispatcher.cpp) has the same names and
// argument keys; the command contract test holds the two together.
import { invoke, isInShell } from "@shell/core";
import type { HotkeyConfig, NativeRecordingAnswer, PanelPosition, PipelineConfig, PipelineSnapshot } from "./bridgeTypes";

type NoArguments = Record<string, never>;
/** A command that answers only whether it worked: null, or its refusal. */
type Done = null;

/** Each command's arguments and answer. */
export interface NativeCommands {
  /** True when inserted, false when refused by the repeat guard. */
  type_text: { args: { text: string }; answer: boolean };
  show_translation_panel: { args: PanelPosition; answer: Done };
  hide_translation_panel: { args: NoArguments; answer: Done };
  /** True when the combination can be registered. */
  test_hotkey: { args: { config: HotkeyConfig }; answer: boolean };
  set_hotkey: { args: { config: HotkeyConfig }; answer: Done };
  /** The registered hotkey; null when none is. */
  get_hotkey: { args: NoArguments; answer: HotkeyConfig | null };
  pipeline_set_auth: { args: { token: string }; answer: Done };
  pipeline_clear_auth: { args: NoArguments; answer: Done };
  pipeline_set_config: { args: { config: PipelineConfig }; answer: Done };
  pipeline_get_config: { args: NoArguments; answer: PipelineConfig };
  /** Each of the three answers the run's id. */
  pipeline_start: { args: NoArguments; answer: string };
  pipeline_stop: { args: NoArguments; answer: string };
  pipeline_toggle: { args: NoArguments; answer: string };
  pipeline_get_snapshot: { args: NoArguments; answer: PipelineSnapshot };
  /** The capture device's sample rate. */
  start_native_recording: { args: NoArguments; answer: number };
  stop_native_recording: { args: NoArguments; answer: NativeRecordingAnswer };
  /** The input volume in per cent after the check. */
  ensure_min_input_volume: { args: { minPercent: number }; answer: number };
  has_native_audio: { args: NoArguments; answer: boolean };
  reset_recording_state: { args: NoArguments; answer: Done };
  show_recording_overlay: { args: NoArguments; answer: Done };
  hide_recording_overlay: { args: NoArguments; answer: Done };
}

export type NativeCommand = keyof NativeCommands;
export type CommandArgs<C extends NativeCommand> = NativeCommands[C]["args"];
export type CommandAnswer<C extends NativeCommand> = NativeCommands[C]["answer"];

/** Resolves with the command's answer; rejects with the native side's (or the shell's) error text. */
export function sendCommand<C extends NativeCommand>(command: C, args: CommandArgs<C>): Promise<CommandAnswer<C>> {
  return invoke<CommandAnswer<C>>(command, args);
}

// The floating panel's window, which the panel feed shows and hides itself (the bridge does not offer it).

/** Shows the panel, at `position` when it has one. */
export function showTranslationPanel(position: PanelPosition): Promise<Done> {
  return sendCommand("show_translation_panel", position);
}

/** Hides the panel. Never fails: outside the shell, or with no panel window, there is nothing to hide. */
export async function hideTranslationPanel(): Promise<void> {
  if (!isInShell()) return;
  await sendCommand("hide_translation_panel", {}).catch(() => {});
}
