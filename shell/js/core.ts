// Command calls into the desktop shell.
import { PAGE_NAMES } from "./names";
import type { ShellInternals } from "./types";

export const NOT_IN_SHELL = "not running inside the desktop shell";

export function internals(): ShellInternals | undefined {
  if (typeof window === "undefined") return undefined;
  return (window as unknown as Record<string, ShellInternals | undefined>)[PAGE_NAMES.internalsGlobal];
}

export function isInShell(): boolean {
  return internals() !== undefined;
}

/** Resolves with the command's value; rejects with the shell's error text, a plain string. */
export function invoke<T>(cmd: string, args?: unknown): Promise<T> {
  const shell = internals();
  if (!shell) return Promise.reject(NOT_IN_SHELL);
  return shell.invoke(cmd, args) as Promise<T>;
}
