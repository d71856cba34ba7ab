import { describe, expect, test } from "vitest";
import { bindLookup } from "../i18n/i18n";
import { analysisText, formatBadgeText, type HistorySession, playbackLanguages, toneBadgeText } from "./historyData";

describe("badges", () => {
  test.each([
    ["professional", "en", "Professional"],
    ["professional", "fr", "Professionnel"],
    ["casual", "es", "Informal"],
    ["poetic", "fr", "Poetic"],
    ["", "en", ""],
  ])("tone %j in %s reads %j", (tone, lang, text) => {
    expect(toneBadgeText(tone, bindLookup(lang))).toBe(text);
  });

  test.each([
    ["bullet_points", "en", "Bullet Points"],
    ["bullet_points", "fr", "Liste à puces"],
    ["short_message", "es", "Mensaje corto"],
    ["haiku_form_x", "en", "Haiku form_x"],
    ["email", "fr", "Email"],
  ])("format %j in %s reads %j", (format, lang, text) => {
    expect(formatBadgeText(format, bindLookup(lang))).toBe(text);
  });
});

describe("stored analysis", () => {
  test.each([
    ["a text", "Passé composé with avoir.", "Passé composé with avoir."],
    ["an empty text", "", null],
    ["absent", undefined, null],
    ["null", null, null],
    ["a list of objects", [{ rule: "accord", ok: true }], '[\n  {\n    "rule": "accord",\n    "ok": true\n  }\n]'],
    ["a number", 3, "3"],
    ["an object", { a: [] }, '{\n  "a": []\n}'],
  ])("%s", (_name, member, expected) => {
    expect(analysisText(member)).toBe(expected);
  });
});

describe("playback languages", () => {
  const sessions: HistorySession[] = [
    { id: "s1", mode: "translation", source_lang: "de", target_lang: "it", transcription_count: 1, created_at: "" },
    { id: "s2", mode: "transcription", source_lang: "es", target_lang: null, transcription_count: 1, created_at: "" },
    { id: "s3", mode: "transcription", transcription_count: 0, created_at: "" },
  ];
  test.each([
    ["on the page with both", "s1", { source: "de", target: "it" }],
    ["on the page without a target", "s2", { source: "es", target: "en" }],
    ["on the page with neither", "s3", { source: "fr", target: "en" }],
    ["not on the page", "elsewhere", { source: "fr", target: "en" }],
    ["nothing selected", null, { source: "fr", target: "en" }],
  ])("%s", (_name, id, expected) => {
    expect(playbackLanguages(sessions, id)).toEqual(expected);
  });
});
