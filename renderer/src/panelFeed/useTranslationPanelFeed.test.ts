// The recorder's feeding rules: what reaches the panel for each change of result, settings and token.
import { act, renderHook } from "@testing-library/react";
import { beforeEach, expect, test, vi } from "vitest";

const calls = vi.hoisted(() => ({
  fed: [] as unknown[],
  translations: [] as unknown[],
  answer: null as null | ((text: string) => Promise<unknown>),
}));
vi.mock("./panelFeed", () => ({
  isTranslationPanelEnabled: () => localStorage.getItem("tamberlo_translation_panel") === "1",
  feedTranslationPanel: async (content: unknown) => {
    calls.fed.push(content);
  },
}));
vi.mock("../backend/textServices", () => ({
  translateText: (request: { sourceText: string }) => {
    calls.translations.push(request);
    return calls.answer ? calls.answer(request.sourceText) : Promise.resolve({ translated_text: `[t] ${request.sourceText}` });
  },
}));

import { type PanelFeedInputs, useTranslationPanelFeed } from "./useTranslationPanelFeed";

const settings = (sourceLang = "fr", targetLang = "en") => ({ sourceLang, targetLang });
const translated = { transcription_id: "t1", source_text: "bonjour", translated_text: "hello", mode: "translation" };
const transcribed = { transcription_id: "t2", source_text: "salut", translated_text: null, mode: "transcription" };
const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

function mount(initial: PanelFeedInputs) {
  return renderHook((inputs: PanelFeedInputs) => useTranslationPanelFeed(inputs), { initialProps: initial });
}

beforeEach(() => {
  calls.fed.length = 0;
  calls.translations.length = 0;
  calls.answer = null;
  localStorage.setItem("tamberlo_translation_panel", "1");
});

test("a translated result is fed with the current settings' languages, again when a language changes, not for a new token", async () => {
  const hook = mount({ result: translated, settings: settings(), getToken: () => "a" });
  await flush();
  hook.rerender({ result: translated, settings: settings("fr", "es"), getToken: () => "b" });
  await flush();
  hook.rerender({ result: { ...translated }, settings: settings("fr", "es"), getToken: () => "c" });
  await flush();
  expect(calls.fed).toEqual([
    { source: "bonjour", translation: "hello", sourceLang: "fr", targetLang: "en" },
    { source: "bonjour", translation: "hello", sourceLang: "fr", targetLang: "es" },
  ]);
  expect(calls.translations).toEqual([]);
});

test("a transcription-only result is translated for the panel once; a token refresh spends no second translation", async () => {
  const hook = mount({ result: transcribed, settings: settings(), getToken: () => "tok-1" });
  await flush();
  hook.rerender({ result: transcribed, settings: settings(), getToken: () => "tok-2" });
  await flush();
  expect(calls.translations).toEqual([
    expect.objectContaining({ token: "tok-1", sourceText: "salut", sourceLang: "fr", targetLang: "en" }),
  ]);
  expect(calls.fed).toEqual([{ source: "salut", translation: "[t] salut", sourceLang: "fr", targetLang: "en" }]);
});

test("a translation that comes after the next result is dropped", async () => {
  let release!: () => void;
  calls.answer = (text) =>
    text === "salut"
      ? new Promise((resolve) => (release = () => resolve({ translated_text: "late" })))
      : Promise.resolve({ translated_text: "fresh" });
  const hook = mount({ result: transcribed, settings: settings(), getToken: () => "t" });
  hook.rerender({
    result: { ...transcribed, transcription_id: "t3", source_text: "encore" },
    settings: settings(),
    getToken: () => "t",
  });
  await flush();
  release();
  await flush();
  expect(calls.fed).toEqual([{ source: "encore", translation: "fresh", sourceLang: "fr", targetLang: "en" }]);
});

test.each([
  ["the panel switched off", transcribed, "0"],
  ["a blank source", { ...transcribed, source_text: "  " }, "1"],
  ["a result in translation mode without a translation", { ...transcribed, mode: "translation" }, "1"],
  ["no transcription id", { ...transcribed, transcription_id: undefined }, "1"],
])("nothing for %s", async (_name, result, panel) => {
  localStorage.setItem("tamberlo_translation_panel", panel);
  mount({ result, settings: settings(), getToken: () => "t" });
  await flush();
  expect(calls.translations).toEqual([]);
  expect(calls.fed).toEqual([]);
});
