// The native command table (app/src/dispatcher.cpp) and the pages that call it must agree on every
// command name and argument key: a command renamed on one side only fails here.
// @vitest-environment jsdom
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { beforeAll, expect, test } from "vitest";
import { answerNull, installBridge, internalsSource } from "../../../shell/js/test-harness";
import type { DesktopBridge } from "./bridgeTypes";
import { hideTranslationPanel, showTranslationPanel } from "./nativeCommands";

const repo = join(dirname(fileURLToPath(import.meta.url)), "../../..");

interface Call {
  command: string;
  keys: string[] | null; // null: the arguments are not written out where the call is made
  where: string;
}

/** The native table: one `{"name", RunsOn::…, {"key", …}, body…}` line per command. */
function nativeTable(): Map<string, string[]> {
  const source = readFileSync(join(repo, "app/src/dispatcher.cpp"), "utf8");
  const table = new Map<string, string[]>();
  for (const match of source.matchAll(/^\s*\{"([^"]+)", RunsOn::(?:Async|Calling), \{([^}]*)\}/gm)) {
    const keys = [...match[2].matchAll(/"([^"]*)"/g)].map((key) => key[1]);
    expect(table.has(match[1]), `${match[1]} stands twice in the table`).toBe(false);
    table.set(match[1], keys);
  }
  return table;
}

/** The keys of an object literal's text: `{ text }`, `{ minPercent: percent }`, `{}`. */
const literalKeys = (text: string | undefined) =>
  (text ?? "")
    .split(",")
    .map((part) => part.split(":")[0].trim())
    .filter(Boolean);

/** Commands the panel and pill pages, which bundle no modules, invoke by name through the shell's global. */
function directCalls(): Call[] {
  const calls: Call[] = [];
  for (const file of ["renderer/panel.html", "renderer/overlay.html"]) {
    const source = readFileSync(join(repo, file), "utf8");
    for (const match of source.matchAll(/\binvoke(?:<[^>(]*>)?\(\s*"([^"]+)"\s*(\)|,\s*\{([^}]*)\}|,)/g)) {
      if (match[1].startsWith("plugin:")) continue;
      const keys = match[2] === ")" ? [] : match[2] === "," ? null : literalKeys(match[3]);
      calls.push({ command: match[1], keys, where: file });
    }
  }
  return calls;
}

const bridge = installBridge(window);
let desktop: DesktopBridge;

beforeAll(async () => {
  new Function(internalsSource("contract-test-key", "main"))();
  desktop = (await import("./desktopBridge")).default;
});

/** What `call` sends to the native side, plug-in calls left out. */
async function sentBy(where: string, call: () => Promise<unknown>): Promise<Call[]> {
  bridge.sent.length = 0;
  // Only what is sent counts: the plug-in calls answered with null may make a method fail afterwards.
  await call().catch(() => {});
  return bridge.sent
    .filter((message) => !message.cmd.startsWith("plugin:"))
    .map((message) => ({ command: message.cmd, keys: Object.keys(message.args as object), where }));
}

/** What each bridge method sends, called with a placeholder for each argument, and the panel's two calls. */
async function pageCalls(): Promise<Call[]> {
  bridge.respond = answerNull;
  const calls: Call[] = [];
  for (const [name, member] of Object.entries(desktop)) {
    if (typeof member !== "function" || /^on[A-Z]/.test(name)) continue;
    const method = member as (...args: unknown[]) => Promise<unknown>;
    calls.push(...(await sentBy(`desktopBridge.${name}`, () => method("placeholder", "placeholder"))));
  }
  calls.push(...(await sentBy("showTranslationPanel", () => showTranslationPanel({ x: 1, y: 2 }))));
  calls.push(...(await sentBy("hideTranslationPanel", () => hideTranslationPanel())));
  return calls;
}

test("the native table has the 21 commands", () => {
  expect(nativeTable().size).toBe(21);
});

test("the main page sends each command with exactly the native table's argument keys", async () => {
  const table = nativeTable();
  const calls = await pageCalls();
  expect(calls.length).toBeGreaterThanOrEqual(21);
  for (const call of calls) {
    expect(table.has(call.command), `${call.where} sends "${call.command}", which the native side does not know`).toBe(true);
    expect([...call.keys!].sort(), `${call.where} sends "${call.command}" with other keys`).toEqual(
      [...table.get(call.command)!].sort(),
    );
  }
});

test("a command the panel page invokes itself is in the native table, with no key the table lacks", () => {
  const table = nativeTable();
  const calls = directCalls();
  expect(calls.map((call) => call.command)).toContain("hide_translation_panel");
  for (const call of calls) {
    expect(table.has(call.command), `${call.where} invokes "${call.command}", which the native side does not know`).toBe(true);
    for (const key of call.keys ?? []) {
      expect(table.get(call.command), `${call.where} sends "${call.command}" with the key ${key}`).toContain(key);
    }
  }
});

test("the bridge and the panel feed's two calls reach every command of the table", async () => {
  const sent = new Set((await pageCalls()).map((call) => call.command));
  expect([...nativeTable().keys()].filter((command) => !sent.has(command))).toEqual([]);
});
