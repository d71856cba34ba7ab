// In a plain browser (no shell) every module says so in the same words, and nothing is sent anywhere.
import { describe, expect, test } from "vitest";
import { getIdentifier, getName, getVersion } from "./app";
import { invoke, isInShell } from "./core";
import { emit, emitTo, listen, once } from "./event";
import { ShellWindow, getCurrentWindow } from "./window";
import { rejectionOf } from "./test-harness";

describe("outside the shell", () => {
  test("isInShell is false", () => {
    expect(isInShell()).toBe(false);
  });

  test.each([
    ["invoke", () => invoke("type_text", { text: "x" })],
    ["listen", () => listen("e", () => {})],
    ["once", () => once("e", () => {})],
    ["emit", () => emit("e", 1)],
    ["emitTo", () => emitTo("panel", "e", 1)],
    ["ShellWindow.show", () => new ShellWindow("main").show()],
    ["getVersion", () => getVersion()],
    ["getName", () => getName()],
    ["getIdentifier", () => getIdentifier()],
  ])("%s rejects with the text", async (_name, call) => {
    await expect(rejectionOf(call())).resolves.toBe("not running inside the desktop shell");
  });

  test("getCurrentWindow throws with the text", () => {
    expect(() => getCurrentWindow()).toThrow("not running inside the desktop shell");
  });
});
