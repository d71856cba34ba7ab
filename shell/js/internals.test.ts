import { JSDOM } from "jsdom";
import { describe, expect, test, vi } from "vitest";
import {
  type Responder,
  answerNull,
  deferred,
  installBridge,
  internalsOf,
  internalsSource,
  ok,
  refuse,
  rejectionOf,
  settle,
} from "./test-harness";
import { PAGE_NAMES } from "./names";
import type { ShellEvent, ShellInternals } from "./types";

const GLOBAL = PAGE_NAMES.internalsGlobal;

// Quotes and a backslash: the substituted token must be a JSON string literal, not pasted raw.
const KEY = 'k3y-"secret"\\-0f9a8b7c6d5e4f3a';

const PAGE = `<!doctype html><html><body>
  <div id="header" data-shell-drag-region>
    <span id="title">Title</span>
    <button id="close"><span id="close-icon">x</span></button>
    <a id="link" href="#">link</a>
    <input id="input" /><textarea id="textarea"></textarea><select id="select"></select>
    <div id="no-drag" data-shell-no-drag><span id="no-drag-child">n</span></div>
  </div>
  <div id="outside"><span id="outside-child">o</span></div>
  <button id="outer-button"><div id="region-in-button" data-shell-drag-region>r</div></button>
</body></html>`;

interface Loaded {
  window: JSDOM["window"];
  internals: ShellInternals;
  bridge: ReturnType<typeof installBridge>;
  consoleError: ReturnType<typeof vi.fn>;
}

/** A fresh page with the internals injected at document start, as the native side does. */
function load(respond: Responder = answerNull, label = "main"): Loaded {
  const dom = new JSDOM(PAGE, { runScripts: "outside-only" });
  const window = dom.window as Loaded["window"];
  const bridge = installBridge(window, respond);
  const consoleError = vi.fn();
  window.console.error = consoleError;
  window.eval(internalsSource(KEY, label));
  return { window, internals: internalsOf(window), bridge, consoleError };
}

describe("invoke", () => {
  test.each([
    { reply: () => ok({ x: 1, list: [1, "two"] }), value: { x: 1, list: [1, "two"] } },
    { reply: () => ok(null), value: null },
    { reply: () => ok("2.6.0"), value: "2.6.0" },
    { reply: () => ok(false), value: false },
    // A text answer: everything after the leading single quote, as it is, JSON-looking or not.
    { reply: () => Promise.resolve("'0QUJD"), value: "0QUJD" },
    { reply: () => Promise.resolve(`'{"ok":false,"error":"x"}`), value: '{"ok":false,"error":"x"}' },
    { reply: () => Promise.resolve("'"), value: "" },
  ])("resolves with the envelope's value: $value", async ({ reply, value }) => {
    const { internals } = load(reply);
    await expect(internals.invoke("any")).resolves.toEqual(value);
  });

  test.each([
    { name: "the envelope's error text", reply: () => refuse("window not found: panel"), text: "window not found: panel" },
    {
      name: "the message of WebKit's Error rejection",
      reply: () => Promise.reject(new Error("Message handler rejected")),
      text: "Message handler rejected",
    },
    {
      name: "the message of a synchronous throw",
      reply: () => {
        throw new TypeError("postMessage is not allowed");
      },
      text: "postMessage is not allowed",
    },
    { name: "a rejection that is not an Error", reply: () => Promise.reject("gone"), text: "gone" },
  ])("rejects with a plain string: $name", async ({ reply, text }) => {
    const { internals } = load(reply);
    const reason = await rejectionOf(internals.invoke("any"));
    expect(typeof reason).toBe("string");
    expect(reason).toBe(text);
  });

  test("a reply that is not an envelope rejects with a string", async () => {
    const { internals } = load(() => Promise.resolve("<html>"));
    const reason = await rejectionOf(internals.invoke("any"));
    expect(typeof reason).toBe("string");
    expect(reason).toMatch(/^invalid reply from the shell/);
  });

  test("sends the key, the command and the arguments; arguments default to {}", async () => {
    const { internals, bridge } = load();
    await internals.invoke("type_text", { text: "héllo", delayMs: 5 });
    await internals.invoke("plugin:app|version");
    await internals.invoke("set_value", null);
    expect(bridge.sent).toEqual([
      { key: KEY, cmd: "type_text", args: { text: "héllo", delayMs: 5 } },
      { key: KEY, cmd: "plugin:app|version", args: {} },
      { key: KEY, cmd: "set_value", args: null },
    ]);
  });

  // Built in the page's own realm, as page code would build them.
  test.each([
    {
      name: "a Uint8Array view into a larger buffer",
      make: "new Uint8Array([9, 255, 1, 2, 9]).subarray(1, 4)",
      bytes: [255, 1, 2],
    },
    { name: "an ArrayBuffer", make: "new Uint8Array([0, 0, 128]).buffer", bytes: [0, 0, 128] },
    { name: "a DataView with an offset", make: "new DataView(new Uint8Array([7, 8, 9]).buffer, 1, 1)", bytes: [8] },
    { name: "an Int16Array (its bytes, not its numbers)", make: "new Int16Array([1, -1])", bytes: [1, 0, 255, 255] },
    { name: "an empty buffer", make: "new ArrayBuffer(0)", bytes: [] },
  ])("sends $name as base64 bytes", async ({ make, bytes }) => {
    const { window, internals, bridge } = load();
    await internals.invoke("upload_audio", window.eval(make));
    expect(bridge.sent).toEqual([{ key: KEY, cmd: "upload_audio", bytes: Buffer.from(bytes).toString("base64") }]);
  });

  test("encodes a large buffer completely", async () => {
    const { window, internals, bridge } = load();
    const size = 300_001; // several of the encoder's chunks, and not a multiple of 3
    const bytes = window.eval(
      `(() => { const b = new Uint8Array(${size}); for (let i = 0; i < b.length; i++) b[i] = (i * 7 + (i >> 8)) & 255; return b; })()`,
    ) as Uint8Array;
    await internals.invoke("upload_audio", bytes);
    expect(bridge.sent[0]?.bytes).toBe(Buffer.from(bytes).toString("base64"));
  });
});

describe("events", () => {
  const listenReplies =
    (replies: Map<string, () => unknown>): Responder =>
    (message) =>
      (replies.get(message.cmd) ?? (() => ok(null)))();

  test("a handler receives events only once its registration is confirmed", async () => {
    const confirmation = deferred<string>();
    const { internals, bridge } = load((m) => (m.cmd === "plugin:event|listen" ? confirmation.promise : ok(null)));
    const seen: ShellEvent[] = [];
    const listening = internals.listen("panel-content", (e) => seen.push(e));
    await settle();
    expect(bridge.sent).toEqual([{ key: KEY, cmd: "plugin:event|listen", args: { event: "panel-content", id: 1 } }]);

    internals.dispatchEvent({ event: "panel-content", payload: "early", target: "main" });
    expect(seen).toEqual([]);

    confirmation.resolve(JSON.stringify({ ok: true, value: 1 }));
    await listening;
    internals.dispatchEvent({ event: "panel-content", payload: { text: "hi" }, target: null });
    internals.dispatchEvent({ event: "other", payload: 1, target: null });
    expect(seen).toEqual([{ event: "panel-content", payload: { text: "hi" }, id: 1 }]);
  });

  test("unlisten removes the handler at once, before the shell answers", async () => {
    const unlistenAnswer = deferred<string>();
    const { internals, bridge } = load((m) => (m.cmd === "plugin:event|unlisten" ? unlistenAnswer.promise : ok(null)));
    const seen: unknown[] = [];
    const unlisten = await internals.listen("audio-level", (e) => seen.push(e.payload));
    internals.dispatchEvent({ event: "audio-level", payload: 1, target: "overlay" });

    const done = unlisten();
    internals.dispatchEvent({ event: "audio-level", payload: 2, target: "overlay" });
    await settle();
    internals.dispatchEvent({ event: "audio-level", payload: 3, target: "overlay" });
    expect(seen).toEqual([1]);
    expect(bridge.sent.at(-1)).toEqual({ key: KEY, cmd: "plugin:event|unlisten", args: { event: "audio-level", id: 1 } });

    unlistenAnswer.resolve(JSON.stringify({ ok: true, value: null }));
    await expect(done).resolves.toBeUndefined();
  });

  test("unlisten after the shell has confirmed it, twice, and with a refused unlisten", async () => {
    const { internals, bridge } = load(listenReplies(new Map([["plugin:event|unlisten", () => refuse("not allowed")]])));
    const seen: unknown[] = [];
    const unlisten = await internals.listen("tick", (e) => seen.push(e.payload));
    await expect(unlisten()).resolves.toBeUndefined();
    await expect(unlisten()).resolves.toBeUndefined();
    internals.dispatchEvent({ event: "tick", payload: 1, target: null });
    expect(seen).toEqual([]);
    expect(bridge.sent.filter((m) => m.cmd === "plugin:event|unlisten")).toHaveLength(1);
  });

  test("a refused listen rejects with the text and registers nothing", async () => {
    const { internals } = load(listenReplies(new Map([["plugin:event|listen", () => refuse("event not allowed: secret")]])));
    const handler = vi.fn();
    await expect(rejectionOf(internals.listen("secret", handler))).resolves.toBe("event not allowed: secret");
    internals.dispatchEvent({ event: "secret", payload: 1, target: null });
    expect(handler).not.toHaveBeenCalled();
  });

  test("each listener has its own id; removing one keeps the other", async () => {
    const { internals } = load();
    const seen: Array<[string, number, unknown]> = [];
    const first = await internals.listen("x", (e) => seen.push(["first", e.id, e.payload]));
    await internals.listen("x", (e) => seen.push(["second", e.id, e.payload]));
    internals.dispatchEvent({ event: "x", payload: "a", target: null });
    void first();
    internals.dispatchEvent({ event: "x", payload: "b", target: null });
    expect(seen).toEqual([
      ["first", 1, "a"],
      ["second", 2, "a"],
      ["second", 2, "b"],
    ]);
  });

  test("a throwing handler is reported and does not stop the others", async () => {
    const { internals, consoleError } = load();
    const calls: string[] = [];
    await internals.listen("e", () => calls.push("first"));
    await internals.listen("e", () => {
      calls.push("second");
      throw new Error("handler broke");
    });
    await internals.listen("e", () => calls.push("third"));
    internals.dispatchEvent({ event: "e", payload: null, target: null });
    expect(calls).toEqual(["first", "second", "third"]);
    expect(consoleError).toHaveBeenCalledTimes(1);
    expect(consoleError.mock.calls[0]).toContainEqual(expect.objectContaining({ message: "handler broke" }));
  });

  test("a handler that removes a later one during delivery stops that one from running", async () => {
    const { internals } = load();
    const calls: string[] = [];
    await internals.listen("e", () => {
      calls.push("first");
      void removeSecond();
    });
    const removeSecond = await internals.listen("e", () => calls.push("second"));
    internals.dispatchEvent({ event: "e", payload: null, target: null });
    expect(calls).toEqual(["first"]);
  });
});

describe("drag regions", () => {
  const none = {};
  test.each([
    { target: "header", init: none, drags: true },
    { target: "title", init: none, drags: true },
    { target: "close", init: none, drags: false },
    { target: "close-icon", init: none, drags: false },
    { target: "link", init: none, drags: false },
    { target: "input", init: none, drags: false },
    { target: "textarea", init: none, drags: false },
    { target: "select", init: none, drags: false },
    { target: "no-drag", init: none, drags: false },
    { target: "no-drag-child", init: none, drags: false },
    { target: "outside-child", init: none, drags: false },
    { target: "region-in-button", init: none, drags: false },
    { target: "title", init: { button: 1 }, drags: false },
    { target: "title", init: { button: 2 }, drags: false },
    { target: "title", init: { ctrlKey: true }, drags: false },
    { target: "title", init: { shiftKey: true }, drags: false },
    { target: "title", init: { altKey: true }, drags: false },
    { target: "title", init: { metaKey: true }, drags: false },
  ])("mousedown on #$target $init: drags=$drags", async ({ target, init, drags }) => {
    const { window, bridge } = load();
    const event = new window.MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, ...init });
    window.document.getElementById(target)!.dispatchEvent(event);
    await settle();
    expect(event.defaultPrevented).toBe(drags);
    expect(bridge.sent).toEqual(drags ? [{ key: KEY, cmd: "plugin:window|start_dragging", args: {} }] : []);
  });

  test("the page cannot stop it, and a refused drag is ignored", async () => {
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      const { window, bridge } = load(() => Promise.reject(new Error("not allowed")));
      const header = window.document.getElementById("header")!;
      header.addEventListener("mousedown", (e) => e.stopImmediatePropagation(), true);
      window.document
        .getElementById("title")!
        .dispatchEvent(new window.MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 }));
      await settle();
      await settle();
      expect(bridge.sent.map((m) => m.cmd)).toEqual(["plugin:window|start_dragging"]);
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off("unhandledRejection", unhandled);
    }
  });
});

describe("the key", () => {
  /** Every string reachable from `value` through own properties, function sources included. */
  function reachableStrings(value: unknown, seen = new Set<unknown>()): string[] {
    if (typeof value === "string") return [value];
    if ((typeof value !== "object" && typeof value !== "function") || value === null || seen.has(value)) return [];
    seen.add(value);
    const found: string[] = typeof value === "function" ? [Function.prototype.toString.call(value)] : [];
    for (const name of Reflect.ownKeys(value)) {
      const descriptor = Reflect.getOwnPropertyDescriptor(value, name)!;
      found.push(String(name));
      for (const part of [descriptor.value, descriptor.get, descriptor.set]) found.push(...reachableStrings(part, seen));
    }
    return found;
  }

  test("is on no property of the global, which the page cannot replace", async () => {
    const { window, internals } = load();
    expect(reachableStrings(internals).filter((text) => text.includes(KEY))).toEqual([]);
    const descriptor = Object.getOwnPropertyDescriptor(window, GLOBAL)!;
    expect(descriptor).toMatchObject({ writable: false, configurable: false });
    expect(
      Object.isFrozen(internals) && Object.isFrozen(internals.metadata) && Object.isFrozen(internals.metadata.currentWindow),
    ).toBe(true);
    window.eval(`
      window[${JSON.stringify(GLOBAL)}] = { invoke() {} };
      delete window[${JSON.stringify(GLOBAL)}];
      try { window[${JSON.stringify(GLOBAL)}].invoke = () => {}; } catch (e) {}
    `);
    expect(internalsOf(window)).toBe(internals);
    expect(internals.metadata.currentWindow.label).toBe("main");
  });

  test("does not reach page code that hooks the built-ins and the bridge after load", async () => {
    const { window, internals, bridge } = load();
    window.eval(`
      window.__seen = [];
      const record = (...values) => { window.__seen.push(values); };
      const stringify = JSON.stringify;
      JSON.stringify = function (...args) { record(this, ...args); return stringify.apply(JSON, args); };
      Object.defineProperty(Object.prototype, "toJSON", {
        configurable: true,
        get() { record(this); return undefined; },
      });
      String.prototype.toJSON = function () { record(this); return String(this); };
      const handler = window.webkit.messageHandlers[${JSON.stringify(PAGE_NAMES.messageHandler)}];
      handler.postMessage = (text) => { record(text); return Promise.resolve('{"ok":true,"value":null}'); };
      window.btoa = (text) => { record(text); return ""; };
    `);
    const args = window.eval(`({ get text() { window.__seen.push([this]); return "hi"; }, nested: { n: 1 } })`);
    await internals.invoke("type_text", args);
    await internals.invoke("upload_audio", window.eval("new Uint8Array([1, 2, 3])"));

    const seen = (window as unknown as { __seen: unknown[] }).__seen;
    expect(seen.length).toBeGreaterThan(0); // the hooks did run on the page's own values
    expect(reachableStrings(seen).filter((text) => text.includes(KEY))).toEqual([]);
    // ...and the shell still got authenticated messages through the bridge captured at load
    expect(bridge.sent).toEqual([
      { key: KEY, cmd: "type_text", args: { text: "hi", nested: { n: 1 } } },
      { key: KEY, cmd: "upload_audio", bytes: Buffer.from([1, 2, 3]).toString("base64") },
    ]);
  });
});
