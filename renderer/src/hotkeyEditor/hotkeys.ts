// The hotkey editor's rules: which platform branch applies, the presets, the labels, and how key events
// turn into the combination being recorded. Pure functions, so every rule is checked in a table.

import type { HotkeyConfig } from "../desktop/bridgeTypes";

/**
 * "apple": the command key is "meta". "linux": the Super key is "meta" too, because the native side grabs
 * "meta" as Mod4, which is where Super sits on X11; it is labelled "Super". "windows": the system key is
 * taken as "ctrl".
 */
export type HotkeyPlatform = "apple" | "linux" | "windows";

export function detectPlatform(navigatorPlatform: string): HotkeyPlatform {
  if (/Mac|iPod|iPhone|iPad/.test(navigatorPlatform)) return "apple";
  if (/Linux/.test(navigatorPlatform)) return "linux";
  return "windows";
}

export interface HotkeyPreset {
  label: string;
  config: HotkeyConfig;
}

/** The four presets in order, with the labels and modifiers of both platform branches. */
export const HOTKEY_PRESETS: readonly {
  readonly label: string;
  readonly appleLabel: string;
  readonly modifiers: readonly string[];
  readonly appleModifiers: readonly string[];
  readonly key: string;
}[] = [
  {
    label: "Ctrl+Shift+Space",
    appleLabel: "⌘+⇧+Space",
    modifiers: ["ctrl", "shift"],
    appleModifiers: ["meta", "shift"],
    key: "Space",
  },
  { label: "Ctrl+Alt+V", appleLabel: "⌘+⌥+V", modifiers: ["ctrl", "alt"], appleModifiers: ["meta", "alt"], key: "V" },
  { label: "Ctrl+Shift+R", appleLabel: "⌘+⇧+R", modifiers: ["ctrl", "shift"], appleModifiers: ["meta", "shift"], key: "R" },
  {
    label: "Ctrl+Alt+Shift+M",
    appleLabel: "⌘+⌥+⇧+M",
    modifiers: ["ctrl", "alt", "shift"],
    appleModifiers: ["meta", "alt", "shift"],
    key: "M",
  },
];

/** The presets as the platform shows and sends them. */
export function presetsFor(platform: HotkeyPlatform): HotkeyPreset[] {
  return HOTKEY_PRESETS.map((row) =>
    platform === "apple"
      ? { label: row.appleLabel, config: { modifiers: [...row.appleModifiers], key: row.key } }
      : { label: row.label, config: { modifiers: [...row.modifiers], key: row.key } },
  );
}

/** What the editor shows before the native side has told it the hotkey. */
export const DEFAULT_HOTKEY_DISPLAY: Readonly<Record<HotkeyPlatform, HotkeyConfig>> = {
  windows: { modifiers: ["ctrl", "shift"], key: "Space" },
  linux: { modifiers: ["ctrl", "shift"], key: "Space" },
  apple: { modifiers: ["meta", "shift"], key: "Space" },
};

const CAPTURE_LABELS: Record<HotkeyPlatform, Record<string, string>> = {
  windows: { meta: "Win", ctrl: "Ctrl", shift: "Shift", alt: "Alt" },
  linux: { meta: "Super", ctrl: "Ctrl", shift: "Shift", alt: "Alt" },
  apple: { meta: "⌘", ctrl: "⌃", shift: "⇧", alt: "⌥" },
};

/** A modifier's label while a combination is being recorded; an unknown name is shown as it is. */
export function modifierLabel(name: string, platform: HotkeyPlatform): string {
  return Object.hasOwn(CAPTURE_LABELS[platform], name) ? CAPTURE_LABELS[platform][name] : name;
}

const CAP_LABELS: Record<HotkeyPlatform, Record<string, string>> = {
  windows: { ctrl: "Ctrl", shift: "Shift", alt: "Alt" },
  linux: { ctrl: "Ctrl", shift: "Shift", alt: "Alt", meta: "Super" },
  apple: { ctrl: "⌘", shift: "Shift", alt: "⌥" },
};

/** A modifier's key cap in the display of the active hotkey. */
export function keyCapLabel(name: string, platform: HotkeyPlatform): string {
  return Object.hasOwn(CAP_LABELS[platform], name) ? CAP_LABELS[platform][name] : name;
}

/** A key as its cap shows it: the space bar as "Space" (the native side answers "space", a recording " "). */
export function keyLabel(key: string): string {
  return key === " " || /^space$/i.test(key) ? "Space" : key;
}

/** The recorded combination so far as the capture line shows it: "Ctrl + Shift + R", "Ctrl + ...". */
export function pendingText(pending: PendingCombination, platform: HotkeyPlatform): string {
  const key = pending.key === null ? "..." : keyLabel(pending.key);
  return [...pending.modifiers.map((name) => modifierLabel(name, platform)), key].join(" + ");
}

/** The key as the native side tells keys apart: letters in any case, and " " or "space" for the space bar. */
function keyIdentity(key: string): string {
  const upper = key.replace(/[a-z]/g, (c) => c.toUpperCase());
  return upper === " " ? "SPACE" : upper;
}

/**
 * Presets light up only for the same names in the same order and the same key. The key's spelling does not
 * count: the native side answers the default as "space", the preset says "Space", and both are one hotkey.
 */
export function sameHotkey(a: HotkeyConfig, b: HotkeyConfig): boolean {
  return a.modifiers.join(",") === b.modifiers.join(",") && keyIdentity(a.key) === keyIdentity(b.key);
}

/** A usable answer of get_hotkey: a modifier list of texts and a non-empty key. */
export function asHotkeyConfig(value: unknown): HotkeyConfig | null {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const { modifiers, key } = value as Record<string, unknown>;
  if (!Array.isArray(modifiers) || !modifiers.every((m) => typeof m === "string")) return null;
  if (typeof key !== "string" || key === "") return null;
  return { modifiers: [...modifiers], key };
}

export interface PendingCombination {
  modifiers: string[];
  key: string | null;
}

export const EMPTY_PENDING: PendingCombination = { modifiers: [], key: null };

/** What the editor reads of a key event. */
export interface KeyReading {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

// WebKitGTK names the Super key "Super" (metaKey stays false); other engines say "Meta" or "OS"; Hyper
// sits on the same X modifier as Super in the usual keymaps.
const SYSTEM_KEYS = new Set(["Meta", "Super", "Hyper", "OS"]);
const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", ...SYSTEM_KEYS]);

export function isModifierKey(key: string): boolean {
  return MODIFIER_KEYS.has(key);
}

export function isSystemKey(key: string): boolean {
  return SYSTEM_KEYS.has(key);
}

/**
 * The modifier names held during a key event. systemHeld: the system key (Windows, Command, Super) is
 * down, as the event's flags or the editor's own tracking of its presses say.
 */
export function heldModifiers(event: KeyReading, systemHeld: boolean, platform: HotkeyPlatform): string[] {
  const names: string[] = [];
  const system = systemHeld || event.metaKey;
  if (platform === "apple") {
    if (system) names.push("meta");
    if (event.ctrlKey) names.push("ctrl");
  } else if (platform === "windows") {
    if (event.ctrlKey || system) names.push("ctrl");
  } else if (event.ctrlKey) names.push("ctrl");
  if (event.shiftKey) names.push("shift");
  if (event.altKey) names.push("alt");
  if (platform === "linux" && system) names.push("meta");
  return names;
}

/** The key as the native side takes it: one character upper-cased, any other key by its name. */
export function keyName(key: string): string {
  return [...key].length === 1 ? key.toUpperCase() : key;
}

/** The recorded combination after a key press. */
export function afterPress(
  pending: PendingCombination,
  event: KeyReading,
  systemHeld: boolean,
  platform: HotkeyPlatform,
): PendingCombination {
  const modifiers = heldModifiers(event, systemHeld, platform);
  if (isModifierKey(event.key)) return { modifiers, key: pending.key };
  return { modifiers, key: keyName(event.key) };
}

/**
 * What a key does while a combination is recorded: Escape ends the recording, Tab leaves it with the focus
 * (so that the keyboard alone can get out of the editor), every other key is recorded.
 */
export function captureRole(key: string): "end" | "leave" | "record" {
  if (key === "Escape") return "end";
  if (key === "Tab") return "leave";
  return "record";
}

/** The key named by the native side's refusal of a key it cannot take ("Unsupported key: 1"), else null. */
export function refusedKey(error: string): string | null {
  const match = /^Unsupported key: (.*)$/s.exec(error);
  return match ? match[1] : null;
}

/** The combination to try after a key release, or null when the release finishes nothing. */
export function combinationOnRelease(pending: PendingCombination, releasedKey: string): HotkeyConfig | null {
  if (isModifierKey(releasedKey)) return null;
  if (pending.key === null || pending.modifiers.length === 0) return null;
  return { modifiers: [...pending.modifiers], key: pending.key };
}
