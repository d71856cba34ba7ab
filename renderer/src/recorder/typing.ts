// Typing a result into the focused application, one request at a time, while the text is fresh.
import { asText, type TranscribeResult } from "../shared/transcribeResult";
import { isTypingHeld, whenTypingAllowed } from "../shared/typingHold";
import type { TypingOutcome } from "../shared/typingOutcome";

export type TypeText = (text: string) => Promise<unknown>;

export const COPIED_FLASH_MS = 2000;

/** The native side refuses any insertion within this long of the last one it accepted. */
export const INSERTION_GUARD_MS = 3000;
/** A request aims this far past the guard's window: the native side took its instant a little after our request left. */
export const RETRY_MARGIN_MS = 150;
/** Retries come at least this far apart (the window's start is not always ours to know: the desktop pipeline types too). */
export const MIN_RETRY_MS = 250;
/**
 * A text is typed within this long of the moment it was ready, or not at all: later, the user has moved on
 * and it would land in whatever has the focus by then.
 */
export const FRESH_FOR_MS = 30_000;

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
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Queues `text` for `typeText` unless it is empty or there is no typing operation (a plain browser). Texts
 * are typed one at a time, in the order they were queued, each at most once, and only within
 * `FRESH_FOR_MS` of this call: the wait behind earlier texts, for the native repeat guard's window and for a
 * hold on typing all count. The native side answers false when its guard refused the text; it is sent again
 * once the window has passed. A failed request is not repeated. Never rejects.
 */
export function typeWhenAllowed(
  text: string,
  typeText: TypeText | undefined,
  line: TypingLine,
  options: TypeOptions,
): Promise<TypingOutcome> {
  if (text === "" || !typeText) return Promise.resolve("none");
  const deadline = Date.now() + FRESH_FOR_MS;
  const take = () => typeInTurn(text, typeText, line, options, deadline);
  // With nothing queued the request leaves at once, in the caller's own task.
  const turn = line.queued === 0 ? take() : line.tail.then(take);
  line.queued += 1;
  line.tail = turn.then(() => {
    line.queued -= 1;
  });
  return turn;
}

/** Waits `ms`, but only while that ends before the deadline: false, at once, when it would not. */
async function waitWithin(ms: number, deadline: number): Promise<boolean> {
  if (Date.now() + ms >= deadline) return false;
  await wait(ms);
  return true;
}

/**
 * True at once when nothing holds typing back; else a promise of true once the last hold is released, or of
 * false when the deadline comes first.
 */
function allowedBefore(deadline: number): true | Promise<boolean> {
  if (!isTypingHeld()) return true;
  const remaining = deadline - Date.now();
  if (remaining <= 0) return Promise.resolve(false);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), remaining);
    void (async () => {
      // Never while the keyboard must stay quiet (the hotkey editor records): the text waits for it.
      await whenTypingAllowed();
      clearTimeout(timer);
      resolve(true);
    })();
  });
}

async function typeInTurn(
  text: string,
  typeText: TypeText,
  line: TypingLine,
  options: TypeOptions,
  deadline: number,
): Promise<TypingOutcome> {
  const late = (): TypingOutcome => {
    console.warn(`[Typing] not typed within ${FRESH_FOR_MS / 1000} s of being ready; the text stays on the card`);
    return "notTyped";
  };
  // The guard would refuse a request within the window of our last accepted one: wait for its end first.
  let delay =
    line.lastAcceptedAt === null ? 0 : Math.max(0, line.lastAcceptedAt + INSERTION_GUARD_MS + RETRY_MARGIN_MS - Date.now());
  for (;;) {
    if (!options.isCurrent()) return "none";
    // No wait at all on the way of a text that can go now: it leaves in the caller's own task, before the
    // view renders what came with it.
    if (delay > 0 && !(await waitWithin(delay, deadline))) return late();
    if (Date.now() >= deadline) return late();
    const allowed = allowedBefore(deadline);
    if (allowed !== true && !(await allowed)) return late();
    if (!options.isCurrent()) return "none";
    const sentAt = Date.now();
    let answer: unknown;
    try {
      answer = await typeText(text);
    } catch (error) {
      // The guard took its instant before the insertion failed: the next text waits for its window too.
      line.lastAcceptedAt = sentAt;
      console.warn("[Typing] the insertion failed; the text stays on the card:", error);
      return "notTyped";
    }
    if (answer !== false) {
      line.lastAcceptedAt = sentAt;
      return "typed";
    }
    // Refused by the guard: an insertion we did not send (the desktop pipeline's) may hold its window.
    delay = retryDelay(line.lastAcceptedAt, Date.now());
  }
}
