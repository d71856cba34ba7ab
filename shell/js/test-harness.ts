// Test support: the page global loaded the way the native side loads it, talking to a fake bridge.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { substituteInternals } from "./internals-tokens.mjs";
import { PAGE_NAMES } from "./names";
import type { ShellInternals } from "./types";

const HERE = dirname(fileURLToPath(import.meta.url));
const SOURCE = readFileSync(join(HERE, "internals.js"), "utf8");

/** What the shell's test application grants its pages ("plugin|operation"), from its manifest's lines. */
export function grantedOperations(): string[] {
  const manifest = readFileSync(join(HERE, "../../tests/native/fixtures/shell_manifest.cpp"), "utf8");
  const granted: string[] = [];
  for (const [, plugin, operations] of manifest.matchAll(/\{"([a-z-]+)",\s*\{([^}]*)\}\}/g)) {
    for (const [, operation] of operations.matchAll(/"([a-z_]+)"/g)) granted.push(`${plugin}|${operation}`);
  }
  return granted;
}

/** A message as the native bridge receives it. */
export interface SentMessage {
  key: string;
  cmd: string;
  args?: unknown;
  bytes?: string;
}

/** Answers one message; whatever it returns (or throws) is what postMessage returns (or throws). */
export type Responder = (message: SentMessage) => unknown;

/** internals.js with its tokens substituted as the native side does: by JSON string literals. */
export function internalsSource(key: string, label: string): string {
  return substituteInternals(SOURCE, { key, label, ...PAGE_NAMES });
}

/** The page global that internals.js defines, on `target` (a window). */
export function internalsOf(target: object): ShellInternals {
  return (target as Record<string, ShellInternals>)[PAGE_NAMES.internalsGlobal];
}

export const ok = (value: unknown) => Promise.resolve(JSON.stringify({ ok: true, value }));
export const refuse = (error: string) => Promise.resolve(JSON.stringify({ ok: false, error }));

/** Every command succeeds with null unless a test says otherwise. */
export const answerNull: Responder = () => ok(null);

export interface FakeBridge {
  sent: SentMessage[];
  respond: Responder;
}

/** Installs the shell's message handler on `target`; swap `bridge.respond` to change answers. */
export function installBridge(target: object, respond: Responder = answerNull): FakeBridge {
  const bridge: FakeBridge = { sent: [], respond };
  const postMessage = (text: string) => {
    const message = JSON.parse(text) as SentMessage;
    bridge.sent.push(message);
    return bridge.respond(message);
  };
  Object.assign(target, { webkit: { messageHandlers: { [PAGE_NAMES.messageHandler]: { postMessage } } } });
  return bridge;
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/** Lets every pending promise reaction run. */
export const settle = () => new Promise<void>((done) => setTimeout(done, 0));

/** The rejection reason of `promise` (fails when it resolves). */
export async function rejectionOf(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (reason) {
    return reason;
  }
  throw new Error("expected the promise to reject");
}
