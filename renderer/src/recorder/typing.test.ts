// @vitest-environment node
import { describe, expect, test, vi } from "vitest";
import { INSERTION_GUARD_MS, MAX_REFUSED_ATTEMPTS, RETRY_MARGIN_MS, textToType, newTypingLine, typeWhenAllowed } from "./typing";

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

/** A virtual clock: every wait moves it on at once. */
function harness(answers: (text: string, at: number) => unknown, startAt = 10_000) {
  let now = startAt;
  const calls: { text: string; at: number }[] = [];
  const line = newTypingLine();
  let flashes = 0;
  let current = true;
  const typeText = vi.fn(async (text: string) => {
    calls.push({ text, at: now });
    return answers(text, now);
  });
  const type = (text: string, isCurrent = () => current) =>
    typeWhenAllowed(text, typeText, line, {
      isCurrent,
      onTyped: () => flashes++,
      wait: async (ms) => {
        now += ms;
      },
      now: () => now,
    });
  return {
    type,
    typeText,
    calls,
    line,
    flashes: () => flashes,
    leave: () => (current = false),
    advance: (ms: number) => (now += ms),
  };
}

describe("typing a text", () => {
  test.each([
    ["typed: the flash shows", "hi", [true], { calls: 1, flashes: 1 }],
    ["a typing operation that answers nothing counts as typed", "hi", [undefined], { calls: 1, flashes: 1 }],
    ["refused by the guard, then typed once its window passed", "hi", [false, true], { calls: 2, flashes: 1 }],
    ["blank text: nothing typed, no flash", "", [true], { calls: 0, flashes: 0 }],
  ])("%s", async (_case, text, answers, expected) => {
    const queue = [...answers];
    const h = harness(() => queue.shift());
    await h.type(text);
    expect({ calls: h.calls.length, flashes: h.flashes() }).toEqual(expected);
    await h.line.tail;
    expect(h.line.queued).toBe(0);
  });

  test("without a typing operation nothing happens", async () => {
    const onTyped = vi.fn();
    await typeWhenAllowed("hi", undefined, newTypingLine(), {
      isCurrent: () => true,
      onTyped,
      wait: async () => {},
      now: () => 0,
    });
    expect(onTyped).not.toHaveBeenCalled();
  });

  test("a second text 1 s after the first is sent again just past the guard's window, and both are typed", async () => {
    const lastAccepted: number[] = [];
    const h = harness((_text, at) => {
      const allowed = lastAccepted.length === 0 || at - lastAccepted[lastAccepted.length - 1] >= INSERTION_GUARD_MS;
      if (allowed) lastAccepted.push(at);
      return allowed;
    });
    await h.type("first");
    h.advance(1000);
    await h.type("second");
    expect(h.calls.map((call) => [call.text, call.at - 10_000])).toEqual([
      ["first", 0],
      ["second", 1000],
      ["second", INSERTION_GUARD_MS + RETRY_MARGIN_MS],
    ]);
    expect(h.flashes()).toBe(2);
  });

  test("three texts close together, the later ones refused by the guard: each typed once, in order", async () => {
    const lastAccepted: number[] = [];
    const typed: string[] = [];
    const h = harness((text, at) => {
      const allowed = lastAccepted.length === 0 || at - lastAccepted[lastAccepted.length - 1] >= INSERTION_GUARD_MS;
      if (allowed) {
        lastAccepted.push(at);
        typed.push(text);
      }
      return allowed;
    });
    // Queued at once, as results that arrive while the first still waits for its turn.
    await Promise.all([h.type("first"), h.type("second"), h.type("third")]);
    expect(typed).toEqual(["first", "second", "third"]);
    expect(h.flashes()).toBe(3);
  });

  test("a view that went away while a refused text waited sends nothing more", async () => {
    const h = harness(() => false);
    let checks = 0;
    // Current for the first attempt only: the view was unmounted (sign-out) during the wait.
    await h.type("old", () => checks++ === 0);
    expect([h.calls.length, h.flashes()]).toEqual([1, 0]);
  });

  test("a guard that keeps refusing ends the attempts without a flash", async () => {
    const h = harness(() => false);
    await h.type("hi");
    expect([h.calls.length, h.flashes()]).toEqual([MAX_REFUSED_ATTEMPTS, 0]);
  });

  test("a text that comes while a request runs waits for it; a failure rejects and releases the line", async () => {
    const line = newTypingLine();
    const options = { isCurrent: () => true, onTyped: () => {}, wait: async () => {}, now: () => 0 };
    let fail: (reason: unknown) => void = () => {};
    const order: string[] = [];
    const first = typeWhenAllowed(
      "first",
      (text) => (order.push(text), new Promise((_, reject) => (fail = reject))),
      line,
      options,
    );
    const second = typeWhenAllowed("second", async (text) => (order.push(text), true), line, options);
    await Promise.resolve();
    expect(order).toEqual(["first"]);
    fail("type_text failed");
    await expect(first).rejects.toBe("type_text failed");
    await second;
    expect(order).toEqual(["first", "second"]);
    await line.tail;
    expect(line.queued).toBe(0);
  });
});
