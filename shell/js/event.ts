// Events between the windows of the desktop shell.
import { NOT_IN_SHELL, internals, invoke } from "./core";
import type { ShellEvent } from "./types";

export type { ShellEvent };
export type EventHandler<T> = (event: ShellEvent<T>) => void;
/** Stops delivery at once; the shell is told in the background. */
export type UnlistenFn = () => void;

export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const shell = internals();
  if (!shell) throw NOT_IN_SHELL;
  const unlisten = await shell.listen<T>(event, handler);
  return () => {
    void unlisten();
  };
}

/** Like `listen`, but the handler runs for the first event only. */
export async function once<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let fired = false;
  // Not a constant: the handler may run before `listen` has answered, and finds no unlisten function then.
  let unlisten: UnlistenFn | undefined = undefined;
  unlisten = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    unlisten?.();
    handler(e);
  });
  return unlisten;
}

/** Sends to every window, this one included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit", { event, payload });
}

/** Sends to the window `target` only; rejects when there is no such window. */
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit_to", { target, event, payload });
}
