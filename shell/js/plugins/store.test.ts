// The store module over the real page global, which talks to a fake native bridge.
import { beforeAll, beforeEach, expect, test } from "vitest";
import {
  type Responder,
  answerNull,
  installBridge,
  internalsSource,
  ok,
  refuse,
  rejectionOf,
  grantedOperations,
} from "../test-harness";
import { Store, getStore, load } from "./store";

const bridge = installBridge(window);
// The operations the shell's test application grants the pages: every name the module sends must be one.
const granted = grantedOperations();

beforeAll(() => new Function(internalsSource("store-test-key", "main"))());
beforeEach(() => {
  bridge.sent.length = 0;
  bridge.respond = answerNull;
});

const commands = () => bridge.sent.map(({ cmd, args }) => ({ cmd, args }));
const answering =
  (value: unknown): Responder =>
  () =>
    ok(value);

test("load sends the name and the options, and the store it gives addresses that file", async () => {
  const store = await load("settings.json", { autoSave: 250, defaults: { theme: "light" } });
  await (await load("other.json")).length();
  await store.length();
  expect(commands()).toEqual([
    { cmd: "plugin:store|load", args: { path: "settings.json", options: { autoSave: 250, defaults: { theme: "light" } } } },
    { cmd: "plugin:store|load", args: { path: "other.json" } },
    { cmd: "plugin:store|length", args: { path: "other.json" } },
    { cmd: "plugin:store|length", args: { path: "settings.json" } },
  ]);
});

test.each([
  {
    call: (s: Store) => s.set("hotkey", { key: "F8" }),
    op: "set",
    args: { key: "hotkey", value: { key: "F8" } },
    answer: null,
    result: undefined,
  },
  {
    call: (s: Store) => s.set("gone", undefined),
    op: "set",
    args: { key: "gone", value: null },
    answer: null,
    result: undefined,
  },
  { call: (s: Store) => s.has("hotkey"), op: "has", args: { key: "hotkey" }, answer: true, result: true },
  { call: (s: Store) => s.delete("hotkey"), op: "delete", args: { key: "hotkey" }, answer: false, result: false },
  { call: (s: Store) => s.clear(), op: "clear", args: {}, answer: null, result: undefined },
  { call: (s: Store) => s.reset(), op: "reset", args: {}, answer: null, result: undefined },
  { call: (s: Store) => s.keys(), op: "keys", args: {}, answer: ["a", "b"], result: ["a", "b"] },
  { call: (s: Store) => s.values(), op: "values", args: {}, answer: [1, { x: 2 }], result: [1, { x: 2 }] },
  { call: (s: Store) => s.entries(), op: "entries", args: {}, answer: [["a", 1]], result: [["a", 1]] },
  { call: (s: Store) => s.length(), op: "length", args: {}, answer: 2, result: 2 },
  { call: (s: Store) => s.reload(), op: "reload", args: {}, answer: null, result: undefined },
  { call: (s: Store) => s.save(), op: "save", args: {}, answer: null, result: undefined },
])("$op sends a granted operation for the store's file and answers its value", async ({ call, op, args, answer, result }) => {
  bridge.respond = answering(answer);
  await expect(call(new Store("prefs.json"))).resolves.toEqual(result);
  expect(commands()).toEqual([{ cmd: `plugin:store|${op}`, args: { path: "prefs.json", ...args } }]);
  expect(granted).toContain(`store|${op}`);
});

test.each([
  { answer: { exists: true, value: { key: "F8" } }, result: { key: "F8" } },
  { answer: { exists: true, value: null }, result: null },
  { answer: { exists: true, value: 0 }, result: 0 },
  { answer: { exists: false }, result: undefined },
])("get tells a stored null from a missing key: $answer", async ({ answer, result }) => {
  bridge.respond = answering(answer);
  await expect(new Store("settings.json").get("hotkey")).resolves.toEqual(result);
  expect(commands()).toEqual([{ cmd: "plugin:store|get", args: { path: "settings.json", key: "hotkey" } }]);
});

test("getStore answers a store only for a file already open", async () => {
  bridge.respond = answering(true);
  expect((await getStore("settings.json"))?.path).toBe("settings.json");
  bridge.respond = answering(false);
  await expect(getStore("never.json")).resolves.toBeUndefined();
  expect(commands().map((c) => c.cmd)).toEqual(["plugin:store|get_store", "plugin:store|get_store"]);
  for (const op of ["load", "get_store", "get"]) expect(granted).toContain(`store|${op}`);
});

test("a failed save reaches the page as the shell's plain text", async () => {
  const text = "cannot create a temporary file in /home/u/.local/share/com.example.app: Permission denied";
  bridge.respond = () => refuse(text);
  await expect(rejectionOf(new Store("settings.json").save())).resolves.toBe(text);
  await expect(rejectionOf(load("../outside.json"))).resolves.toBe(text);
});
