import { describe, expect, test } from "vitest";
import { interfaceLocale } from "./locale";
import { shortDateAndTime } from "./dateText";

describe("the locale of the interface language", () => {
  test.each([
    ["the environment's region for the same language", "en", ["en-GB", "fr-FR"], "en-GB"],
    ["another environment language does not win", "fr", ["en-US"], "fr"],
    ["a region written with an underscore", "es", ["es_MX"], "es-MX"],
    ["the first region of the language", "fr", ["de-DE", "fr-CA", "fr-FR"], "fr-CA"],
    ["no environment languages", "es", [], "es"],
    ["a stored code Intl does not take", "!!", [], "en"],
  ])("%s", (_name, lang, environment, expected) => {
    expect(interfaceLocale(lang, environment)).toBe(expected);
  });

  test("a French interface in an English environment writes French dates", () => {
    const date = new Date(Date.UTC(2026, 11, 16, 13, 59));
    expect(shortDateAndTime(date, interfaceLocale("fr", ["en-US"]))).toMatch(/^16 déc\.,? 1[0-9]:59$/);
  });
});
