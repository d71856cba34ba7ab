// The user's preferences as the main page keeps them in local storage.
import { fixSameLanguagePair, type PipelineMeta, type UserSettings } from "./settingsSync";

export const STORAGE_KEYS = {
  settings: "tamberlo_settings",
  theme: "tamberlo_theme",
  autoReformulate: "tamberlo_auto_reformulate",
  writingTone: "tamberlo_writing_tone",
  writingFormat: "tamberlo_writing_format",
  dictationMode: "tamberlo_dictation_mode",
} as const;

export const DEFAULT_SETTINGS: UserSettings = { sourceLang: "fr", targetLang: "en", mode: "transcription" };
export const DEFAULT_PIPELINE_META: PipelineMeta = { engine: "legacy", fallbackToLegacy: true, transcribeTimeoutMs: 45000 };

export interface Preferences {
  settings: UserSettings;
  theme: string;
  autoReformulate: boolean;
  writingTone: string;
  writingFormat: string;
  dictationMode: boolean;
}

type Storage = Pick<globalThis.Storage, "getItem">;

/** The defaults overlaid key by key with the stored object; keys of our own are carried along. */
export function restoreSettings(stored: string | null): UserSettings {
  let parsed: unknown = null;
  if (stored) {
    try {
      parsed = JSON.parse(stored);
    } catch {
      parsed = null;
    }
  }
  const overlay = parsed !== null && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : {};
  return fixSameLanguagePair({ ...DEFAULT_SETTINGS, ...overlay } as UserSettings);
}

export function restorePreferences(storage: Storage): Preferences {
  const text = (key: string, fallback: string) => storage.getItem(key) || fallback;
  return {
    settings: restoreSettings(storage.getItem(STORAGE_KEYS.settings)),
    theme: text(STORAGE_KEYS.theme, "light"),
    autoReformulate: storage.getItem(STORAGE_KEYS.autoReformulate) === "true",
    writingTone: text(STORAGE_KEYS.writingTone, "standard"),
    writingFormat: text(STORAGE_KEYS.writingFormat, "paragraph"),
    dictationMode: storage.getItem(STORAGE_KEYS.dictationMode) === "true",
  };
}

/**
 * The class put on the root element. Only the two known names: a stored text with spaces in it would make
 * classList throw and blank the window, and anything unknown reads as light anyway.
 */
export function themeClass(theme: string): "light" | "dark" {
  return theme === "dark" ? "dark" : "light";
}

export function toggledTheme(theme: string): string {
  return theme === "light" ? "dark" : "light";
}
