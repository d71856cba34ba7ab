import { afterEach, describe, expect, test, vi } from "vitest";
import { readTranscribeAnswer } from "./transcribeResult";

afterEach(() => vi.restoreAllMocks());

describe("reading a transcription answer", () => {
  test.each([
    [
      "every field",
      { session_id: "s", transcription_id: "t", source_text: "bonjour", translated_text: "hello", mode: "translation" },
      { session_id: "s", transcription_id: "t", source_text: "bonjour", translated_text: "hello", mode: "translation" },
    ],
    ["the optional fields missing", { source_text: "bonjour" }, { source_text: "bonjour" }],
    [
      "null translation and identifiers",
      { source_text: "x", translated_text: null, transcription_id: null },
      { source_text: "x" },
    ],
    [
      "null source text: nothing was said",
      { source_text: null, transcription_id: "t" },
      { source_text: "", transcription_id: "t" },
    ],
    ["numbers as text", { source_text: 42, transcription_id: 7 }, { source_text: "42", transcription_id: "7" }],
    ["an object where text is expected", { source_text: "x", translated_text: { en: "y" } }, { source_text: "x" }],
    ["an unknown extra key", { source_text: "x", confidence: 0.9 }, { source_text: "x" }],
  ])("%s", (_case, answer, expected) => {
    expect(readTranscribeAnswer(answer)).toEqual(expected);
  });

  test.each([
    ["an empty object", {}],
    ["a list where an object is expected", [{ source_text: "x" }]],
    ["an object as the source text", { source_text: { text: "x" } }],
    ["null", null],
  ])("%s is no transcription: an unreadable answer", (_case, answer) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(() => readTranscribeAnswer(answer)).toThrow(expect.objectContaining({ kind: "unreadable" }));
  });
});
