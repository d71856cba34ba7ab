// @vitest-environment node
import { describe, expect, test, vi } from "vitest";
import { textToType, typeWithGuard } from "./typing";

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

describe("one typing request at a time", () => {
  test.each([
    ["typed and answered true", "hi", false, true, { calls: ["hi"], flashes: 1 }],
    ["answered false (the native repeat guard): the flash still shows", "hi", false, false, { calls: ["hi"], flashes: 1 }],
    ["blank text: nothing typed, no flash", "", false, true, { calls: [], flashes: 0 }],
    ["an earlier request still runs: nothing typed, no flash", "hi", true, true, { calls: [], flashes: 0 }],
  ])("%s", async (_case, text, busy, answer, expected) => {
    const calls: string[] = [];
    let flashes = 0;
    const guard = { current: busy };
    await typeWithGuard(text, async (t) => (calls.push(t), answer), guard, () => flashes++);
    expect({ calls, flashes }).toEqual(expected);
    expect(guard.current).toBe(busy);
  });

  test("without a typing operation nothing happens", async () => {
    const onTyped = vi.fn();
    await typeWithGuard("hi", undefined, { current: false }, onTyped);
    expect(onTyped).not.toHaveBeenCalled();
  });

  test("the guard holds while the request runs and is released by a failure, which the caller sees", async () => {
    const guard = { current: false };
    let fail: (reason: unknown) => void = () => {};
    const running = typeWithGuard("first", () => new Promise((_, reject) => (fail = reject)), guard, () => {
      throw new Error("no flash for a failure");
    });
    expect(guard.current).toBe(true);
    const second = vi.fn(async () => true);
    await typeWithGuard("second", second, guard, () => {});
    expect(second).not.toHaveBeenCalled();
    fail("type_text failed");
    await expect(running).rejects.toBe("type_text failed");
    expect(guard.current).toBe(false);
    await typeWithGuard("third", second, guard, () => {});
    expect(second).toHaveBeenCalledWith("third");
  });
});
