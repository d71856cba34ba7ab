// The clipboard module over the real page global, which talks to a fake native bridge.
import { beforeAll, beforeEach, expect, test } from "vitest";
import { answerNull, installBridge, internalsSource, ok, refuse, rejectionOf, grantedOperations } from "../test-harness";
import { readText, writeText } from "./clipboard";

const bridge = installBridge(window);
// The operations the shell's test application grants the pages: every name the module sends must be one.
const granted = grantedOperations();

beforeAll(() => new Function(internalsSource("clipboard-test-key", "main"))());
beforeEach(() => {
  bridge.sent.length = 0;
  bridge.respond = answerNull;
});

test("writeText sends the text unchanged to an operation the pages are granted", async () => {
  const text = 'Grüße "quoted"\nline two 🎤';
  await expect(writeText(text)).resolves.toBeNull();
  expect(bridge.sent.map(({ cmd, args }) => ({ cmd, args }))).toEqual([{ cmd: "plugin:clipboard|write_text", args: { text } }]);
  expect(granted).toContain("clipboard|write_text");
});

test.each([
  ["a text", "copied"],
  ["an empty clipboard", null],
])("readText resolves with %s", async (_name, value) => {
  bridge.respond = () => ok(value);
  await expect(readText()).resolves.toBe(value);
  expect(bridge.sent.map((m) => m.cmd)).toEqual(["plugin:clipboard|read_text"]);
  expect(granted).toContain("clipboard|read_text");
});

test("a refusal reaches the page as the shell's plain text", async () => {
  bridge.respond = () => refuse("clipboard text must be UTF-8 without NUL characters");
  await expect(rejectionOf(writeText("x"))).resolves.toBe("clipboard text must be UTF-8 without NUL characters");
});
