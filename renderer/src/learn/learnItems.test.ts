// Pinned before any date is made: the short date of a week-old item depends on the zone's calendar day.
const zoneBefore = process.env.TZ;
process.env.TZ = "America/New_York";

import { afterAll, describe, expect, test } from "vitest";
import { fillPlaceholders, lookupText, type PlaceholderValues, type Translate } from "../i18n/i18n";
import { flagOf, levelBadgeClass, registerChipClass, relativeTime } from "./learnItems";

// A worker may run other files after this one: they get the zone they started with.
afterAll(() => {
  if (zoneBefore === undefined) delete process.env.TZ;
  else process.env.TZ = zoneBefore;
});

const translator = (lang: string): Translate =>
  ((key: string, values?: PlaceholderValues) => {
    const text = lookupText(key, lang);
    return values ? fillPlaceholders(text, values) : text;
  }) as Translate;

// 00:30 UTC is still the evening before in New York.
const NOW = Date.parse("2026-12-16T00:30:00Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

describe("relative time of a list entry", () => {
  test.each([
    ["30 minutes ago", ago(30 * MINUTE), "en", "en-GB", "Less than 1h ago"],
    ["90 minutes ago", ago(90 * MINUTE), "en", "en-GB", "1h ago"],
    ["23 h 59 min ago", ago(24 * HOUR - MINUTE), "fr", "fr-FR", "Il y a 23h"],
    ["30 hours ago", ago(30 * HOUR), "en", "en-GB", "1d ago"],
    ["6 days 23 h ago", ago(7 * 24 * HOUR - HOUR), "es", "es-ES", "Hace 6d"],
    ["exactly 7 days ago: the zone's calendar day", ago(7 * 24 * HOUR), "en", "en-GB", "8 Dec"],
    ["exactly 7 days ago in French", ago(7 * 24 * HOUR), "fr", "fr-FR", "8 déc."],
    ["in the future", ago(-5 * HOUR), "en", "en-GB", "Less than 1h ago"],
    ["an invalid date", "not a date", "en", "en-GB", "Invalid Date"],
    ["no date at all", undefined, "en", "en-GB", "Invalid Date"],
  ])("%s", (_name, createdAt, lang, locale, expected) => {
    expect(relativeTime(createdAt, NOW, translator(lang), locale)).toBe(expected);
  });
});

describe("list decorations", () => {
  test.each([
    ["fr", "🇫🇷"],
    ["en", "🇬🇧"],
    ["zh", "🇨🇳"],
    ["sv", null],
    ["constructor", null],
    [null, null],
  ])("flag of %s", (code, flag) => {
    expect(flagOf(code)).toBe(flag);
  });

  test.each([
    ["A1", "green"],
    ["A2", "green"],
    ["B1", "blue"],
    ["B2", "blue"],
    ["C1", "purple"],
    ["C2", "purple"],
    ["X9", "blue"],
    ["", "blue"],
  ])("level %s is %s", (level, colour) => {
    expect(levelBadgeClass(level)).toContain(`bg-${colour}-100`);
  });

  test.each([
    ["formal", "indigo"],
    ["standard", "slate"],
    ["informal", "amber"],
    ["slang", "slate"],
  ])("register %s is %s", (register, colour) => {
    expect(registerChipClass(register)).toContain(`bg-${colour}-100`);
  });
});
