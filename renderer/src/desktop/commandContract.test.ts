// The native command table (app/src/dispatcher.cpp) and the pages that call it must agree on every
// command name and argument key: a command renamed on one side only fails here.
// @vitest-environment jsdom
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { beforeAll, expect, test } from "vitest";
import { answerNull, installBridge, internalsSource } from "../../../shell/js/test-harness";
import type { DesktopBridge } from "./bridgeTypes";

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

/** Commands the pages invoke by name outside the bridge (the panel page and feed, the recorder's fallback). */
function directCalls(): Call[] {
  const files: string[] = ["renderer/index.html", "renderer/panel.html", "renderer/overlay.html"];
  const walk = (folder: string) => {
    for (const entry of readdirSync(join(repo, folder), { withFileTypes: true })) {
      const path = `${folder}/${entry.name}`;
      if (entry.isDirectory()) walk(path);
      else if (/\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) files.push(path);
    }
  };
  walk("renderer/src");
  const calls: Call[] = [];
  for (const file of files) {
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

/** What each bridge method sends, called with a placeholder for each argument. */
async function bridgeCalls(): Promise<Call[]> {
  const calls: Call[] = [];
  bridge.respond = answerNull;
  for (const [name, member] of Object.entries(desktop)) {
    if (typeof member !== "function" || /^on[A-Z]/.test(name)) continue;
    bridge.sent.length = 0;
    // Only what is sent counts: the plug-in calls answered with null may make a method fail afterwards.
    await (member as (...args: unknown[]) => Promise<unknown>)("placeholder", "placeholder").catch(() => {});
    for (const message of bridge.sent) {
      if (message.cmd.startsWith("plugin:")) continue;
      calls.push({ command: message.cmd, keys: Object.keys(message.args as object), where: `desktopBridge.${name}` });
    }
  }
  return calls;
}

test("the native table has the 21 commands", () => {
  expect(nativeTable().size).toBe(21);
});

test("the bridge sends each command with exactly the native table's argument keys", async () => {
  const table = nativeTable();
  const calls = await bridgeCalls();
  expect(calls.length).toBeGreaterThanOrEqual(19);
  for (const call of calls) {
    expect(table.has(call.command), `${call.where} sends "${call.command}", which the native side does not know`).toBe(true);
    expect([...call.keys!].sort(), `${call.where} sends "${call.command}" with other keys`).toEqual(
      [...table.get(call.command)!].sort(),
    );
  }
});

test("a command a page invokes directly is in the native table, with no key the table lacks", () => {
  const table = nativeTable();
  const calls = directCalls();
  expect(calls.map((call) => call.command)).toEqual(expect.arrayContaining(["hide_translation_panel", "show_translation_panel"]));
  for (const call of calls) {
    expect(table.has(call.command), `${call.where} invokes "${call.command}", which the native side does not know`).toBe(true);
    for (const key of call.keys ?? []) {
      expect(table.get(call.command), `${call.where} sends "${call.command}" with the key ${key}`).toContain(key);
    }
  }
});

test("the bridge reaches every command but the two that the panel feed invokes itself", async () => {
  const sent = new Set((await bridgeCalls()).map((call) => call.command));
  const missing = [...nativeTable().keys()].filter((command) => !sent.has(command));
  expect(missing.sort()).toEqual(["hide_translation_panel", "show_translation_panel"]);
});
