// @vitest-environment node
import { describe, expect, test } from "vitest";
import type { UserSettings } from "../preferences/settingsSync";
import { CONTENT_LANGUAGES, disabledChoice, settingsSummary, swapped, withLanguage, withMode } from "./languages";

const frEn: UserSettings = { sourceLang: "fr", targetLang: "en", mode: "translation" };

describe("language pickers", () => {
  test("the eight content languages in their order", () => {
    expect(CONTENT_LANGUAGES).toEqual(["fr", "en", "es", "de", "it", "pt", "ja", "zh"]);
  });

  test.each([
    ["a new source", "sourceLang", "de", { sourceLang: "de", targetLang: "en" }],
    ["a new target", "targetLang", "ja", { sourceLang: "fr", targetLang: "ja" }],
    ["the target's language as source: the two trade places", "sourceLang", "en", { sourceLang: "en", targetLang: "fr" }],
    ["the source's language as target: the two trade places", "targetLang", "fr", { sourceLang: "en", targetLang: "fr" }],
    ["the same source again", "sourceLang", "fr", { sourceLang: "fr", targetLang: "en" }],
  ] as const)("%s", (_case, key, code, expected) => {
    const next = withLanguage(frEn, key, code);
    expect(next).toEqual({ ...frEn, ...expected });
    expect(next).not.toBe(frEn);
  });

  test("other keys of the settings travel along, and the input is not changed", () => {
    const settings = { ...frEn, pinned: true } as UserSettings;
    expect(withLanguage(settings, "sourceLang", "en")).toEqual({
      sourceLang: "en",
      targetLang: "fr",
      mode: "translation",
      pinned: true,
    });
    expect(settings).toEqual({ ...frEn, pinned: true });
  });

  test.each([
    ["transcription", "sourceLang", null],
    ["transcription", "targetLang", null],
    ["translation", "sourceLang", "en"],
    ["translation", "targetLang", "fr"],
  ] as const)("in %s view mode the %s list disables %s", (viewMode, key, expected) => {
    expect(disabledChoice(frEn, viewMode, key)).toBe(expected);
  });

  test("swap exchanges the pair; mode switch keeps the pair", () => {
    expect(swapped(frEn)).toEqual({ sourceLang: "en", targetLang: "fr", mode: "translation" });
    expect(withMode(frEn, "transcription")).toEqual({ sourceLang: "fr", targetLang: "en", mode: "transcription" });
  });

  test.each([
    [
      { sourceLang: "fr", targetLang: "en", mode: "translation" },
      { source: "FR", target: "EN" },
    ],
    [
      { sourceLang: "de", targetLang: "en", mode: "transcription" },
      { source: "DE", target: null },
    ],
  ] as const)("header summary of %o", (settings, expected) => {
    expect(settingsSummary(settings)).toEqual(expected);
  });
});
