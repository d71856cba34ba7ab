// The notification module over the real page global, which talks to a fake native bridge.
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
import { isPermissionGranted, requestPermission, sendNotification } from "./notification";

const bridge = installBridge(window);
// The operations the shell's test application grants the pages: every name the module sends must be one.
const granted = grantedOperations();
const commands = () => bridge.sent.map(({ cmd, args }) => ({ cmd, args }));
const answering =
  (cmd: string, value: unknown): Responder =>
  (message) =>
    message.cmd === cmd ? ok(value) : refuse(`unexpected ${message.cmd}`);

beforeAll(() => new Function(internalsSource("notification-test-key", "main"))());
beforeEach(() => {
  bridge.sent.length = 0;
  bridge.respond = answerNull;
});

test.each([true, false])("isPermissionGranted resolves %s", async (value) => {
  bridge.respond = answering("plugin:notification|is_permission_granted", value);
  await expect(isPermissionGranted()).resolves.toBe(value);
});

test.each(["granted", "denied"])("requestPermission resolves %s", async (value) => {
  bridge.respond = answering("plugin:notification|request_permission", value);
  await expect(requestPermission()).resolves.toBe(value);
});

test.each([
  [
    "title and body",
    { title: "Example", body: "Notifications are working!" },
    { title: "Example", body: "Notifications are working!" },
  ],
  ["a title only", { title: "Example" }, { title: "Example" }],
  ["a text as the title", "12 cards to review today", { title: "12 cards to review today" }],
])("sendNotification with %s", async (_name, options, args) => {
  await expect(sendNotification(options)).resolves.toBeNull();
  expect(commands()).toEqual([{ cmd: "plugin:notification|notify", args }]);
});

test("every operation the module sends is granted to the pages", async () => {
  await isPermissionGranted();
  await requestPermission();
  await sendNotification("x");
  for (const { cmd } of commands()) expect(granted).toContain(cmd.replace("plugin:", ""));
});

test("a failed send rejects with the shell's plain text", async () => {
  bridge.respond = () => refuse("the notification could not be shown: no service");
  await expect(rejectionOf(sendNotification({ title: "Example", body: "b" }))).resolves.toBe(
    "the notification could not be shown: no service",
  );
});
