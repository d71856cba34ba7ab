// The fake shell itself, as later page suites rely on it: scripted answers, held calls, events, the
// built-in plug-ins, and the global object for the panel and pill pages.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startEnvironment } from "../app/harness.mjs";
import { installFakeShell } from "./fake-shell.mjs";

describe("fake shell", { timeout: 600_000 }, () => {
  let env;
  before(async () => {
    env = await startEnvironment();
  });
  after(async () => {
    await env?.close();
  });

  async function open(options) {
    const context = await env.browser.newContext();
    const page = await context.newPage();
    const shell = await installFakeShell(page, options);
    await page.goto(`${env.origin}/__blank`);
    return { page, shell, close: () => context.close() };
  }

  const invoke = (page, cmd, args) =>
    page.evaluate(
      ([c, a]) =>
        window.__TAMBERLO_INTERNALS__.invoke(c, a).then(
          (value) => ({ value }),
          (error) => ({ error }),
        ),
      [cmd, args],
    );

  test("scripted values and errors, unknown commands, held calls released in order", async () => {
    const { page, shell, close } = await open({
      answers: { get_hotkey: { value: { key: "F9" } }, type_text: { error: "refused" } },
    });
    try {
      assert.deepEqual(await invoke(page, "get_hotkey"), { value: { key: "F9" } });
      assert.deepEqual(await invoke(page, "type_text", { text: "x" }), { error: "refused" });
      assert.deepEqual(await invoke(page, "nope"), { error: "unknown command: nope" });
      await shell.answer("pipeline_start", { hold: true });
      const pending = invoke(page, "pipeline_start");
      await shell.waitForCall("pipeline_start");
      assert.equal((await shell.calls()).at(-1).settled, false);
      await shell.release("pipeline_start", { value: "run-1" });
      assert.deepEqual(await pending, { value: "run-1" });
      assert.deepEqual(await shell.commandNames(), ["get_hotkey", "type_text", "nope", "pipeline_start"]);
      assert.deepEqual((await shell.commands())[1].args, { text: "x" });
    } finally {
      await close();
    }
  });

  test("events: listen, emit from the test, emit_to, unlisten", async () => {
    const { page, shell, close } = await open({});
    try {
      await page.evaluate(async () => {
        window.seen = [];
        window.stop = await window.__TAMBERLO_INTERNALS__.listen("ping", (e) => window.seen.push(e.payload));
      });
      assert.equal(await shell.listening("ping"), 1);
      await shell.emit("ping", 1);
      assert.deepEqual(await invoke(page, "plugin:event|emit_to", { target: "main", event: "ping", payload: 2 }), {
        value: null,
      });
      assert.deepEqual(await invoke(page, "plugin:event|emit_to", { target: "ghost", event: "ping" }), {
        error: "window not found: ghost",
      });
      await page.waitForFunction(() => window.seen.length === 2);
      await page.evaluate(() => window.stop());
      assert.equal(await shell.listening("ping"), 0);
      await shell.emit("ping", 3);
      assert.deepEqual(await page.evaluate(() => window.seen), [1, 2]);
    } finally {
      await close();
    }
  });

  test("store, clipboard and the HTTP plug-in's protocol", async () => {
    const { page, close } = await open({});
    try {
      assert.deepEqual(await invoke(page, "plugin:store|get", { path: "s.json", key: "k" }), {
        error: "store not loaded: s.json",
      });
      await invoke(page, "plugin:store|load", { path: "s.json", options: { defaults: { k: 1 } } });
      assert.deepEqual(await invoke(page, "plugin:store|get", { path: "s.json", key: "k" }), {
        value: { exists: true, value: 1 },
      });
      await invoke(page, "plugin:clipboard|write_text", { text: "copied" });
      assert.deepEqual(await invoke(page, "plugin:clipboard|read_text"), { value: "copied" });
      const { value: started } = await invoke(page, "plugin:http|fetch", {
        method: "GET",
        url: `${env.backend}/health`,
        headers: [["accept", "application/json"]],
      });
      const { value: head } = await invoke(page, "plugin:http|fetch_send", started);
      assert.equal(head.status, 200);
      assert.equal(Buffer.from(head.data, "base64").toString(), '{"ok":true}');
      assert.equal(head.done, true);
    } finally {
      await close();
    }
  });

  test("held bytes: answered as {held, size} like a native recording, released once", async () => {
    const { page, close } = await open({
      answers: { stop_native_recording: { heldBytes: Buffer.from("RIFF").toString("base64") } },
    });
    try {
      const { value: held } = await invoke(page, "stop_native_recording", {});
      assert.deepEqual(held, { held: 1, size: 4 });
      assert.deepEqual(await invoke(page, "plugin:http|release_held", { held: 1 }), { value: true });
      assert.deepEqual(await invoke(page, "plugin:http|release_held", { held: 1 }), { value: false });
    } finally {
      await close();
    }
  });

  test("globalApi gives the panel and pill pages their window.__TAMBERLO__", async () => {
    const { page, close } = await open({ label: "panel", globalApi: true });
    try {
      assert.equal(await page.evaluate(() => window.__TAMBERLO__.window.getCurrentWindow().label), "panel");
      assert.equal(await page.evaluate(() => window.__TAMBERLO__.app.getVersion()), "2.6.0");
    } finally {
      await close();
    }
  });
});
