// Globals the desktop shell puts into its pages.

/** What a page-side event handler receives. */
export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
  id: number;
}

/** The message native code hands to `dispatchEvent`; `target` is the addressed window's label or null. */
export interface ShellEventMessage {
  event: string;
  payload: unknown;
  target: string | null;
}

/** The page global named by `PAGE_NAMES.internalsGlobal`, defined by shell/js/internals.js. */
export interface ShellInternals {
  /** Resolves with the command's value; rejects with the shell's error text (a string). */
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): Promise<() => Promise<void>>;
  dispatchEvent(message: ShellEventMessage): void;
  readonly metadata: { readonly currentWindow: { readonly label: string } };
}

declare global {
  interface Window {
    webkit?: {
      messageHandlers?: Record<string, { postMessage(message: string): Promise<unknown> } | undefined>;
    };
  }
}
