// The opener module over the real page global, which talks to a fake native bridge.
import { beforeAll, beforeEach, expect, test } from "vitest";
import { answerNull, installBridge, internalsSource, refuse, rejectionOf, grantedOperations } from "../test-harness";
import { openUrl } from "./opener";

const bridge = installBridge(window);
// The operations the shell's test application grants the pages: every name the module sends must be one.
const granted = grantedOperations();

beforeAll(() => new Function(internalsSource("opener-test-key", "main"))());
beforeEach(() => {
  bridge.sent.length = 0;
  bridge.respond = answerNull;
});

test.each([
  ["a text", "https://example.com/docs?lang=fr", "https://example.com/docs?lang=fr"],
  ["a URL object", new URL("https://example.com/a b"), "https://example.com/a%20b"],
])("openUrl sends %s as the url text of a granted operation", async (_name, url, sent) => {
  await expect(openUrl(url)).resolves.toBeNull();
  expect(bridge.sent.map(({ cmd, args }) => ({ cmd, args }))).toEqual([{ cmd: "plugin:opener|open_url", args: { url: sent } }]);
  expect(granted).toContain("opener|open_url");
});

test("a refused scheme rejects with the shell's plain text", async () => {
  const text = "refusing to open a javascript: URL: only http, https, mailto and tel links open outside the app";
  bridge.respond = () => refuse(text);
  await expect(rejectionOf(openUrl("javascript:alert(1)"))).resolves.toBe(text);
});
