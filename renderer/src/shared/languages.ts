// The content languages and the rules of the language pair (the recorder's controls, the Settings page): how
// a choice in a picker, the swap button or the mode switch turns into the next settings. Every result is a
// fresh copy.
import type { DictationMode, UserSettings } from "../preferences/settingsSync";

export const CONTENT_LANGUAGES = ["fr", "en", "es", "de", "it", "pt", "ja", "zh"] as const;

export type LanguageKey = "sourceLang" | "targetLang";

export function withMode(settings: UserSettings, mode: DictationMode): UserSettings {
  return { ...settings, mode };
}

/**
 * Sets one side of the pair. Choosing the other side's language does not make an equal pair: the two
 * languages trade places instead.
 */
export function withLanguage(settings: UserSettings, key: LanguageKey, code: string): UserSettings {
  const next = { ...settings, [key]: code };
  if (key === "sourceLang" && code === settings.targetLang) next.targetLang = settings.sourceLang;
  if (key === "targetLang" && code === settings.sourceLang) next.sourceLang = settings.targetLang;
  return next;
}

export function swapped(settings: UserSettings): UserSettings {
  return { ...settings, sourceLang: settings.targetLang, targetLang: settings.sourceLang };
}

/**
 * The language a picker cannot offer: in translation view mode each list disables the other side's
 * language; in transcription view mode nothing is disabled.
 */
export function disabledChoice(settings: UserSettings, viewMode: DictationMode, key: LanguageKey): string | null {
  if (viewMode !== "translation") return null;
  return key === "sourceLang" ? settings.targetLang : settings.sourceLang;
}

/** The header's summary of the stored settings (not of the view mode): "FR → EN" or "FR" with "(Transcription)". */
export function settingsSummary(settings: UserSettings): { source: string; target: string | null } {
  return {
    source: settings.sourceLang.toUpperCase(),
    target: settings.mode === "translation" ? settings.targetLang.toUpperCase() : null,
  };
}
