// Time and key texts under the record button.

/** A recording stops by itself after 5 minutes. */
export const MAX_RECORDING_MS = 300_000;

/** "mm:ss"; minutes wrap at the hour, so a full hour shows 00:00. */
export function formatElapsed(ms: number): string {
  const totalSeconds = Math.floor(Math.max(0, ms) / 1000);
  const minutes = Math.floor(totalSeconds / 60) % 60;
  const seconds = totalSeconds % 60;
  return `${String(minutes).padStart(2, "0")}:${String(seconds).padStart(2, "0")}`;
}

/**
 * The key caps of the shortcut hint. The hint is fixed: it does not follow the configured hotkey, only the
 * platform's name for the command key.
 */
export function hintKeys(platform: string): readonly string[] {
  return [platform.includes("Mac") ? "Cmd" : "Ctrl", "Shift", "Space"];
}
