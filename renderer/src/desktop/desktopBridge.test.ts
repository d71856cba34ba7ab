// The desktop bridge over the real page global, talking to a fake native bridge.
import { beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import {
  type Deferred,
  type Responder,
  type SentMessage,
  answerNull,
  deferred,
  installBridge,
  internalsOf,
  internalsSource,
  ok,
  refuse,
  rejectionOf,
  settle,
} from "../../../shell/js/test-harness";
import { BRIDGE_PROPERTY, getDesktopBridge } from "./bridgeAccess";
import type { DesktopBridge } from "./bridgeTypes";

const bridge = installBridge(window);
let desktop: DesktopBridge;

beforeAll(async () => {
  expect(getDesktopBridge()).toBeUndefined();
  new Function(internalsSource("bridge-test-key", "main"))();
  desktop = (await import("./desktopBridge")).default;
});

beforeEach(() => {
  bridge.sent.length = 0;
  bridge.respond = answerNull;
});

const sent = () => bridge.sent.map(({ cmd, args }: SentMessage) => ({ cmd, args }));
const config = {
  backendUrl: "http://localhost:1",
  sourceLang: "fr",
  targetLang: "en",
  mode: "transcription" as const,
  dictationMode: false,
  autoReformulate: false,
  writingTone: "standard",
  writingFormat: "paragraph",
  engine: "legacy" as const,
  fallbackToLegacy: true,
  transcribeTimeoutMs: 45000,
};
const hotkey = { modifiers: ["ctrl", "shift"], key: "Space" };

test("evaluating the module installs the bridge, for good, with one function for each command and event", () => {
  expect(getDesktopBridge()).toBe(desktop);
  expect(Object.getOwnPropertyDescriptor(window, BRIDGE_PROPERTY)).toMatchObject({ writable: false, configurable: false });
  const members: (keyof DesktopBridge)[] = [
    "getSetting",
    "setSetting",
    "copyToClipboard",
    "typeText",
    "showWindow",
    "hideWindow",
    "showRecordingOverlay",
    "hideRecordingOverlay",
    "testHotkey",
    "setHotkey",
    "getHotkey",
    "resetRecordingState",
    "pipelineSetAuth",
    "pipelineClearAuth",
    "pipelineSetConfig",
    "pipelineGetConfig",
    "pipelineStart",
    "pipelineStop",
    "pipelineToggle",
    "pipelineGetSnapshot",
    "onPipelineState",
    "onPipelineResult",
    "onPipelineError",
    "onPipelinePermissionRequired",
    "onStartRecording",
    "onStopRecording",
    "startNativeRecording",
    "stopNativeRecording",
    "hasNativeAudio",
    "ensureMinInputVolume",
  ];
  expect(Object.keys(desktop).sort()).toEqual([...members].sort());
  for (const member of members) expect(typeof desktop[member], member).toBe("function");
});

// method, call, what reaches the native side, whether the command's value comes back
const commandTable: [string, (b: DesktopBridge) => Promise<unknown>, { cmd: string; args: unknown }[], boolean][] = [
  ["typeText", (b) => b.typeText("héllo"), [{ cmd: "type_text", args: { text: "héllo" } }], true],
  ["showRecordingOverlay", (b) => b.showRecordingOverlay(), [{ cmd: "show_recording_overlay", args: {} }], false],
  ["hideRecordingOverlay", (b) => b.hideRecordingOverlay(), [{ cmd: "hide_recording_overlay", args: {} }], false],
  ["testHotkey", (b) => b.testHotkey(hotkey), [{ cmd: "test_hotkey", args: { config: hotkey } }], true],
  ["setHotkey", (b) => b.setHotkey(hotkey), [{ cmd: "set_hotkey", args: { config: hotkey } }], false],
  ["getHotkey", (b) => b.getHotkey(), [{ cmd: "get_hotkey", args: {} }], true],
  ["resetRecordingState", (b) => b.resetRecordingState(), [{ cmd: "reset_recording_state", args: {} }], false],
  ["pipelineSetAuth", (b) => b.pipelineSetAuth("tok"), [{ cmd: "pipeline_set_auth", args: { token: "tok" } }], false],
  ["pipelineClearAuth", (b) => b.pipelineClearAuth(), [{ cmd: "pipeline_clear_auth", args: {} }], false],
  ["pipelineSetConfig", (b) => b.pipelineSetConfig(config), [{ cmd: "pipeline_set_config", args: { config } }], false],
  ["pipelineGetConfig", (b) => b.pipelineGetConfig(), [{ cmd: "pipeline_get_config", args: {} }], true],
  ["pipelineStart", (b) => b.pipelineStart(), [{ cmd: "pipeline_start", args: {} }], true],
  ["pipelineStop", (b) => b.pipelineStop(), [{ cmd: "pipeline_stop", args: {} }], true],
  ["pipelineToggle", (b) => b.pipelineToggle(), [{ cmd: "pipeline_toggle", args: {} }], true],
  ["pipelineGetSnapshot", (b) => b.pipelineGetSnapshot(), [{ cmd: "pipeline_get_snapshot", args: {} }], true],
  ["startNativeRecording", (b) => b.startNativeRecording(), [{ cmd: "start_native_recording", args: {} }], true],
  ["stopNativeRecording", (b) => b.stopNativeRecording(), [{ cmd: "stop_native_recording", args: {} }], true],
  ["hasNativeAudio", (b) => b.hasNativeAudio(), [{ cmd: "has_native_audio", args: {} }], true],
  [
    "ensureMinInputVolume",
    (b) => b.ensureMinInputVolume(50),
    [{ cmd: "ensure_min_input_volume", args: { minPercent: 50 } }],
    true,
  ],
  [
    "copyToClipboard",
    (b) => b.copyToClipboard("copied"),
    [{ cmd: "plugin:clipboard|write_text", args: { text: "copied" } }],
    false,
  ],
  [
    "showWindow",
    (b) => b.showWindow(),
    [
      { cmd: "plugin:window|show", args: { label: "main" } },
      { cmd: "plugin:window|set_focus", args: { label: "main" } },
    ],
    false,
  ],
  ["hideWindow", (b) => b.hideWindow(), [{ cmd: "plugin:window|hide", args: { label: "main" } }], false],
];

describe("methods", () => {
  test.each(commandTable)(
    "%s sends its command and passes the result through or drops it",
    async (_name, call, expected, returns) => {
      const answer = { answered: "value" };
      bridge.respond = () => ok(answer);
      const result = await call(desktop);
      expect(sent()).toEqual(expected);
      expect(result).toEqual(returns ? answer : undefined);
    },
  );

  test.each(commandTable)("%s rejects with the native side's exact text", async (_name, call) => {
    bridge.respond = () => refuse("No input device available");
    expect(await rejectionOf(call(desktop))).toBe("No input device available");
  });

  test("getSetting and setSetting open settings.json with automatic saving and no defaults", async () => {
    bridge.respond = (message) => (message.cmd === "plugin:store|get" ? ok({ exists: true, value: { ctrl: true } }) : ok(null));
    await expect(desktop.getSetting("hotkey")).resolves.toEqual({ ctrl: true });
    await expect(desktop.setSetting("hotkey", { alt: true })).resolves.toBeUndefined();
    expect(sent()).toEqual([
      { cmd: "plugin:store|load", args: { path: "settings.json", options: { autoSave: true, defaults: {} } } },
      { cmd: "plugin:store|get", args: { path: "settings.json", key: "hotkey" } },
      { cmd: "plugin:store|load", args: { path: "settings.json", options: { autoSave: true, defaults: {} } } },
      { cmd: "plugin:store|set", args: { path: "settings.json", key: "hotkey", value: { alt: true } } },
    ]);
    bridge.respond = (message) => (message.cmd === "plugin:store|get" ? ok({ exists: false }) : ok(null));
    await expect(desktop.getSetting("missing")).resolves.toBeUndefined();
  });
});

describe("ordering of the token and configuration pushes", () => {
  // The native side answers in any order; the bridge sends the next call only after the previous settled.
  function holdEach(): { answers: Deferred<unknown>[]; respond: Responder } {
    const answers: Deferred<unknown>[] = [];
    return {
      answers,
      respond: (message) => {
        if (message.cmd.startsWith("plugin:")) return ok(null);
        const answer = deferred<unknown>();
        answers.push(answer);
        return answer.promise;
      },
    };
  }

  test("pipelineSetAuth waits for an earlier pipelineClearAuth, also a failed one", async () => {
    const held = holdEach();
    bridge.respond = held.respond;
    const clear = desktop.pipelineClearAuth();
    const setFirst = desktop.pipelineSetAuth("first");
    const setLatest = desktop.pipelineSetAuth("latest");
    await settle();
    expect(sent().map((m) => m.cmd)).toEqual(["pipeline_clear_auth"]);
    held.answers[0].resolve(JSON.stringify({ ok: false, error: "busy" }));
    expect(await rejectionOf(clear)).toBe("busy");
    await settle();
    expect(sent()).toEqual([
      { cmd: "pipeline_clear_auth", args: {} },
      { cmd: "pipeline_set_auth", args: { token: "first" } },
    ]);
    held.answers[1].resolve(JSON.stringify({ ok: true, value: null }));
    await setFirst;
    await settle();
    expect(sent().at(-1)).toEqual({ cmd: "pipeline_set_auth", args: { token: "latest" } });
    held.answers[2].resolve(JSON.stringify({ ok: true, value: null }));
    await expect(setLatest).resolves.toBeUndefined();
  });

  test("successive pipelineSetConfig calls go out one after the other", async () => {
    const held = holdEach();
    bridge.respond = held.respond;
    const first = desktop.pipelineSetConfig({ ...config, sourceLang: "de" });
    const second = desktop.pipelineSetConfig({ ...config, sourceLang: "es" });
    await settle();
    expect(sent()).toHaveLength(1);
    held.answers[0].resolve(JSON.stringify({ ok: true, value: null }));
    await first;
    await settle();
    expect(sent().map((m) => (m.args as { config: { sourceLang: string } }).config.sourceLang)).toEqual(["de", "es"]);
    held.answers[1].resolve(JSON.stringify({ ok: true, value: null }));
    await second;
  });
});

describe("subscriptions", () => {
  const deliver = (event: string, payload: unknown) => internalsOf(window).dispatchEvent({ event, payload, target: null });

  const subscriptionTable: [keyof DesktopBridge, string, boolean][] = [
    ["onPipelineState", "pipeline:state", true],
    ["onPipelineResult", "pipeline:result", true],
    ["onPipelineError", "pipeline:error", true],
    ["onPipelinePermissionRequired", "pipeline:permission-required", true],
    ["onStartRecording", "hotkey-start-recording", false],
    ["onStopRecording", "hotkey-stop-recording", false],
  ];

  test.each(subscriptionTable)("%s listens to %s and delivers until unsubscribed", async (member, event, withPayload) => {
    const callback = vi.fn();
    const unsubscribe = (desktop[member] as (cb: (p?: unknown) => void) => () => void)(callback);
    expect(typeof unsubscribe).toBe("function");
    await settle();
    const listen = bridge.sent.find((m) => m.cmd === "plugin:event|listen");
    expect(listen?.args).toMatchObject({ event });
    deliver(event, { state: "idle" });
    expect(callback.mock.calls).toEqual([withPayload ? [{ state: "idle" }] : []]);
    unsubscribe();
    unsubscribe();
    deliver(event, { state: "done" });
    expect(callback).toHaveBeenCalledTimes(1);
    await settle();
    const unlistens = bridge.sent.filter((m) => m.cmd === "plugin:event|unlisten");
    expect(unlistens.map((m) => m.args)).toEqual([listen?.args]);
  });

  test("unsubscribing before the listen is confirmed: no callback ever, listener removed on confirmation", async () => {
    const confirmation = deferred<unknown>();
    bridge.respond = (message) => (message.cmd === "plugin:event|listen" ? confirmation.promise : ok(null));
    const callback = vi.fn();
    const unsubscribe = desktop.onPipelineState(callback);
    await settle();
    unsubscribe();
    const listen = bridge.sent.find((m) => m.cmd === "plugin:event|listen")!;
    expect(bridge.sent.some((m) => m.cmd === "plugin:event|unlisten")).toBe(false);
    confirmation.resolve(JSON.stringify({ ok: true, value: (listen.args as { id: number }).id }));
    await settle();
    deliver("pipeline:state", { state: "recording" });
    expect(callback).not.toHaveBeenCalled();
    expect(bridge.sent.filter((m) => m.cmd === "plugin:event|unlisten").map((m) => m.args)).toEqual([listen.args]);
  });

  test("a refused listen leaves a harmless unsubscribe", async () => {
    bridge.respond = (message) => (message.cmd === "plugin:event|listen" ? refuse("not allowed") : ok(null));
    const callback = vi.fn();
    const unsubscribe = desktop.onStopRecording(callback);
    await settle();
    deliver("hotkey-stop-recording", null);
    expect(callback).not.toHaveBeenCalled();
    expect(() => unsubscribe()).not.toThrow();
  });
});
