// The page modules over the real page global, which talks to a fake native bridge.
import { beforeAll, beforeEach, describe, expect, test } from "vitest";
import { getIdentifier, getName, getVersion } from "./app";
import { invoke, isInShell } from "./core";
import { emit, emitTo, listen, once } from "./event";
import { PAGE_NAMES } from "./names";
import {
  type Responder,
  type SentMessage,
  answerNull,
  installBridge,
  internalsOf,
  internalsSource,
  ok,
  refuse,
  rejectionOf,
} from "./test-harness";
import type { ShellGlobal } from "./global";
import type { ShellInternals } from "./types";
import { ShellWindow, getCurrentWindow } from "./window";

const KEY = "module-test-key";
const bridge = installBridge(window);
let internals: ShellInternals;

beforeAll(() => {
  new Function(internalsSource(KEY, "panel"))();
  internals = internalsOf(window);
});

beforeEach(() => {
  bridge.sent.length = 0;
  bridge.respond = answerNull;
});

const commands = () => bridge.sent.map(({ cmd, args }: SentMessage) => ({ cmd, args }));
const answering =
  (answers: Record<string, unknown>): Responder =>
  (message) =>
    message.cmd in answers ? ok(answers[message.cmd]) : ok(null);

describe("core", () => {
  test("invoke passes the value through and rejects with the shell's text", async () => {
    expect(isInShell()).toBe(true);
    bridge.respond = answering({ type_text: { typed: 3 } });
    await expect(invoke<{ typed: number }>("type_text", { text: "abc" })).resolves.toEqual({ typed: 3 });
    bridge.respond = () => refuse("clipboard unavailable");
    await expect(rejectionOf(invoke("paste"))).resolves.toBe("clipboard unavailable");
  });
});

describe("window", () => {
  test("getCurrentWindow is the page's own window", () => {
    expect(getCurrentWindow().label).toBe("panel");
  });

  test.each([
    ["show", "show", null],
    ["hide", "hide", null],
    ["setFocus", "set_focus", null],
    ["center", "center", null],
    ["startDragging", "start_dragging", null],
    ["innerPosition", "inner_position", { x: 10, y: -20 }],
    ["outerPosition", "outer_position", { x: 1501, y: 301 }],
    ["innerSize", "inner_size", { width: 200, height: 48 }],
    ["outerSize", "outer_size", { width: 202, height: 50 }],
    ["scaleFactor", "scale_factor", 1.5],
    ["isVisible", "is_visible", true],
    ["isFocused", "is_focused", false],
    ["title", "title", "Window title"],
  ] as const)("%s sends plugin:window|%s with the window's label", async (method, operation, value) => {
    const cmd = `plugin:window|${operation}`;
    bridge.respond = answering({ [cmd]: value });
    await expect(new ShellWindow("overlay")[method]()).resolves.toEqual(value);
    expect(commands()).toEqual([{ cmd, args: { label: "overlay" } }]);
  });

  test.each([
    ["onMoved", `${PAGE_NAMES.eventPrefix}window-moved`, { x: 5, y: 6 }],
    ["onResized", `${PAGE_NAMES.eventPrefix}window-resized`, { width: 7, height: 8 }],
    ["onFocusChanged", `${PAGE_NAMES.eventPrefix}window-focus`, true],
  ] as const)("%s listens to %s", async (method, event, payload) => {
    bridge.respond = (m) => ok((m.args as { id: number }).id);
    const payloads: unknown[] = [];
    const unlisten = await getCurrentWindow()[method]((e: { payload: unknown }) => payloads.push(e.payload));
    internals.dispatchEvent({ event, payload, target: "panel" });
    unlisten();
    internals.dispatchEvent({ event, payload, target: "panel" });
    expect(payloads).toEqual([payload]);
    expect(commands().map((c) => c.cmd)).toEqual(["plugin:event|listen", "plugin:event|unlisten"]);
    expect(commands()[0]!.args).toMatchObject({ event });
  });
});

describe("event", () => {
  test("emit and emitTo send the event and its payload", async () => {
    await emit("audio-level", [1, 2, 3]);
    await emitTo("main", "panel-explain", { text: "bonjour" });
    expect(commands()).toEqual([
      { cmd: "plugin:event|emit", args: { event: "audio-level", payload: [1, 2, 3] } },
      { cmd: "plugin:event|emit_to", args: { target: "main", event: "panel-explain", payload: { text: "bonjour" } } },
    ]);
  });

  test("emitTo an absent window rejects with the shell's text", async () => {
    bridge.respond = () => refuse("window not found: nowhere");
    await expect(rejectionOf(emitTo("nowhere", "e"))).resolves.toBe("window not found: nowhere");
  });

  test("listen's unlisten stops delivery synchronously and returns nothing", async () => {
    const seen: unknown[] = [];
    const unlisten = await listen<number>("n", (e) => seen.push(e.payload));
    internals.dispatchEvent({ event: "n", payload: 1, target: null });
    expect(unlisten()).toBeUndefined();
    internals.dispatchEvent({ event: "n", payload: 2, target: null });
    expect(seen).toEqual([1]);
  });

  test("once delivers the first event only and unregisters itself", async () => {
    const seen: unknown[] = [];
    await once<string>("panel-content", (e) => seen.push(e.payload));
    internals.dispatchEvent({ event: "panel-content", payload: "first", target: "panel" });
    internals.dispatchEvent({ event: "panel-content", payload: "second", target: "panel" });
    expect(seen).toEqual(["first"]);
    expect(commands().map((c) => c.cmd)).toEqual(["plugin:event|listen", "plugin:event|unlisten"]);
  });
});

describe("app", () => {
  test.each([
    [getVersion, "plugin:app|version", "2.6.0"],
    [getName, "plugin:app|name", "Example"],
    [getIdentifier, "plugin:app|identifier", "com.example.app"],
  ] as const)("%o asks %s", async (call, cmd, value) => {
    bridge.respond = answering({ [cmd]: value });
    await expect(call()).resolves.toBe(value);
    expect(commands()).toEqual([{ cmd, args: {} }]);
  });
});

describe("the global object", () => {
  test("carries the modules' functions", async () => {
    await import("./global");
    const shell = (window as unknown as Record<string, ShellGlobal>)[PAGE_NAMES.apiGlobal];
    expect(shell.core.invoke).toBe(invoke);
    expect(shell.event).toEqual({ listen, once, emit, emitTo });
    expect(shell.window.getCurrentWindow().label).toBe("panel");
    expect(new shell.window.ShellWindow("main")).toBeInstanceOf(ShellWindow);
    expect(shell.app).toEqual({ getVersion, getName, getIdentifier });
  });
});
