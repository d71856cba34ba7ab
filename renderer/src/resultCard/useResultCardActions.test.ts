import { act, renderHook } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { RequestFailure } from "../backend/requestFailure";
import { bindLookup } from "../i18n/i18n";
import { GenerationFailed, type LearningInsights } from "../shared/learningInsights";
import type { DictationMode } from "../preferences/settingsSync";
import type { TranscribeResult } from "../shared/transcribeResult";
import type { TypingOutcome } from "../shared/typingOutcome";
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
    typeOutcome = "typed" as TypingOutcome,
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
          return typeOutcome;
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
    return { result, setResult, setLine, error, editing, actions };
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

  test("the edit is typed at once while its save is still awaited; without a token nothing is saved but the text is typed", async () => {
    const saving = deferred<{ ok: true }>();
    const held = setup(TRANSCRIBED, { services: { updateTranscription: vi.fn(() => saving.promise) } });
    act(() => held.now().actions.startEdit());
    act(() => held.now().editing.setEditedSourceText("Bonjour"));
    await run(() => held.now().actions.applyEdit());
    expect(held.typed).toEqual(["Bonjour"]);
    expect(held.now().editing).toMatchObject({ retranslating: false, unsaved: null });
    await act(async () => saving.resolve({ ok: true }));
    expect(held.now().editing.unsaved).toBeNull();

    const signedOut = setup(TRANSCRIBED, { token: null });
    act(() => signedOut.now().actions.startEdit());
    act(() => signedOut.now().editing.setEditedSourceText("Bonjour"));
    await run(() => signedOut.now().actions.applyEdit());
    expect(signedOut.calls.update).not.toHaveBeenCalled();
    expect(signedOut.typed).toEqual(["Bonjour"]);
  });

  test("a blank edit does nothing; a text that was not typed leaves the error line alone (the card says so)", async () => {
    const { now, typed, calls } = setup(TRANSCRIBED, { typeOutcome: "notTyped" });
    act(() => now().actions.startEdit());
    act(() => now().editing.setEditedSourceText("  \n "));
    await run(() => now().actions.applyEdit());
    expect(calls.update).not.toHaveBeenCalled();
    expect(now().editing.isEditing).toBe(true);
    act(() => now().editing.setEditedSourceText("Salut"));
    await run(() => now().actions.applyEdit());
    expect(typed).toEqual(["Salut"]);
    expect(now().result?.source_text).toBe("Salut");
    expect(now().error).toBe("");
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

describe("saves the backend refused", () => {
  type Harness = ReturnType<typeof setup>;
  const edited = (h: Harness, text: string) => {
    act(() => h.now().actions.startEdit());
    act(() => h.now().editing.setEditedSourceText(text));
  };
  const ACTIONS: {
    name: string;
    initial: TranscribeResult;
    viewMode: DictationMode;
    act: (h: Harness) => Promise<void>;
    log: string;
    unsaved: Record<string, string>;
  }[] = [
    {
      name: "Apply of an edit",
      initial: TRANSCRIBED,
      viewMode: "transcription",
      act: async (h) => (edited(h, "Bonjour"), await run(() => h.now().actions.applyEdit())),
      log: "Failed to save edit to DB:",
      unsaved: { source_text: "Bonjour" },
    },
    {
      name: "Retranslate",
      initial: TRANSLATED,
      viewMode: "translation",
      act: async (h) => (edited(h, "Bonsoir"), await run(() => h.now().actions.retranslateEdit())),
      log: "Failed to save retranslation to DB:",
      unsaved: { source_text: "Bonsoir", translated_text: "[en] Bonsoir" },
    },
    {
      name: "Translate",
      initial: TRANSCRIBED,
      viewMode: "transcription",
      act: (h) => run(() => h.now().actions.translateSource()),
      log: "Failed to save translation to DB:",
      unsaved: { source_text: "euh bonjour", translated_text: "[en] euh bonjour" },
    },
    {
      name: "Apply of a reformulation, transcription mode",
      initial: TRANSCRIBED,
      viewMode: "transcription",
      act: async (h) => {
        await run(() => h.now().actions.requestReformulation());
        await run(() => h.now().actions.applyReformulation());
      },
      log: "Failed to save reformulation to DB:",
      unsaved: { source_text: "euh bonjour (written)", reformulated_source_text: "euh bonjour (written)" },
    },
    {
      name: "Apply of a reformulation, translation mode",
      initial: TRANSLATED,
      viewMode: "translation",
      act: async (h) => {
        await run(() => h.now().actions.requestReformulation());
        await run(() => h.now().actions.applyReformulation());
      },
      log: "Failed to save reformulation to DB:",
      unsaved: {
        source_text: "euh bonjour (written)",
        reformulated_source_text: "euh bonjour (written)",
        translated_text: "[en] euh bonjour (written)",
      },
    },
  ];

  test.each(ACTIONS)(
    "$name: the change stays on the card, marked not saved; Save again sends it and the mark goes",
    async ({ initial, viewMode, act: press, log, unsaved }) => {
      const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
      let refuse = true;
      const update = vi.fn(async () => (refuse ? { ok: false as const, error: "Internal error" } : { ok: true as const }));
      const h = setup(initial, { viewMode, services: { updateTranscription: update } });
      await press(h);
      await vi.waitFor(() => expect(h.now().editing.unsaved).toEqual({ transcriptionId: "t1", update: unsaved }));
      expect(warn).toHaveBeenCalledWith(log, "Internal error");
      expect(h.now().result).toMatchObject({ source_text: unsaved.source_text });
      expect(h.typed.length).toBe(1);

      // Refused again: still marked, nothing lost.
      await run(() => h.now().actions.saveAgain());
      expect(update).toHaveBeenLastCalledWith(expect.objectContaining({ transcriptionId: "t1", update: unsaved }));
      expect(h.now().editing).toMatchObject({ unsaved: { transcriptionId: "t1", update: unsaved }, isSavingAgain: false });

      refuse = false;
      await run(() => h.now().actions.saveAgain());
      expect(update).toHaveBeenLastCalledWith(expect.objectContaining({ update: unsaved }));
      expect(h.now().editing.unsaved).toBeNull();
      expect(h.now().error).toBe("");
      // Once the backend holds the translation, learning is offered.
      if (unsaved.translated_text !== undefined) expect(h.now().editing.hasRetranslated).toBe(true);
      // Typed once only: a save again never types.
      expect(h.typed.length).toBe(1);
    },
  );

  test("two refused saves of different fields are sent again together; a newer save of a field settles it", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const answers: ReturnType<typeof deferred<{ ok: boolean; error?: string }>>[] = [];
    const update = vi.fn(() => {
      const answer = deferred<{ ok: boolean; error?: string }>();
      answers.push(answer);
      return answer.promise as Promise<{ ok: true }>;
    });
    const h = setup(TRANSCRIBED, { services: { updateTranscription: update } });
    await run(() => h.now().actions.translateSource());
    act(() => h.now().actions.startEdit());
    act(() => h.now().editing.setEditedSourceText("Premier"));
    await run(() => h.now().actions.applyEdit());
    act(() => h.now().actions.startEdit());
    act(() => h.now().editing.setEditedSourceText("Second"));
    await run(() => h.now().actions.applyEdit());
    // The second edit's save is accepted first; the first edit's refusal comes late and marks nothing of it.
    await act(async () => answers[2].resolve({ ok: true }));
    await act(async () => answers[1].resolve({ ok: false, error: "late" }));
    expect(h.now().editing.unsaved).toBeNull();
    // The translation's save is refused: its own fields are what remains, with the source the card shows.
    await act(async () => answers[0].resolve({ ok: false, error: "locked" }));
    expect(h.now().editing.unsaved?.update).toEqual({ translated_text: "[en] euh bonjour" });
    expect(h.now().result?.source_text).toBe("Second");
  });

  test("a refusal that comes after a new recording marks nothing on the new result", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const saving = deferred<{ ok: false; error: string }>();
    const h = setup(TRANSCRIBED, { services: { updateTranscription: vi.fn(() => saving.promise) } });
    act(() => h.now().actions.startEdit());
    act(() => h.now().editing.setEditedSourceText("Bonjour"));
    await run(() => h.now().actions.applyEdit());
    act(() => {
      h.now().editing.resetAll();
      h.now().setResult({ ...TRANSCRIBED, transcription_id: "t2", source_text: "nouveau" });
    });
    await act(async () => saving.resolve({ ok: false, error: "late" }));
    expect(h.now().editing.unsaved).toBeNull();
    await run(() => h.now().actions.saveAgain());
    expect(h.calls.update).not.toHaveBeenCalled();
  });
});

describe("an error line another action left", () => {
  test.each([
    [
      "Apply of an edit",
      (h: ReturnType<typeof setup>) => {
        act(() => h.now().actions.startEdit());
        act(() => h.now().editing.setEditedSourceText("Bonjour"));
        return run(() => h.now().actions.applyEdit());
      },
    ],
    [
      "Apply of a reformulation",
      async (h: ReturnType<typeof setup>) => {
        await run(() => h.now().actions.requestReformulation());
        // A Listen fails while the preview is open.
        act(() => h.now().setLine({ key: "recorder.speech_failed" }));
        await run(() => h.now().actions.applyReformulation());
      },
    ],
    ["Reformulate", (h: ReturnType<typeof setup>) => run(() => h.now().actions.requestReformulation())],
  ])("goes when %s succeeds", async (_name, press) => {
    const h = setup(TRANSCRIBED);
    // A failed Listen left its line.
    act(() => h.now().setLine({ key: "recorder.speech_failed" }));
    expect(h.now().error).toBe("Speech playback failed");
    await press(h);
    expect(h.now().error).toBe("");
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
