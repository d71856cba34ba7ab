// The user's preferences as state of the App: restored once from local storage, written back at every change.
import { useCallback, useEffect, useState } from "react";
import { restorePreferences, STORAGE_KEYS, themeClass, toggledTheme } from "../preferences/preferences";
import { fixSameLanguagePair, type UserSettings } from "../preferences/settingsSync";

export function usePreferenceState() {
  const [stored] = useState(() => restorePreferences(localStorage));
  const [settings, setSettings] = useState<UserSettings>(stored.settings);
  const [theme, setTheme] = useState(stored.theme);
  const [autoReformulate, setAutoReformulate] = useState(stored.autoReformulate);
  const [writingTone, setWritingTone] = useState(stored.writingTone);
  const [writingFormat, setWritingFormat] = useState(stored.writingFormat);
  const [dictationMode, setDictationMode] = useState(stored.dictationMode);

  useEffect(() => {
    const root = document.documentElement;
    root.classList.remove("light", "dark");
    root.classList.add(themeClass(theme));
    localStorage.setItem(STORAGE_KEYS.theme, theme);
  }, [theme]);

  useEffect(() => localStorage.setItem(STORAGE_KEYS.autoReformulate, String(autoReformulate)), [autoReformulate]);
  useEffect(() => localStorage.setItem(STORAGE_KEYS.writingTone, writingTone), [writingTone]);
  useEffect(() => localStorage.setItem(STORAGE_KEYS.writingFormat, writingFormat), [writingFormat]);
  useEffect(() => localStorage.setItem(STORAGE_KEYS.dictationMode, String(dictationMode)), [dictationMode]);
  useEffect(() => localStorage.setItem(STORAGE_KEYS.settings, JSON.stringify(settings)), [settings]);

  const onSettingsChange = useCallback((next: UserSettings) => {
    const fixed = fixSameLanguagePair(next);
    if (fixed !== next) console.warn("[App] Blocked same source/target:", next.sourceLang, "— auto-fixing");
    setSettings(fixed);
  }, []);

  const onThemeToggle = useCallback(() => setTheme(toggledTheme), []);

  return {
    settings,
    onSettingsChange,
    theme,
    onThemeToggle,
    autoReformulate,
    setAutoReformulate,
    writingTone,
    setWritingTone,
    writingFormat,
    setWritingFormat,
    dictationMode,
    setDictationMode,
  };
}

export type PreferenceState = ReturnType<typeof usePreferenceState>;
