import { act, renderHook } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { RequestFailure } from "../backend/requestFailure";
import type { LearningInsights } from "../insights/learningInsights";
import type { DictationMode } from "../preferences/settingsSync";
import type { TranscribeResult } from "../recorder/result";
import { INSIGHT_GENERATED_MS, type ResultCardServices, useResultCardActions } from "./useResultCardActions";
import { useResultEditState } from "./useResultEditState";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => ((resolve = yes), (reject = no)));
  return { promise, resolve, reject };
}

const TRANSCRIBED: TranscribeResult = {
  session_id: "s1",
  transcription_id: "t1",
  source_text: "euh bonjour",
  translated_text: null,
  mode: "transcription",
};
const TRANSLATED: TranscribeResult = { ...TRANSCRIBED, translated_text: "[en] euh bonjour", mode: "translation" };
const INSIGHTS = (n: number): LearningInsights => ({ grammar: [], vocabulary: [], difficulty: "B1", topics: Array(n).fill("x") });

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function setup(
  initial: TranscribeResult,
  {
    viewMode = "transcription" as DictationMode,
    token = "tok" as string | null,
    services = {} as Partial<ResultCardServices>,
    typeFails = false,
  } = {},
) {
  const typed: string[] = [];
  const processing: boolean[] = [];
  const calls = {
    translate: vi.fn(async ({ sourceText }: { sourceText: string }) => ({
      source_text: sourceText,
      translated_text: `[en] ${sourceText}`,
    })),
    reformulate: vi.fn(async ({ text }: { text: string }) => ({ reformulated_text: `${text} (written)` })),
    update: vi.fn(async () => ({ ok: true as const })),
    stream: vi.fn(async (_request: unknown, onUpdate: (insights: LearningInsights) => void) => onUpdate(INSIGHTS(1))),
  };
  const all: ResultCardServices = {
    translateText: calls.translate,
    reformulateText: calls.reformulate,
    updateTranscription: calls.update as ResultCardServices["updateTranscription"],
    streamInsights: calls.stream,
    getToken: () => token,
    getApiUrl: () => "http://backend.test",
    ...services,
  };
  const view = renderHook(() => {
    const [result, setResult] = useState<TranscribeResult | null>(initial);
    const [error, setError] = useState("");
    const editing = useResultEditState();
    const actions = useResultCardActions(
      {
        result,
        setResult,
        setErrorText: setError,
        setProcessing: (on) => processing.push(on),
        typeText: async (text) => {
          typed.push(text);
          if (typeFails) throw new Error("paste failed");
        },
        settings: { sourceLang: "fr", targetLang: "en", mode: viewMode },
        viewMode,
        writingTone: "casual",
        writingFormat: "email",
      },
      editing,
      all,
    );
    return { result, setResult, error, editing, actions };
  });
  const now = () => view.result.current;
  return { view, now, typed, processing, calls };
}

const run = (action: () => Promise<void> | void) => act(async () => void (await action()));

describe("editing the source text", () => {
  test("Apply keeps the blanks the user typed: result, saved update and typed text", async () => {
    const { now, typed, calls } = setup(TRANSCRIBED);
    act(() => now().actions.startEdit());
    expect(now().editing.isEditing).toBe(true);
    expect(now().editing.editedSourceText).toBe("euh bonjour");
    act(() => now().editing.setEditedSourceText("  Bonjour à tous  "));
    await run(() => now().actions.applyEdit());
    expect(now().result?.source_text).toBe("  Bonjour à tous  ");
    expect(calls.update).toHaveBeenCalledWith({
      apiUrl: "http://backend.test",
      token: "tok",
      transcriptionId: "t1",
      update: { source_text: "  Bonjour à tous  " },
    });
    expect(typed).toEqual(["  Bonjour à tous  "]);
    expect(now().editing).toMatchObject({ isEditing: false, editedSourceText: "", retranslating: false });
  });

  test("a refused save is only a console warning; without a token nothing is saved but the text is typed", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const refused = setup(TRANSCRIBED, { services: { updateTranscription: async () => ({ ok: false, error: "denied" }) } });
    act(() => refused.now().actions.startEdit());
    act(() => refused.now().editing.setEditedSourceText("Bonjour"));
    await run(() => refused.now().actions.applyEdit());
    expect(warn).toHaveBeenCalledWith("Failed to save edit to DB:", "denied");
    expect(refused.typed).toEqual(["Bonjour"]);
    expect(refused.now().error).toBe("");

    const signedOut = setup(TRANSCRIBED, { token: null });
    act(() => signedOut.now().actions.startEdit());
    act(() => signedOut.now().editing.setEditedSourceText("Bonjour"));
    await run(() => signedOut.now().actions.applyEdit());
    expect(signedOut.calls.update).not.toHaveBeenCalled();
    expect(signedOut.typed).toEqual(["Bonjour"]);
  });

  test("a blank edit does nothing; a failed typing shows its message", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { now, typed, calls } = setup(TRANSCRIBED, { typeFails: true });
    act(() => now().actions.startEdit());
    act(() => now().editing.setEditedSourceText("  \n "));
    await run(() => now().actions.applyEdit());
    expect(calls.update).not.toHaveBeenCalled();
    expect(now().editing.isEditing).toBe(true);
    act(() => now().editing.setEditedSourceText("Salut"));
    await run(() => now().actions.applyEdit());
    expect(typed).toEqual(["Salut"]);
    expect(now().error).toBe("paste failed");
    expect(now().editing.retranslating).toBe(false);
  });

  test("Retranslate: the answer's texts, the update of both, the translation typed, learning offered", async () => {
    const { now, typed, calls } = setup(TRANSLATED, { viewMode: "translation" });
    act(() => now().actions.startEdit());
    act(() => now().editing.setEditedSourceText("Bonsoir"));
    await run(() => now().actions.retranslateEdit());
    expect(calls.translate).toHaveBeenCalledWith(
      expect.objectContaining({ sourceText: "Bonsoir", sourceLang: "fr", targetLang: "en" }),
    );
    expect(now().result).toMatchObject({ source_text: "Bonsoir", translated_text: "[en] Bonsoir" });
    expect(calls.update).toHaveBeenCalledWith(
      expect.objectContaining({ update: { source_text: "Bonsoir", translated_text: "[en] Bonsoir" } }),
    );
    expect(typed).toEqual(["[en] Bonsoir"]);
    expect(now().editing).toMatchObject({
      isEditing: false,
      hasRetranslated: true,
      retranslating: false,
      learningInsights: null,
    });
  });

  test("Retranslate without a stored token shows the error and leaves the editor open", async () => {
    const { now, calls, processing } = setup(TRANSLATED, { viewMode: "translation", token: null });
    act(() => now().actions.startEdit());
    act(() => now().editing.setEditedSourceText("Bonsoir"));
    await run(() => now().actions.retranslateEdit());
    expect(now().error).toBe("Authentication required");
    expect(processing).toEqual([false]);
    expect(calls.translate).not.toHaveBeenCalled();
    expect(now().editing).toMatchObject({ isEditing: true, editedSourceText: "Bonsoir", retranslating: false });
  });

  test.each([
    ["the server's text", new Error("Quota exceeded"), "Quota exceeded"],
    ["the fixed text for an error without one", new Error(""), "Retranslation failed"],
  ])("a failed Retranslate shows %s", async (_what, failure, shown) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { now } = setup(TRANSLATED, { viewMode: "translation", services: { translateText: () => Promise.reject(failure) } });
    act(() => now().actions.startEdit());
    act(() => now().editing.setEditedSourceText("Bonsoir"));
    await run(() => now().actions.retranslateEdit());
    expect(now().error).toBe(shown);
    expect(now().result).toEqual(TRANSLATED);
  });
});

describe("translating a transcription-only result", () => {
  test.each([
    ["accepted", { ok: true as const }, "", true],
    [
      "refused",
      { ok: false as const, error: '{"error":"locked"}' },
      'Translation saved but failed to enable learning: {"error":"locked"}',
      false,
    ],
  ])("update %s: the translation shown and typed; learning offered only when saved", async (_what, saved, shown, learning) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { now, typed, calls } = setup(TRANSCRIBED, { services: { updateTranscription: vi.fn(async () => saved) } });
    await run(() => now().actions.translateSource());
    expect(now().result?.translated_text).toBe("[en] euh bonjour");
    expect(typed).toEqual(["[en] euh bonjour"]);
    expect(now().error).toBe(shown);
    expect(now().editing.hasRetranslated).toBe(learning);
    expect(now().editing.isTranslatingSource).toBe(false);
    expect(calls.translate).toHaveBeenCalledTimes(1);
  });

  test("nothing without a transcription id", async () => {
    const { now, calls } = setup({ ...TRANSCRIBED, transcription_id: undefined });
    await run(() => now().actions.translateSource());
    expect(calls.translate).not.toHaveBeenCalled();
  });
});

describe("reformulation", () => {
  test("the preview opens with the answer, with the view's tone, format and source language", async () => {
    const { now, calls } = setup(TRANSCRIBED);
    await run(() => now().actions.requestReformulation());
    expect(calls.reformulate).toHaveBeenCalledWith({
      apiUrl: "http://backend.test",
      token: "tok",
      text: "euh bonjour",
      lang: "fr",
      tone: "casual",
      format: "email",
    });
    expect(now().editing).toMatchObject({ reformulatedPreview: "euh bonjour (written)", isReformulating: false });
    act(() => now().actions.cancelReformulation());
    expect(now().editing.reformulatedPreview).toBeNull();
  });

  test("an answer without a reformulated text opens no preview; a failure shows its text", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const unreadable = () => Promise.reject(new RequestFailure("unreadable", "Unreadable reformulation answer"));
    const empty = setup(TRANSCRIBED, { services: { reformulateText: unreadable } });
    await run(() => empty.now().actions.requestReformulation());
    expect(empty.now().editing.reformulatedPreview).toBeNull();
    const failing = setup(TRANSCRIBED, { services: { reformulateText: () => Promise.reject(new Error("")) } });
    await run(() => failing.now().actions.requestReformulation());
    expect(failing.now().error).toBe("Reformulation failed");
  });

  test("Apply in translation mode: processing around it, both texts replaced, saved with the reformulated source", async () => {
    const { now, typed, calls, processing } = setup(TRANSLATED, { viewMode: "translation" });
    await run(() => now().actions.requestReformulation());
    await run(() => now().actions.applyReformulation());
    expect(processing).toEqual([true, false]);
    expect(now().result).toMatchObject({ source_text: "euh bonjour (written)", translated_text: "[en] euh bonjour (written)" });
    expect(calls.update).toHaveBeenCalledWith(
      expect.objectContaining({
        update: {
          source_text: "euh bonjour (written)",
          reformulated_source_text: "euh bonjour (written)",
          translated_text: "[en] euh bonjour (written)",
        },
      }),
    );
    expect(typed).toEqual(["[en] euh bonjour (written)"]);
    expect(now().editing).toMatchObject({ reformulatedPreview: null, hasRetranslated: true });
  });

  test("Apply in translation mode with a failing translation keeps the old translation and takes the preview as source", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { now, typed, processing } = setup(TRANSLATED, {
      viewMode: "translation",
      services: { translateText: () => Promise.reject(new Error("")) },
    });
    await run(() => now().actions.requestReformulation());
    await run(() => now().actions.applyReformulation());
    expect(now().error).toBe("Retranslation failed");
    expect(now().result).toMatchObject({ source_text: "euh bonjour (written)", translated_text: "[en] euh bonjour" });
    expect(typed).toEqual([]);
    expect(processing).toEqual([true, false]);
    expect(now().editing.reformulatedPreview).toBeNull();
  });

  test("Apply in transcription mode: source replaced, saved in the background, typed; a failed typing keeps the preview", async () => {
    const saved = deferred<{ ok: true }>();
    const ok = setup(TRANSCRIBED, { services: { updateTranscription: () => saved.promise } });
    await run(() => ok.now().actions.requestReformulation());
    await run(() => ok.now().actions.applyReformulation());
    // Typed and closed while the save is still under way.
    expect(ok.typed).toEqual(["euh bonjour (written)"]);
    expect(ok.now().result?.source_text).toBe("euh bonjour (written)");
    expect(ok.now().editing.reformulatedPreview).toBeNull();
    expect(ok.processing).toEqual([]);
    saved.resolve({ ok: true });

    const failing = setup(TRANSCRIBED, { typeFails: true });
    await run(() => failing.now().actions.requestReformulation());
    await run(() => failing.now().actions.applyReformulation());
    expect(failing.now().editing.reformulatedPreview).toBe("euh bonjour (written)");
    expect(failing.now().error).toBe("");
  });
});

describe("learning insights", () => {
  test("each partial report replaces the insights; Generated! shows for 3,000 ms", async () => {
    vi.useFakeTimers();
    const reports: number[] = [];
    const stream = vi.fn(async (_request: unknown, onUpdate: (insights: LearningInsights) => void) => {
      onUpdate(INSIGHTS(1));
      reports.push(1);
      onUpdate(INSIGHTS(2));
    });
    const { now } = setup(TRANSLATED, { services: { streamInsights: stream } });
    await run(() => now().actions.generateInsights());
    expect(stream).toHaveBeenCalledWith(
      { apiUrl: "http://backend.test", token: "tok", transcriptionId: "t1" },
      expect.any(Function),
    );
    expect(now().editing.learningInsights?.topics).toHaveLength(2);
    expect(now().editing).toMatchObject({ insightGenerated: true, isGeneratingInsight: false });
    act(() => vi.advanceTimersByTime(INSIGHT_GENERATED_MS - 1));
    expect(now().editing.insightGenerated).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(now().editing.insightGenerated).toBe(false);
  });

  test.each([
    ["no token", { token: null }, "Authentication required"],
    [
      "a failing stream",
      { services: { streamInsights: () => Promise.reject(new Error("")) } },
      "Learning insight generation failed",
    ],
  ])("%s: the error line", async (_what, options, shown) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { now } = setup(TRANSLATED, options);
    await run(() => now().actions.generateInsights());
    expect(now().error).toBe(shown);
    expect(now().editing).toMatchObject({ insightGenerated: false, isGeneratingInsight: false });
  });
});

describe("late answers", () => {
  // Each case starts an action whose backend answer waits, replaces the result meanwhile, then answers.
  const NEW_RESULT: TranscribeResult = {
    session_id: "s2",
    transcription_id: "t2",
    source_text: "nouveau",
    translated_text: "[en] nouveau",
  };
  const cases: {
    name: string;
    viewMode: DictationMode;
    prepare?: (h: ReturnType<typeof setup>) => void;
    start: (h: ReturnType<typeof setup>) => Promise<void>;
    hold: keyof Pick<ResultCardServices, "translateText" | "reformulateText" | "streamInsights">;
  }[] = [
    {
      name: "Translate",
      viewMode: "transcription",
      hold: "translateText",
      start: async (h) => void h.now().actions.translateSource(),
    },
    {
      name: "Retranslate",
      viewMode: "translation",
      hold: "translateText",
      prepare: (h) => {
        act(() => h.now().actions.startEdit());
        act(() => h.now().editing.setEditedSourceText("Bonsoir"));
      },
      start: async (h) => void h.now().actions.retranslateEdit(),
    },
    {
      name: "Reformulate",
      viewMode: "transcription",
      hold: "reformulateText",
      start: async (h) => void h.now().actions.requestReformulation(),
    },
    {
      name: "Learning",
      viewMode: "translation",
      hold: "streamInsights",
      start: async (h) => void h.now().actions.generateInsights(),
    },
  ];

  for (const replacement of ["a new recording", "another action"] as const) {
    test.each(cases)(
      `$name overtaken by ${replacement}: its answer is neither written, typed nor shown`,
      async ({ viewMode, prepare, start, hold }) => {
        vi.spyOn(console, "error").mockImplementation(() => {});
        const answer = deferred<never>();
        const held = vi.fn((_request: unknown, onUpdate?: (insights: LearningInsights) => void) =>
          answer.promise.then((value) => (onUpdate?.(INSIGHTS(3)), value)),
        );
        const h = setup(hold === "streamInsights" ? TRANSLATED : TRANSCRIBED, { viewMode, services: { [hold]: held } });
        prepare?.(h);
        await act(() => start(h));
        expect(held).toHaveBeenCalledTimes(1);
        if (replacement === "a new recording") {
          act(() => {
            h.now().editing.resetAll();
            h.now().setResult(null);
          });
          act(() => h.now().setResult(NEW_RESULT));
        } else {
          // The source editor's Apply changes the result while the first answer is still awaited.
          act(() => h.now().actions.cancelEdit());
          act(() => h.now().actions.startEdit());
          act(() => h.now().editing.setEditedSourceText("changé"));
          await run(() => h.now().actions.applyEdit());
        }
        const before = { result: h.now().result, typed: [...h.typed] };
        await act(async () => {
          answer.resolve({ source_text: "vieux", translated_text: "[en] vieux", reformulated_text: "vieux (written)" } as never);
          await answer.promise.catch(() => {});
        });
        expect(h.now().result).toEqual(before.result);
        expect(h.typed).toEqual(before.typed);
        expect(h.now().error).toBe("");
        expect(h.now().editing.reformulatedPreview).toBeNull();
        expect(h.now().editing.learningInsights).toBeNull();
        expect(h.now().editing.insightGenerated).toBe(false);
        if (replacement === "a new recording") expect(h.now().editing.hasRetranslated).toBe(false);
      },
    );
  }

  test("a late failure after a new recording shows nothing", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const answer = deferred<never>();
    const h = setup(TRANSCRIBED, { services: { translateText: () => answer.promise } });
    act(() => void h.now().actions.translateSource());
    act(() => h.now().setResult(NEW_RESULT));
    await act(async () => {
      answer.reject(new Error("Quota exceeded"));
      await answer.promise.catch(() => {});
    });
    expect(h.now().error).toBe("");
    expect(h.now().editing.isTranslatingSource).toBe(false);
  });
});
