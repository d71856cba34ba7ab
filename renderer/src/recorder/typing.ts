// Typing a result into the focused application, one request at a time.
import { asText, type TranscribeResult } from "../shared/transcribeResult";
import { whenTypingAllowed } from "../shared/typingHold";

export type TypeText = (text: string) => Promise<unknown>;

export const COPIED_FLASH_MS = 2000;

/** The native side refuses any insertion within this long of the last one it accepted. */
export const INSERTION_GUARD_MS = 3000;
/** A retry aims this far past the guard's window: the native side took its instant a little after our request left. */
export const RETRY_MARGIN_MS = 150;
/** Retries come at least this far apart (the window's start is not always ours to know: the desktop pipeline types too). */
export const MIN_RETRY_MS = 250;
/** Enough refused attempts at the shortest spacing to outlast one whole window. */
export const MAX_REFUSED_ATTEMPTS = Math.ceil(INSERTION_GUARD_MS / MIN_RETRY_MS) + 2;

/** The translation when there is one, else the source text, trimmed; empty means nothing to type. */
export function textToType(result: TranscribeResult): string {
  const translated = asText(result.translated_text);
  return (translated !== "" ? translated : asText(result.source_text)).trim();
}

/** When to try again after a refusal: once the window of the last insertion we saw accepted has passed. */
export function retryDelay(lastAcceptedAt: number | null, now: number): number {
  if (lastAcceptedAt === null) return MIN_RETRY_MS;
  return Math.max(MIN_RETRY_MS, lastAcceptedAt + INSERTION_GUARD_MS + RETRY_MARGIN_MS - now);
}

/** What the typing of one text shares with the others of the view. */
export interface TypingLine {
  /** The end of the turn of the last text queued: the next one starts after it. */
  tail: Promise<void>;
  /** Texts queued whose turn has not ended. */
  queued: number;
  /** When the last request that the native side accepted was sent. */
  lastAcceptedAt: number | null;
}

export const newTypingLine = (): TypingLine => ({ tail: Promise.resolve(), queued: 0, lastAcceptedAt: null });

export interface TypeOptions {
  /** False once the view has gone: nothing more is typed for it. */
  isCurrent: () => boolean;
  /** Called once the text was typed (not when the native guard refused it). */
  onTyped: () => void;
  wait: (ms: number) => Promise<void>;
  now: () => number;
}

/**
 * Queues `text` for `typeText` unless it is empty or there is no typing operation (a plain browser). Texts
 * are typed one at a time, in the order they were queued, each once: a text waits until every earlier
 * one is typed (or given up). The native side answers false when its repeat guard refused the text; it is
 * then sent again once the guard's window has passed, so several results close together are all typed.
 * `onTyped` runs only for a text that was typed. A failed request rejects; the next text still gets its turn.
 */
export function typeWhenAllowed(
  text: string,
  typeText: TypeText | undefined,
  line: TypingLine,
  options: TypeOptions,
): Promise<void> {
  if (text === "" || !typeText) return Promise.resolve();
  const take = () => typeInTurn(text, typeText, line, options);
  // With nothing queued the request leaves at once, in the caller's own task.
  const turn = line.queued === 0 ? take() : line.tail.then(take);
  line.queued += 1;
  line.tail = turn
    .catch(() => {})
    .then(() => {
      line.queued -= 1;
    });
  return turn;
}

async function typeInTurn(text: string, typeText: TypeText, line: TypingLine, options: TypeOptions): Promise<void> {
  for (let refused = 0; ;) {
    // Never while the keyboard must stay quiet (the hotkey editor records): the text waits for it.
    await whenTypingAllowed();
    if (!options.isCurrent()) return;
    const sentAt = options.now();
    const answer = await typeText(text);
    if (answer !== false) {
      line.lastAcceptedAt = sentAt;
      options.onTyped();
      return;
    }
    refused += 1;
    if (refused >= MAX_REFUSED_ATTEMPTS) {
      console.warn("[Typing] the insertion guard kept refusing; the text stays untyped");
      return;
    }
    await options.wait(retryDelay(line.lastAcceptedAt, options.now()));
  }
}
