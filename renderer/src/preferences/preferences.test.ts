import { describe, expect, test } from "vitest";
import { restorePreferences, restoreSettings, themeClass, toggledTheme } from "./preferences";
import { buildPipelineConfig, fixSameLanguagePair } from "./settingsSync";

describe("stored settings", () => {
  test.each([
    ["absent", null, { sourceLang: "fr", targetLang: "en", mode: "transcription" }],
    ["garbage JSON", "{sourceLang:", { sourceLang: "fr", targetLang: "en", mode: "transcription" }],
    ["a JSON array", '["de"]', { sourceLang: "fr", targetLang: "en", mode: "transcription" }],
    ["a JSON number", "7", { sourceLang: "fr", targetLang: "en", mode: "transcription" }],
    ["both en, no mode", '{"sourceLang":"en","targetLang":"en"}', { sourceLang: "en", targetLang: "fr", mode: "transcription" }],
    [
      "both de",
      '{"sourceLang":"de","targetLang":"de","mode":"translation"}',
      { sourceLang: "de", targetLang: "en", mode: "translation" },
    ],
    [
      "only the target, equal to the default source",
      '{"targetLang":"fr"}',
      { sourceLang: "fr", targetLang: "en", mode: "transcription" },
    ],
    [
      "extra keys kept",
      '{"sourceLang":"es","favourite":"x","nested":{"a":1}}',
      { sourceLang: "es", targetLang: "en", mode: "transcription", favourite: "x", nested: { a: 1 } },
    ],
  ])("%s", (_case, stored, expected) => {
    expect(restoreSettings(stored)).toEqual(expected);
  });

  test('the other preferences: present and not empty, else the default; flags only for exactly "true"', () => {
    const storage = (values: Record<string, string>) => ({ getItem: (key: string) => values[key] ?? null });
    expect(restorePreferences(storage({}))).toEqual({
      settings: { sourceLang: "fr", targetLang: "en", mode: "transcription" },
      theme: "light",
      autoReformulate: false,
      writingTone: "standard",
      writingFormat: "paragraph",
      dictationMode: false,
    });
    expect(
      restorePreferences(
        storage({
          tamberlo_theme: "dark",
          tamberlo_auto_reformulate: "true",
          tamberlo_writing_tone: "",
          tamberlo_writing_format: "bullets",
          tamberlo_dictation_mode: "TRUE",
        }),
      ),
    ).toMatchObject({
      theme: "dark",
      autoReformulate: true,
      writingTone: "standard",
      writingFormat: "bullets",
      dictationMode: false,
    });
  });
});

describe("theme", () => {
  test.each([
    ["light", "light", "dark"],
    ["dark", "dark", "light"],
    ["solarized", "light", "light"],
    ["dark mode", "light", "light"],
    ["", "light", "light"],
  ])("%j is shown as %s and toggles to %s", (theme, shown, toggled) => {
    expect(themeClass(theme)).toBe(shown);
    expect(toggledTheme(theme)).toBe(toggled);
  });
});

describe("settings helpers", () => {
  test.each([
    [{ sourceLang: "en", targetLang: "en", mode: "transcription" as const }, "fr"],
    [{ sourceLang: "de", targetLang: "de", mode: "transcription" as const }, "en"],
    [{ sourceLang: "fr", targetLang: "fr", mode: "translation" as const }, "en"],
  ])("fixSameLanguagePair(%j) sets the target to %s on a copy", (settings, target) => {
    const fixed = fixSameLanguagePair(settings);
    expect(fixed).toEqual({ ...settings, targetLang: target });
    expect(settings.targetLang).toBe(settings.sourceLang);
  });

  test("fixSameLanguagePair keeps the very same object when the languages differ", () => {
    const settings = { sourceLang: "fr", targetLang: "en", mode: "transcription" as const };
    expect(fixSameLanguagePair(settings)).toBe(settings);
  });

  test("buildPipelineConfig: the eleven keys in order, nothing else", () => {
    const config = buildPipelineConfig(
      "http://localhost:1",
      { sourceLang: "es", targetLang: "de", mode: "translation", extra: "not sent" },
      { dictationMode: true, autoReformulate: false, writingTone: "casual", writingFormat: "bullets" },
      { engine: "native", fallbackToLegacy: false, transcribeTimeoutMs: 30000 },
    );
    expect(JSON.stringify(config)).toBe(
      '{"backendUrl":"http://localhost:1","sourceLang":"es","targetLang":"de","mode":"translation","dictationMode":true,' +
        '"autoReformulate":false,"writingTone":"casual","writingFormat":"bullets","engine":"native","fallbackToLegacy":false,' +
        '"transcribeTimeoutMs":30000}',
    );
  });
});
