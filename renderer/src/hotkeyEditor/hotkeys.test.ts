import { describe, expect, test } from "vitest";
import {
  afterPress,
  asHotkeyConfig,
  captureRole,
  combinationOnRelease,
  detectPlatform,
  EMPTY_PENDING,
  type HotkeyPlatform,
  keyCapLabel,
  keyLabel,
  type KeyReading,
  modifierLabel,
  type PendingCombination,
  pendingText,
  presetsFor,
  refusedKey,
  sameHotkey,
} from "./hotkeys";

const key = (name: string, held: Partial<KeyReading> = {}): KeyReading => ({
  key: name,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  ...held,
});

/** Plays presses and releases in order; returns what would be applied, and the pending state at the end. */
function play(platform: HotkeyPlatform, steps: ({ down: KeyReading; system?: boolean } | { up: string })[]) {
  let pending: PendingCombination = EMPTY_PENDING;
  const applied = [];
  for (const step of steps) {
    if ("down" in step) pending = afterPress(pending, step.down, step.system ?? false, platform);
    else {
      const config = combinationOnRelease(pending, step.up);
      if (config) applied.push(config);
    }
  }
  return { applied, pending };
}

describe("platform", () => {
  test.each([
    ["MacIntel", "apple"],
    ["iPhone", "apple"],
    ["Linux x86_64", "linux"],
    ["Win32", "windows"],
    ["", "windows"],
  ])("%s is %s", (text, platform) => expect(detectPlatform(text)).toBe(platform));
});

describe("capture", () => {
  const ctrl = { ctrlKey: true };
  const ctrlShift = { ctrlKey: true, shiftKey: true };
  test.each<[string, HotkeyPlatform, Parameters<typeof play>[1], { modifiers: string[]; key: string }[]]>([
    [
      "Ctrl+Shift+Space gives a one-space key",
      "linux",
      [{ down: key("Control", ctrl) }, { down: key("Shift", ctrlShift) }, { down: key(" ", ctrlShift) }, { up: " " }],
      [{ modifiers: ["ctrl", "shift"], key: " " }],
    ],
    ["A alone tests nothing", "linux", [{ down: key("a") }, { up: "a" }], []],
    [
      "Ctrl+F1 is sent as F1",
      "linux",
      [{ down: key("Control", ctrl) }, { down: key("F1", ctrl) }, { up: "F1" }],
      [{ modifiers: ["ctrl"], key: "F1" }],
    ],
    [
      "Ctrl+Alt+Shift+M in the order ctrl, shift, alt",
      "linux",
      [{ down: key("m", { ctrlKey: true, altKey: true, shiftKey: true }) }, { up: "m" }],
      [{ modifiers: ["ctrl", "shift", "alt"], key: "M" }],
    ],
    [
      "Ctrl released before A still tests with ctrl",
      "linux",
      [{ down: key("Control", ctrl) }, { down: key("a", ctrl) }, { up: "Control" }, { up: "a" }],
      [{ modifiers: ["ctrl"], key: "A" }],
    ],
    [
      "a repeat of A after Ctrl went up records A alone, and its release tests nothing",
      "linux",
      [{ down: key("Control", ctrl) }, { down: key("a", ctrl) }, { up: "Control" }, { down: key("a") }, { up: "a" }],
      [],
    ],
    [
      "releasing a modifier finishes nothing",
      "linux",
      [{ down: key("Control", ctrl) }, { down: key("k", ctrl) }, { up: "Shift" }],
      [],
    ],
    // WebKitGTK: the Super key is "Super" and metaKey stays false; the editor tracks its press itself.
    [
      "Linux: Super+A records meta+A",
      "linux",
      [{ down: key("Super"), system: true }, { down: key("a"), system: true }, { up: "a" }],
      [{ modifiers: ["meta"], key: "A" }],
    ],
    [
      "Linux: Ctrl+Super+K keeps ctrl first",
      "linux",
      [{ down: key("k", { ctrlKey: true, metaKey: true }) }, { up: "k" }],
      [{ modifiers: ["ctrl", "meta"], key: "K" }],
    ],
    [
      "Linux: Hyper and OS are modifiers, never the key",
      "linux",
      [
        { down: key("Control", ctrl) },
        { down: key("Hyper", ctrl), system: true },
        { down: key("OS", ctrl), system: true },
        { up: "OS" },
      ],
      [],
    ],
    [
      "Windows: the system key is taken as ctrl",
      "windows",
      [{ down: key("Meta", { metaKey: true }) }, { down: key("a", { metaKey: true }) }, { up: "a" }],
      [{ modifiers: ["ctrl"], key: "A" }],
    ],
    [
      "Apple: command is meta, Control is ctrl",
      "apple",
      [{ down: key("k", { metaKey: true, ctrlKey: true, shiftKey: true }) }, { up: "k" }],
      [{ modifiers: ["meta", "ctrl", "shift"], key: "K" }],
    ],
  ])("%s", (_name, platform, steps, applied) => {
    expect(play(platform, steps).applied).toEqual(applied);
  });

  test("a modifier press keeps the key recorded so far", () => {
    const { pending } = play("linux", [
      { down: key("r", { ctrlKey: true }) },
      { down: key("Shift", { ctrlKey: true, shiftKey: true }) },
    ]);
    expect(pending).toEqual({ modifiers: ["ctrl", "shift"], key: "R" });
  });
});

describe("labels", () => {
  test.each<[HotkeyPlatform, string, string, string]>([
    ["windows", "meta", "Win", "meta"],
    ["windows", "ctrl", "Ctrl", "Ctrl"],
    ["linux", "meta", "Super", "Super"],
    ["linux", "alt", "Alt", "Alt"],
    ["apple", "meta", "⌘", "meta"],
    ["apple", "ctrl", "⌃", "⌘"],
    ["apple", "shift", "⇧", "Shift"],
    ["apple", "alt", "⌥", "⌥"],
    ["linux", "hyper", "hyper", "hyper"],
    ["linux", "constructor", "constructor", "constructor"],
  ])("%s %s: capture %s, key cap %s", (platform, name, capture, cap) => {
    expect(modifierLabel(name, platform)).toBe(capture);
    expect(keyCapLabel(name, platform)).toBe(cap);
  });

  test.each([
    [{ modifiers: [], key: null }, "..."],
    [{ modifiers: ["ctrl"], key: null }, "Ctrl + ..."],
    [{ modifiers: ["ctrl", "meta"], key: "R" }, "Ctrl + Super + R"],
    [{ modifiers: [], key: "A" }, "A"],
    [{ modifiers: ["ctrl", "shift"], key: " " }, "Ctrl + Shift + Space"],
  ])("pending %j reads %s", (pending, text) => expect(pendingText(pending, "linux")).toBe(text));

  test.each([
    [" ", "Space"],
    ["space", "Space"],
    ["SPACE", "Space"],
    ["Space", "Space"],
    ["spacebar", "spacebar"],
    ["K", "K"],
    ["f13", "f13"],
  ])("the key %j has the cap %s", (key, cap) => expect(keyLabel(key)).toBe(cap));
});

describe("presets", () => {
  test("Linux uses the Windows labels and modifiers; Apple its own", () => {
    expect(presetsFor("linux").map((p) => p.label)).toEqual([
      "Ctrl+Shift+Space",
      "Ctrl+Alt+V",
      "Ctrl+Shift+R",
      "Ctrl+Alt+Shift+M",
    ]);
    expect(presetsFor("apple").map((p) => [p.label, p.config.modifiers.join(",")])).toEqual([
      ["⌘+⇧+Space", "meta,shift"],
      ["⌘+⌥+V", "meta,alt"],
      ["⌘+⇧+R", "meta,shift"],
      ["⌘+⌥+⇧+M", "meta,alt,shift"],
    ]);
  });

  test("a recorded Ctrl+Shift+Alt+M does not light up the Ctrl+Alt+Shift+M preset", () => {
    const last = presetsFor("linux")[3].config;
    expect(sameHotkey({ modifiers: ["ctrl", "shift", "alt"], key: "M" }, last)).toBe(false);
    expect(sameHotkey({ modifiers: ["ctrl", "alt", "shift"], key: "M" }, last)).toBe(true);
  });

  test.each([
    ["space", true],
    [" ", true],
    ["SPACE", true],
    ["Space", true],
    ["spaces", false],
    ["R", false],
  ])("the first preset lights up for a stored key %j: %s", (key, lit) => {
    expect(sameHotkey({ modifiers: ["ctrl", "shift"], key }, presetsFor("linux")[0].config)).toBe(lit);
  });
});

describe("get_hotkey answers", () => {
  test.each([
    [
      { modifiers: ["ctrl"], key: "k" },
      { modifiers: ["ctrl"], key: "k" },
    ],
    [null, null],
    [{ modifiers: "ctrl", key: "k" }, null],
    [{ modifiers: [1], key: "k" }, null],
    [{ modifiers: [], key: "" }, null],
    [[["ctrl"], "k"], null],
  ])("%j reads as %j", (answer, config) => expect(asHotkeyConfig(answer)).toEqual(config));
});

describe("keys that are not recorded", () => {
  test.each([
    ["Escape", "end"],
    ["Tab", "leave"],
    ["a", "record"],
    [" ", "record"],
    ["Enter", "record"],
    ["Control", "record"],
  ])("%j: %s", (key, role) => expect(captureRole(key)).toBe(role));
});

describe("native refusals", () => {
  test.each([
    ["Unsupported key: 1", "1"],
    ["Unsupported key: F1", "F1"],
    ["Unsupported key: ", ""],
    ["Unknown modifier: Ctrl", null],
    ["Failed to register hotkey: Unsupported key: 1", null],
  ])("%j names the key %j", (error, key) => expect(refusedKey(error)).toBe(key));
});
