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
  /**
   * False when another program holds the keyboard: the capture runs without it, so the keys of
   * combinations other programs hold do not reach the page (this program's shortcuts still stay quiet).
   */
  grabbed: boolean;
  /** Lets the keyboard go (nothing happens when the shell has already ended this capture). */
  release(): Promise<void>;
}

/**
 * Takes the whole keyboard for this window, for a page that records a key combination: until release(),
 * every key press reaches this window, those of combinations other programs hold included, and no
 * shortcut of this program fires; nor does this program type text meanwhile. The shell answers once any
 * text insertion under way has finished, so none of its keys reach the page. The shell ends the capture by
 * itself when the window loses the focus or is hidden, or after `limitMs` (its own limit when not given),
 * and then calls `onEnded` with the reason. A later capture of the same window replaces this one: this
 * one's release() then leaves the later one alone. Rejects with the shell's text when the window cannot
 * have the keyboard (not shown, not focused).
 */
export async function captureKeyboard(
  onEnded: (reason: KeyboardReleaseReason) => void,
  { limitMs }: { limitMs?: number } = {},
): Promise<KeyboardCapture> {
  let over = false;
  let id: number | undefined = undefined;
  // Subscribed before asking, so that no end is missed; an end heard before the answer waits for the id.
  const early: { id: number; reason: KeyboardReleaseReason }[] = [];
  const end = (reason: KeyboardReleaseReason) => {
    if (over) return;
    over = true;
    unlisten();
    onEnded(reason);
  };
  const unlisten = await listen<{ id: number; reason: KeyboardReleaseReason }>(KEYBOARD_RELEASED_EVENT, ({ payload }) => {
    if (id === undefined) early.push(payload);
    else if (payload.id === id) end(payload.reason);
  });
  let answer: { id: number; grabbed: boolean };
  try {
    answer = await invoke<{ id: number; grabbed: boolean }>(
      "plugin:global-shortcut|capture_keyboard",
      limitMs === undefined ? {} : { limitMs },
    );
  } catch (error) {
    over = true;
    unlisten();
    throw error;
  }
  id = answer.id;
  const endedEarly = early.find((payload) => payload.id === id);
  if (endedEarly) end(endedEarly.reason);
  return {
    grabbed: answer.grabbed,
    async release() {
      if (over) return;
      over = true;
      unlisten();
      await invoke<boolean>("plugin:global-shortcut|release_keyboard", { id });
    },
  };
}
