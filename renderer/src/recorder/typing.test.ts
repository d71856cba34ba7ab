// @vitest-environment node
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { holdTyping } from "../shared/typingHold";
import { FRESH_FOR_MS, INSERTION_GUARD_MS, newTypingLine, textToType, type TypeText, typeWhenAllowed } from "./typing";
import type { TypingOutcome } from "../shared/typingOutcome";

describe("the text of a result", () => {
  test.each([
    ["the translation when there is one", { source_text: "bonjour", translated_text: "hello" }, "hello"],
    ["blank translation: the source, trimmed", { source_text: "  word \n", translated_text: "" }, "word"],
    ["no translation field", { source_text: "\tonly source " }, "only source"],
    ["null translation", { source_text: "src", translated_text: null }, "src"],
    ["both blank", { source_text: "   ", translated_text: "" }, ""],
    ["a translation of blanks wins over the source, and is nothing", { source_text: "src", translated_text: "  " }, ""],
    ["nothing at all", {}, ""],
  ])("%s", (_case, result, expected) => {
    expect(textToType(result)).toBe(expected);
  });
});

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/**
 * The native side's insertion on the fake clock: its repeat guard (refuses within 3,000 whole ms of the last
 * accepted insertion, taking its instant when the request arrives), then the 100 ms that an accepted
 * insertion blocks. `outside` marks an insertion the page did not send (the desktop pipeline's).
 */
function desktop({ failing = false } = {}) {
  let last: number | null = null;
  const accepted: { text: string; at: number }[] = [];
  const sent: { text: string; at: number }[] = [];
  const typeText: TypeText = async (text) => {
    const at = Date.now();
    sent.push({ text, at });
    if (last !== null && Math.floor(at - last) < INSERTION_GUARD_MS) return false;
    last = at;
    await new Promise((resolve) => setTimeout(resolve, 100));
    if (failing) throw "key press: no display";
    accepted.push({ text, at });
    return true;
  };
  return { typeText, accepted, sent, outside: () => (last = Date.now()) };
}

/** Queues each text at its moment on the fake clock; resolves with every outcome, in the order queued. */
async function queueAt(schedule: { text: string; at: number }[], typeText: TypeText, isCurrent = () => true) {
  const line = newTypingLine();
  const start = Date.now();
  const outcomes: Promise<{ text: string; readyAt: number; outcome: TypingOutcome }>[] = [];
  for (const { text, at } of schedule) {
    await vi.advanceTimersByTimeAsync(start + at - Date.now());
    const readyAt = Date.now();
    outcomes.push(typeWhenAllowed(text, typeText, line, { isCurrent }).then((outcome) => ({ text, readyAt, outcome })));
  }
  await vi.runAllTimersAsync();
  return { results: await Promise.all(outcomes), line };
}

const every = (count: number, spacingMs: number) =>
  Array.from({ length: count }, (_, index) => ({ text: `text ${index + 1}`, at: index * spacingMs }));

describe("typing texts while they are fresh", () => {
  test.each([
    // Each waits for the guard's window behind the one before: 3.15 s apart against 2.5 s, well within 30 s.
    ["20 results 2.5 s apart", every(20, 2500), 20],
    ["40 results 2.5 s apart", every(40, 2500), 40],
    ["five at once", every(5, 0), 5],
    // The tenth is typed 28.35 s after it was ready; the eleventh would be 31.5 s late.
    ["twelve at once: the last two are too late", every(12, 0), 10],
  ])("%s: typed once each, in order, each within 30 s; the rest never", async (_case, schedule, typedCount) => {
    const native = desktop();
    const { results, line } = await queueAt(schedule, native.typeText);
    const texts = schedule.map((entry) => entry.text);
    expect(native.accepted.map((entry) => entry.text)).toEqual(texts.slice(0, typedCount));
    expect(results.map((entry) => entry.outcome)).toEqual(texts.map((_, index) => (index < typedCount ? "typed" : "notTyped")));
    // A text that ran out of time was never sent at all, not even to be refused.
    expect(new Set(native.sent.map((entry) => entry.text))).toEqual(new Set(texts.slice(0, typedCount)));
    for (const { text, at } of native.accepted) {
      const readyAt = results.find((entry) => entry.text === text)!.readyAt;
      expect(at - readyAt).toBeLessThan(FRESH_FOR_MS);
    }
    expect(line.queued).toBe(0);
  });

  test("an insertion the page did not send holds the guard: the text is sent again after the window and typed", async () => {
    const native = desktop();
    native.outside();
    await vi.advanceTimersByTimeAsync(1000);
    const { results } = await queueAt([{ text: "after the pipeline", at: 0 }], native.typeText);
    expect(results[0].outcome).toBe("typed");
    expect(native.sent.length).toBeGreaterThan(1);
    // Accepted once the outside insertion's window had passed, not long after it.
    expect(native.accepted[0].at - results[0].readyAt).toBeGreaterThanOrEqual(INSERTION_GUARD_MS - 1000);
    expect(native.accepted[0].at - results[0].readyAt).toBeLessThan(INSERTION_GUARD_MS);
  });

  test("a guard that refuses for more than 30 s: not typed, nothing sent after its time, the next text still typed", async () => {
    const native = desktop();
    // The desktop pipeline inserts every 2 s for 40 s: the guard never opens for the page meanwhile.
    for (let at = 0; at <= 40_000; at += 2000) setTimeout(native.outside, at);
    await vi.advanceTimersByTimeAsync(0);
    const { results } = await queueAt(
      [
        { text: "crowded out", at: 500 },
        { text: "later", at: 38_000 },
      ],
      native.typeText,
    );
    expect(results.map((entry) => entry.outcome)).toEqual(["notTyped", "typed"]);
    const refusedAt = native.sent.filter((entry) => entry.text === "crowded out").map((entry) => entry.at);
    expect(Math.max(...refusedAt) - results[0].readyAt).toBeLessThan(FRESH_FOR_MS);
    expect(native.accepted.map((entry) => entry.text)).toEqual(["later"]);
  });

  test("a failed insertion is not repeated: not typed, and the next text gets its turn", async () => {
    const failing = desktop({ failing: true });
    const { results } = await queueAt(every(2, 0), failing.typeText);
    expect(results.map((entry) => entry.outcome)).toEqual(["notTyped", "notTyped"]);
    // The first text was sent once; the second waited for the guard's window of the first, then was sent once.
    expect(failing.sent.map((entry) => entry.text)).toEqual(["text 1", "text 2"]);
  });

  test.each([
    ["released after 10 s: typed at once then", 10_000, "typed"],
    ["held for 40 s: not typed, and nothing sent once released", 40_000, "notTyped"],
  ])("a hold on typing %s", async (_case, holdMs, expected) => {
    const native = desktop();
    const release = holdTyping();
    setTimeout(release, holdMs);
    const { results } = await queueAt([{ text: "held", at: 0 }], native.typeText);
    expect(results[0].outcome).toBe(expected);
    expect(native.sent.map((entry) => entry.at - results[0].readyAt)).toEqual(expected === "typed" ? [holdMs] : []);
  });

  test("a view that went away while its text waited sends nothing more", async () => {
    const native = desktop();
    native.outside();
    let current = true;
    setTimeout(() => (current = false), 1000);
    const { results } = await queueAt([{ text: "old", at: 0 }], native.typeText, () => current);
    expect(results[0].outcome).toBe("none");
    expect(native.sent.length).toBeGreaterThan(0);
    expect(native.sent.filter((entry) => entry.at - results[0].readyAt >= 1000)).toEqual([]);
  });

  test("a blank text, or no typing operation: nothing is sent", async () => {
    const native = desktop();
    const line = newTypingLine();
    expect(await typeWhenAllowed("", native.typeText, line, { isCurrent: () => true })).toBe("none");
    expect(await typeWhenAllowed("hi", undefined, line, { isCurrent: () => true })).toBe("none");
    expect(native.sent).toEqual([]);
  });
});
