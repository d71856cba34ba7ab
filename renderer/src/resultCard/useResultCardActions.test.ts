import { act, renderHook } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { RequestFailure } from "../backend/requestFailure";
import { bindLookup } from "../i18n/i18n";
import { GenerationFailed, type LearningInsights } from "../shared/learningInsights";
import type { DictationMode } from "../preferences/settingsSync";
import type { TranscribeResult } from "../shared/transcribeResult";
import { type ShownText, shownText } from "../shared/shownText";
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
    typeDelay = null as Promise<void> | null,
    lang = "en",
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
    const [line, setLine] = useState<ShownText | null>(null);
    const editing = useResultEditState();
    const actions = useResultCardActions(
      {
        result,
        setResult,
        setErrorLine: setLine,
        setProcessing: (on) => processing.push(on),
        typeText: async (text) => {
          typed.push(text);
          if (typeDelay) await typeDelay;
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
    // The error line as the view draws it.
    const error = line === null ? "" : shownText(line, bindLookup(lang));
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
    // The typing's own text is the native side's, not for the user: the action's fallback.
    expect(now().error).toBe("Failed to apply edit");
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
    ["the server's text", new RequestFailure("refused", "Quota exceeded", 429, true), "en", "Quota exceeded"],
    [
      "a refusal without a text, in French",
      new RequestFailure("refused", "Server error: 500", 500),
      "fr",
      "Erreur du serveur\u00a0: 500",
    ],
    [
      "an answer without the texts ({})",
      new RequestFailure("unreadable", "Unreadable translation answer"),
      "en",
      "The Tamberlo service sent an answer that cannot be read",
    ],
    [
      "no answer in time, in Spanish",
      new RequestFailure("timeout", "No answer within 30000 ms"),
      "es",
      "El servicio de Tamberlo no responde",
    ],
    [
      "a transport's own text",
      new TypeError("Failed to connect to localhost port 39327 after 0 ms"),
      "en",
      "Retranslation failed",
    ],
  ])("a failed Retranslate shows %s; result, editor and its text stay, nothing is saved", async (_what, failure, lang, shown) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { now, calls, typed } = setup(TRANSLATED, {
      viewMode: "translation",
      lang,
      services: { translateText: () => Promise.reject(failure) },
    });
    act(() => now().actions.startEdit());
    act(() => now().editing.setEditedSourceText("Bonsoir"));
    await run(() => now().actions.retranslateEdit());
    expect(now().error).toBe(shown);
    expect(now().result).toEqual(TRANSLATED);
    expect(now().editing).toMatchObject({ isEditing: true, editedSourceText: "Bonsoir", retranslating: false });
    expect(calls.update).not.toHaveBeenCalled();
    expect(typed).toEqual([]);
  });

  test("without a stored token the error line says so in the interface language", async () => {
    const { now } = setup(TRANSLATED, { viewMode: "translation", token: null, lang: "fr" });
    act(() => now().actions.startEdit());
    act(() => now().editing.setEditedSourceText("Bonsoir"));
    await run(() => now().actions.retranslateEdit());
    expect(now().error).toBe("Authentification requise");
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

  test("an update that got no answer: the line says what became of it, not the transport's text", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const lost = {
      ok: false as const,
      error: "Failed to connect",
      failure: new RequestFailure("unreachable", "Failed to connect"),
    };
    const { now } = setup(TRANSCRIBED, { services: { updateTranscription: vi.fn(async () => lost) } });
    await run(() => now().actions.translateSource());
    expect(now().error).toBe("Translation saved but failed to enable learning: Cannot reach the Tamberlo service");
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

  test("an answer without a reformulated text opens no preview and says so; another failure its fallback", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const unreadable = () => Promise.reject(new RequestFailure("unreadable", "Unreadable reformulation answer"));
    const empty = setup(TRANSCRIBED, { services: { reformulateText: unreadable } });
    await run(() => empty.now().actions.requestReformulation());
    expect(empty.now().editing.reformulatedPreview).toBeNull();
    expect(empty.now().error).toBe("The Tamberlo service sent an answer that cannot be read");
    expect(empty.now().result).toEqual(TRANSCRIBED);
    const failing = setup(TRANSCRIBED, { services: { reformulateText: () => Promise.reject(new Error("")) } });
    await run(() => failing.now().actions.requestReformulation());
    expect(failing.now().error).toBe("Reformulation failed");
  });

  test("Edit pressed while the reformulation is awaited: its answer opens no preview beside the editor", async () => {
    const answer = deferred<{ reformulated_text: string }>();
    const { now } = setup(TRANSCRIBED, { services: { reformulateText: () => answer.promise } });
    act(() => void now().actions.requestReformulation());
    act(() => now().actions.startEdit());
    await act(async () => {
      answer.resolve({ reformulated_text: "late (written)" });
      await answer.promise;
    });
    expect(now().editing).toMatchObject({ isEditing: true, reformulatedPreview: null, isReformulating: false });
  });

  test("a double click on the preview's Apply applies once: one save, one typing", async () => {
    // The typing takes a while (the repeat guard): the second click comes while the first still types.
    const typing = deferred<void>();
    const { now, typed, calls } = setup(TRANSCRIBED, { typeDelay: typing.promise });
    await run(() => now().actions.requestReformulation());
    let first: Promise<void> = Promise.resolve();
    act(() => {
      first = now().actions.applyReformulation();
    });
    expect(now().editing.isApplyingReformulation).toBe(true);
    act(() => void now().actions.applyReformulation());
    await act(async () => {
      typing.resolve();
      await first;
    });
    expect(typed).toEqual(["euh bonjour (written)"]);
    expect(calls.update).toHaveBeenCalledTimes(1);
    expect(now().editing).toMatchObject({ reformulatedPreview: null, isApplyingReformulation: false });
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
    [
      "the stream's error event with its message",
      { services: { streamInsights: () => Promise.reject(new RequestFailure("refused", "Model overloaded", undefined, true)) } },
      "Model overloaded",
    ],
    [
      "the stream's error event without a message",
      { services: { streamInsights: () => Promise.reject(new GenerationFailed()) } },
      "Generation failed",
    ],
  ])("%s: the error line", async (_what, options, shown) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { now } = setup(TRANSLATED, options);
    await run(() => now().actions.generateInsights());
    expect(now().error).toBe(shown);
    expect(now().editing).toMatchObject({ insightGenerated: false, isGeneratingInsight: false });
  });
});

describe("learning insights across other actions", () => {
  test("a success clears the error line an earlier failure left", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let fail = true;
    const stream = vi.fn(async (_request: unknown, onUpdate: (insights: LearningInsights) => void) => {
      if (fail) throw new RequestFailure("refused", "Model overloaded", undefined, true);
      onUpdate(INSIGHTS(1));
    });
    const { now } = setup(TRANSLATED, { services: { streamInsights: stream } });
    await run(() => now().actions.generateInsights());
    expect(now().error).toBe("Model overloaded");
    fail = false;
    await run(() => now().actions.generateInsights());
    expect(now().editing.insightGenerated).toBe(true);
    expect(now().error).toBe("");
  });

  test("an edit of the source while the stream runs: the stream goes on, its items show, Generated! follows", async () => {
    const end = deferred<void>();
    let report: (insights: LearningInsights) => void = () => {};
    const stream = vi.fn(async (_request: unknown, onUpdate: (insights: LearningInsights) => void) => {
      report = onUpdate;
      onUpdate(INSIGHTS(1));
      await end.promise;
    });
    const { now } = setup(TRANSLATED, { viewMode: "transcription", services: { streamInsights: stream } });
    act(() => void now().actions.generateInsights());
    act(() => now().actions.startEdit());
    act(() => now().editing.setEditedSourceText("Bonjour à tous"));
    await run(() => now().actions.applyEdit());
    expect(now().result?.source_text).toBe("Bonjour à tous");
    act(() => report(INSIGHTS(2)));
    await act(async () => {
      end.resolve();
      await end.promise;
    });
    expect(now().editing.learningInsights?.topics).toHaveLength(2);
    expect(now().editing).toMatchObject({ insightGenerated: true, isGeneratingInsight: false });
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
    // An edit of the source keeps the insights of the translation (tested above).
    test.each(replacement === "another action" ? cases.filter((c) => c.name !== "Learning") : cases)(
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
