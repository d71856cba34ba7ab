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
