// The two hotkey events of the native hotkey handler, with one acceptance window across both kinds, so a
// bouncing key cannot start and at once stop a recording.
import { useEffect, useEffectEvent, useState } from "react";
import { getDesktopBridge } from "../desktop/bridgeAccess";

export const HOTKEY_COOLDOWN_MS = 800;

export type HotkeyKind = "start" | "stop";

/**
 * Accepts an event unless less than `cooldownMs` have passed since the last accepted one of either kind. An
 * accepted event opens a new window even when the view then does nothing with it.
 */
export class HotkeyGate {
  private lastAccepted = 0;

  accept(now: number, cooldownMs: number = HOTKEY_COOLDOWN_MS): boolean {
    if (now - this.lastAccepted < cooldownMs) return false;
    this.lastAccepted = now;
    return true;
  }
}

export interface HotkeyRecordingOptions {
  onStart: () => void;
  onStop: () => void;
  cooldownMs?: number;
}

export function useHotkeyRecording({ onStart, onStop, cooldownMs = HOTKEY_COOLDOWN_MS }: HotkeyRecordingOptions): void {
  const accepted = useEffectEvent((kind: HotkeyKind) => (kind === "start" ? onStart() : onStop()));
  // One acceptance time for the view's life, kept across a change of the window's length.
  const [gate] = useState(() => new HotkeyGate());

  useEffect(() => {
    const bridge = getDesktopBridge();
    if (!bridge) return;
    const handle = (kind: HotkeyKind) => () => {
      if (!gate.accept(Date.now(), cooldownMs)) {
        console.log(`[Hotkey] ${kind} ignored (cooldown)`);
        return;
      }
      accepted(kind);
    };
    const offStart = bridge.onStartRecording?.(handle("start"));
    const offStop = bridge.onStopRecording?.(handle("stop"));
    return () => {
      offStart?.();
      offStop?.();
    };
  }, [cooldownMs, gate]);
}
