// System-wide keyboard shortcuts through the shell's global-shortcut plug-in. A shortcut is a text such
// as "Control+Shift+Space" or "CommandOrControl+Alt+F13"; its presses and releases reach the window
// that registered it.
import { invoke } from "../core";
import { type UnlistenFn, listen } from "../event";

export type ShortcutState = "Pressed" | "Released";

export interface ShortcutEvent {
  /** The shortcut in the shell's spelling, e.g. "Control+Alt+F13". */
  shortcut: string;
  id: number;
  state: ShortcutState;
}

export type ShortcutHandler = (event: ShortcutEvent) => void;

/** The event the shell sends this window for each press and release of its shortcuts. */
export const SHORTCUT_EVENT = "global-shortcut:event";

// Shortcut id -> the subscription of its handler. The shell answers both operations with the id, so
// two spellings of one shortcut ("Ctrl+A", "control+a") meet here.
const subscriptions = new Map<number, UnlistenFn>();

/** Registers `shortcut`; rejects with the shell's text when it is taken or not a valid shortcut. */
export async function register(shortcut: string, handler: ShortcutHandler): Promise<void> {
  let id: number | undefined;
  // Subscribed before the grab, so that no press is lost; the ones that arrive before the shell has
  // answered with the id wait for it.
  const early: ShortcutEvent[] = [];
  const unlisten = await listen<ShortcutEvent>(SHORTCUT_EVENT, ({ payload }) => {
    if (id === undefined) early.push(payload);
    else if (payload.id === id) handler(payload);
  });
  try {
    id = await invoke<number>("plugin:global-shortcut|register", { shortcut });
  } catch (error) {
    unlisten();
    throw error;
  }
  subscriptions.set(id, unlisten);
  for (const payload of early) if (payload.id === id) handler(payload);
}

/** Unregisters a shortcut this window registered; rejects with the shell's text otherwise. */
export async function unregister(shortcut: string): Promise<void> {
  const id = await invoke<number>("plugin:global-shortcut|unregister", { shortcut });
  subscriptions.get(id)?.();
  subscriptions.delete(id);
}

/** The event the shell sends this window when it ended a keyboard capture that the page did not release. */
export const KEYBOARD_RELEASED_EVENT = "global-shortcut:keyboard-released";

/** Why the shell ended a capture by itself. */
export type KeyboardReleaseReason = "focus-lost" | "hidden" | "time-limit";

export interface KeyboardCapture {
  /** Lets the keyboard go (nothing happens when the shell has already ended the capture). */
  release(): Promise<void>;
}

/**
 * Takes the whole keyboard for this window, for a page that records a key combination: until release(),
 * every key press reaches this window, those of combinations other programs hold included, and no
 * shortcut of this program fires. The shell ends the capture by itself when the window loses the focus or
 * is hidden, or after `limitMs` (its own limit when not given), and then calls `onEnded` with the reason.
 * Rejects with the shell's text when the keyboard cannot be taken.
 */
export async function captureKeyboard(
  onEnded: (reason: KeyboardReleaseReason) => void,
  { limitMs }: { limitMs?: number } = {},
): Promise<KeyboardCapture> {
  let over = false;
  const unlisten = await listen<{ reason: KeyboardReleaseReason }>(KEYBOARD_RELEASED_EVENT, ({ payload }) => {
    if (over) return;
    over = true;
    unlisten();
    onEnded(payload.reason);
  });
  try {
    await invoke<null>("plugin:global-shortcut|capture_keyboard", limitMs === undefined ? {} : { limitMs });
  } catch (error) {
    over = true;
    unlisten();
    throw error;
  }
  return {
    async release() {
      if (over) return;
      over = true;
      unlisten();
      await invoke<boolean>("plugin:global-shortcut|release_keyboard", {});
    },
  };
}
