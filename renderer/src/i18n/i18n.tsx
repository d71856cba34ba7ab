// Interface language of the main page: the selectable languages, the lookup with its fall-backs,
// placeholder filling, and the provider that holds the chosen language and keeps it in local storage.

import { createContext, type ReactNode, useContext, useEffect, useMemo, useState } from "react";
import { type Dictionary, type ListKey, TRANSLATIONS } from "./dictionary";

export type InterfaceLanguageCode = "en" | "fr" | "es";

export interface InterfaceLanguage {
  readonly value: InterfaceLanguageCode;
  readonly label: string;
  readonly flag: string;
}

/** In the order the settings page shows them. */
export const INTERFACE_LANGUAGES: readonly InterfaceLanguage[] = [
  { value: "en", label: "English", flag: "🇬🇧" },
  { value: "fr", label: "Français", flag: "🇫🇷" },
  { value: "es", label: "Español", flag: "🇪🇸" },
];

/** Shared with the floating panel's page, which reads the same key when it loads. */
export const UI_LANG_STORAGE_KEY = "tamberlo_ui_lang";

const FALLBACK_LANGUAGE = "en";

export type PlaceholderValues = Readonly<Record<string, string | number>>;

/** The lookup bound to one language; with values, the text's placeholders are filled from them. */
export interface Translate {
  (key: ListKey): readonly string[];
  (key: string, values?: PlaceholderValues): string;
}

export interface I18nContextValue {
  /** The interface language code; an unknown stored code is kept as it is (its texts are English). */
  readonly lang: string;
  readonly setLang: (code: string) => void;
  readonly t: Translate;
}

function isPresent(text: unknown): text is string | readonly string[] {
  return (typeof text === "string" || Array.isArray(text)) && text.length > 0;
}

/**
 * The entry's text in lang, else its English text, else the key itself. Only the dictionary's own
 * entries and languages count, so keys or codes such as "constructor" never reach Object.prototype.
 */
export function lookupIn(dictionary: Dictionary, key: string, lang: string): string | readonly string[] {
  if (!Object.hasOwn(dictionary, key)) return key;
  const entry: Readonly<Record<string, unknown>> = dictionary[key];
  if (Object.hasOwn(entry, lang) && isPresent(entry[lang])) return entry[lang];
  if (isPresent(entry[FALLBACK_LANGUAGE])) return entry[FALLBACK_LANGUAGE];
  return key;
}

export function lookupText(key: ListKey, lang: string): readonly string[];
export function lookupText(key: string, lang: string): string;
export function lookupText(key: string, lang: string): string | readonly string[] {
  return lookupIn(TRANSLATIONS, key, lang);
}

/**
 * Replaces the first occurrence of each "{name}" whose name is in values, in one pass over the text:
 * values go in literally ("$&" stays "$&"), and braces inside an inserted value are never filled in turn.
 * Placeholders without a value stay as they are.
 */
export function fillPlaceholders(text: string, values: PlaceholderValues): string {
  const filled = new Set<string>();
  let result = "";
  let copiedUpTo = 0;
  for (const match of text.matchAll(/\{([^{}]+)\}/g)) {
    const name = match[1];
    if (!Object.hasOwn(values, name) || filled.has(name)) continue;
    filled.add(name);
    result += text.slice(copiedUpTo, match.index) + String(values[name]);
    copiedUpTo = match.index + match[0].length;
  }
  return result + text.slice(copiedUpTo);
}

/** The lookup of one language, for code outside the components (and tests). */
export function bindLookup(lang: string): Translate {
  function translate(key: string, values?: PlaceholderValues): string | readonly string[] {
    const text = lookupIn(TRANSLATIONS, key, lang);
    return values !== undefined && typeof text === "string" ? fillPlaceholders(text, values) : text;
  }
  return translate as Translate;
}

// Outside a provider every text reads as its key; the list entry as a one-item list, so a caller that
// maps over it shows the key too instead of failing.
function keyAsText(key: string): string | readonly string[] {
  return key === ("settings.guide_steps" satisfies ListKey) ? [key] : key;
}

export const I18nContext = createContext<I18nContextValue>({
  lang: FALLBACK_LANGUAGE,
  setLang: () => {},
  t: keyAsText as Translate,
});

function readStoredLanguage(): string {
  try {
    return localStorage.getItem(UI_LANG_STORAGE_KEY) || FALLBACK_LANGUAGE;
  } catch {
    return FALLBACK_LANGUAGE;
  }
}

function storeLanguage(lang: string): void {
  try {
    localStorage.setItem(UI_LANG_STORAGE_KEY, lang);
  } catch {
    // Storage refused (quota, privacy mode): the language still holds for this page's life.
  }
}

export function I18nProvider({ children }: { children: ReactNode }) {
  const [lang, setLang] = useState(readStoredLanguage);

  // Also on the first render, so the key exists after every start.
  useEffect(() => {
    storeLanguage(lang);
  }, [lang]);

  // t changes with the language and only then: effects that depend on it must not rerun on every render.
  const value = useMemo<I18nContextValue>(() => ({ lang, setLang, t: bindLookup(lang) }), [lang]);

  return <I18nContext value={value}>{children}</I18nContext>;
}

export function useI18n(): I18nContextValue {
  return useContext(I18nContext);
}
