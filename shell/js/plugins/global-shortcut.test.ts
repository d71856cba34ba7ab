// The global-shortcut module over the real page global, which talks to a fake native bridge.
import { beforeAll, beforeEach, expect, test } from "vitest";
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
  grantedOperations,
} from "../test-harness";
import {
  KEYBOARD_RELEASED_EVENT,
  type KeyboardReleaseReason,
  SHORTCUT_EVENT,
  type ShortcutEvent,
  captureKeyboard,
  register,
  unregister,
} from "./global-shortcut";

const bridge = installBridge(window);
// The operations the shell's test application grants the pages: every name the module sends must be one.
const granted = grantedOperations();

beforeAll(() => new Function(internalsSource("shortcut-test-key", "panel"))());
beforeEach(() => {
  bridge.sent.length = 0;
  bridge.respond = answerNull;
});

const CONTROL_ALT_F13 = 589996;
const commands = () => bridge.sent.map(({ cmd, args }) => ({ cmd, args }));
const answering =
  (answers: Record<string, unknown>): Responder =>
  (message) =>
    message.cmd in answers ? ok(answers[message.cmd]) : ok(null);
const shellSends = (payload: ShortcutEvent) =>
  internalsOf(window).dispatchEvent({ event: SHORTCUT_EVENT, payload, target: "panel" });
const event = (id: number, state: ShortcutEvent["state"]): ShortcutEvent => ({ shortcut: "Control+Alt+F13", id, state });

test("register subscribes first, then asks the shell, and hands on the events of its shortcut only", async () => {
  bridge.respond = answering({
    "plugin:global-shortcut|register": CONTROL_ALT_F13,
    "plugin:global-shortcut|unregister": CONTROL_ALT_F13,
  });
  const heard: ShortcutEvent[] = [];
  await register("CommandOrControl+Alt+F13", (e) => heard.push(e));
  expect(commands()).toEqual([
    { cmd: "plugin:event|listen", args: { event: SHORTCUT_EVENT, id: expect.any(Number) } },
    { cmd: "plugin:global-shortcut|register", args: { shortcut: "CommandOrControl+Alt+F13" } },
  ]);
  expect(granted).toContain("global-shortcut|register");

  shellSends(event(CONTROL_ALT_F13, "Pressed"));
  shellSends(event(34078782, "Pressed"));
  shellSends(event(CONTROL_ALT_F13, "Released"));
  expect(heard).toEqual([event(CONTROL_ALT_F13, "Pressed"), event(CONTROL_ALT_F13, "Released")]);
  await unregister("Control+Alt+F13");
});

test("a press that arrives before the shell's answer reaches the handler after it", async () => {
  const answer = deferred<unknown>();
  bridge.respond = (message) => (message.cmd === "plugin:global-shortcut|register" ? answer.promise : ok(null));
  const heard: ShortcutEvent[] = [];
  const registered = register("Control+Alt+F13", (e) => heard.push(e));
  await settle();
  shellSends(event(CONTROL_ALT_F13, "Pressed"));
  shellSends(event(34078782, "Pressed"));
  expect(heard).toEqual([]);
  answer.resolve(JSON.stringify({ ok: true, value: CONTROL_ALT_F13 }));
  await registered;
  expect(heard).toEqual([event(CONTROL_ALT_F13, "Pressed")]);
  bridge.respond = answering({ "plugin:global-shortcut|unregister": CONTROL_ALT_F13 });
  await unregister("Control+Alt+F13");
});

test("a refused register rejects with the shell's text and keeps no subscription", async () => {
  const text = "the shortcut Control+Alt+F13 is already taken by another program";
  bridge.respond = (message) => (message.cmd === "plugin:global-shortcut|register" ? refuse(text) : ok(null));
  const heard: ShortcutEvent[] = [];
  await expect(rejectionOf(register("Control+Alt+F13", (e) => heard.push(e)))).resolves.toBe(text);
  expect(commands().map((c) => c.cmd)).toEqual([
    "plugin:event|listen",
    "plugin:global-shortcut|register",
    "plugin:event|unlisten",
  ]);
  shellSends(event(CONTROL_ALT_F13, "Pressed"));
  expect(heard).toEqual([]);
});

test("unregister ends the handler of the shortcut the shell names, whatever the spelling", async () => {
  bridge.respond = answering({
    "plugin:global-shortcut|register": CONTROL_ALT_F13,
    "plugin:global-shortcut|unregister": CONTROL_ALT_F13,
  });
  const heard: ShortcutEvent[] = [];
  await register("Ctrl+Alt+F13", (e) => heard.push(e));
  bridge.sent.length = 0;
  await unregister("control+alt+f13");
  expect(commands()).toEqual([
    { cmd: "plugin:global-shortcut|unregister", args: { shortcut: "control+alt+f13" } },
    { cmd: "plugin:event|unlisten", args: { event: SHORTCUT_EVENT, id: expect.any(Number) } },
  ]);
  expect(granted).toContain("global-shortcut|unregister");
  shellSends(event(CONTROL_ALT_F13, "Pressed"));
  expect(heard).toEqual([]);
});

test("a refused unregister rejects with the text and the handler keeps hearing its shortcut", async () => {
  bridge.respond = answering({ "plugin:global-shortcut|register": CONTROL_ALT_F13 });
  const heard: ShortcutEvent[] = [];
  await register("Control+Alt+F13", (e) => heard.push(e));
  const text = "the shortcut Control+Alt+F13 was not registered by this window";
  bridge.respond = () => refuse(text);
  await expect(rejectionOf(unregister("Control+Alt+F13"))).resolves.toBe(text);
  shellSends(event(CONTROL_ALT_F13, "Released"));
  expect(heard).toEqual([event(CONTROL_ALT_F13, "Released")]);
});

const shellEnds = (id: number, reason: KeyboardReleaseReason) =>
  internalsOf(window).dispatchEvent({ event: KEYBOARD_RELEASED_EVENT, payload: { id, reason }, target: "panel" });
const capturing = (id: number, grabbed = true) =>
  answering({ "plugin:global-shortcut|capture_keyboard": { id, grabbed }, "plugin:global-shortcut|release_keyboard": true });

test("a keyboard capture subscribes first, then takes the keyboard; the shell's end of it reaches onEnded once", async () => {
  bridge.respond = capturing(7);
  const ended: KeyboardReleaseReason[] = [];
  const capture = await captureKeyboard((reason) => ended.push(reason), { limitMs: 5000 });
  expect(capture.grabbed).toBe(true);
  expect(commands()).toEqual([
    { cmd: "plugin:event|listen", args: { event: KEYBOARD_RELEASED_EVENT, id: expect.any(Number) } },
    { cmd: "plugin:global-shortcut|capture_keyboard", args: { limitMs: 5000 } },
  ]);
  expect(granted).toContain("global-shortcut|capture_keyboard");
  bridge.sent.length = 0;

  // The end of an earlier capture of this window is not this one's.
  shellEnds(6, "time-limit");
  expect(ended).toEqual([]);
  shellEnds(7, "focus-lost");
  shellEnds(7, "time-limit");
  expect(ended).toEqual(["focus-lost"]);
  expect(commands().map((c) => c.cmd)).toEqual(["plugin:event|unlisten"]);
  // Already over: releasing asks the shell for nothing.
  await capture.release();
  expect(commands().map((c) => c.cmd)).toEqual(["plugin:event|unlisten"]);
});

test("release names its own capture, and no later end of the shell reaches onEnded", async () => {
  bridge.respond = capturing(3);
  const ended: KeyboardReleaseReason[] = [];
  const capture = await captureKeyboard((reason) => ended.push(reason));
  expect(commands()[1]).toEqual({ cmd: "plugin:global-shortcut|capture_keyboard", args: {} });
  bridge.sent.length = 0;
  await capture.release();
  expect(commands()).toEqual([
    { cmd: "plugin:event|unlisten", args: expect.anything() },
    { cmd: "plugin:global-shortcut|release_keyboard", args: { id: 3 } },
  ]);
  expect(granted).toContain("global-shortcut|release_keyboard");
  shellEnds(3, "hidden");
  await capture.release();
  expect(ended).toEqual([]);
  expect(commands()).toHaveLength(2);
});

test("an end the shell sends before its answer reaches onEnded once the answer names that capture", async () => {
  const answer = deferred<unknown>();
  bridge.respond = (message) => (message.cmd === "plugin:global-shortcut|capture_keyboard" ? answer.promise : ok(null));
  const ended: KeyboardReleaseReason[] = [];
  const taking = captureKeyboard((reason) => ended.push(reason));
  await settle();
  shellEnds(4, "focus-lost");
  shellEnds(5, "time-limit");
  expect(ended).toEqual([]);
  answer.resolve(JSON.stringify({ ok: true, value: { id: 5, grabbed: true } }));
  await taking;
  expect(ended).toEqual(["time-limit"]);
});

test("a capture without the keyboard says so", async () => {
  bridge.respond = capturing(9, false);
  const capture = await captureKeyboard(() => {});
  expect(capture.grabbed).toBe(false);
  await capture.release();
});

test("a keyboard the shell cannot give rejects with its text and keeps no subscription", async () => {
  const text = "the keyboard could not be taken: the window does not have the focus";
  bridge.respond = (message) => (message.cmd === "plugin:global-shortcut|capture_keyboard" ? refuse(text) : ok(null));
  const ended: KeyboardReleaseReason[] = [];
  await expect(rejectionOf(captureKeyboard((reason) => ended.push(reason)))).resolves.toBe(text);
  expect(commands().map((c) => c.cmd)).toEqual([
    "plugin:event|listen",
    "plugin:global-shortcut|capture_keyboard",
    "plugin:event|unlisten",
  ]);
  shellEnds(1, "focus-lost");
  expect(ended).toEqual([]);
});
