// What the user can do with a dictation's result: edit the source text and apply it or have it translated
// again, translate a transcription-only result, reformulate it into written style, and ask for its learning
// insights. Every change is saved to the backend's copy when the result has an identifier, and the new text
// is typed again into the focused application. The save runs beside the typing: a slow backend never holds
// a text back until it is stale. A save the backend refused is kept on the card, which says so and offers to
// send it again.
//
// Actions and a new recording may overlap (the busy flags only disable their own buttons). An answer that
// arrives after the result it was asked for has been replaced, by a new recording or by another action, is
// dropped: it is never written into the newer result, typed, or shown. The learning insights belong to the
// transcription's translation, not to its source text: an edit of the source lets their stream go on.
//
// Failures show on the view's error line in the interface language: the backend's own error text where it
// sent one, else a plain text for the kind of failure, else the action's own fallback.
import { useEffect, useInsertionEffect, useMemo, useRef } from "react";
import { getApiBaseUrl, getStoredToken } from "../backend/apiClient";
import {
  reformulateText as reformulateTextService,
  type TranscriptionUpdate,
  translateText as translateTextService,
  type UpdateOutcome,
  updateTranscription as updateTranscriptionService,
} from "../backend/textServices";
import { GenerationFailed, type LearningInsights } from "../shared/learningInsights";
import type { DictationMode, UserSettings } from "../preferences/settingsSync";
import type { ShownText } from "../shared/shownText";
import { asText, type TranscribeResult } from "../shared/transcribeResult";
import { useLatest } from "../shared/useLatest";
import type { TypingOutcome } from "../shared/typingOutcome";
import type { ResultEditState, UnsavedChange } from "./useResultEditState";

/** The stream of a transcription's learning insights: each partial report, then the end of the stream. */
export type StreamInsights = (
  request: { apiUrl: string; token: string; transcriptionId: string },
  onUpdate: (insights: LearningInsights) => void,
) => Promise<void>;

/** What the card needs of the recorder view. */
export interface ResultCardHost {
  result: TranscribeResult | null;
  setResult: (result: TranscribeResult) => void;
  /** The view's one error line; null clears it. */
  setErrorLine: (line: ShownText | null) => void;
  setProcessing: (on: boolean) => void;
  /** Types a text by the one-typing-at-a-time rule with the copied flash; says what became of it. */
  typeText: (text: string) => Promise<TypingOutcome>;
  settings: UserSettings;
  viewMode: DictationMode;
  writingTone: string;
  writingFormat: string;
}

export interface ResultCardServices {
  translateText: typeof translateTextService;
  reformulateText: typeof reformulateTextService;
  updateTranscription: typeof updateTranscriptionService;
  streamInsights: StreamInsights;
  getToken: () => string | null;
  getApiUrl: () => string;
}

export const INSIGHT_GENERATED_MS = 3000;

export interface ResultCardActions {
  startEdit: () => void;
  cancelEdit: () => void;
  applyEdit: () => Promise<void>;
  retranslateEdit: () => Promise<void>;
  translateSource: () => Promise<void>;
  requestReformulation: () => Promise<void>;
  applyReformulation: () => Promise<void>;
  cancelReformulation: () => void;
  generateInsights: () => Promise<void>;
  /** Sends what the backend refused to save of the result again. */
  saveAgain: () => Promise<void>;
}

const SIGNED_OUT: ShownText = { key: "error.signed_out" };
/** A failure of an action, as its line: `fallbackKey` when it is no failure of a known kind. */
const failed = (failure: unknown, fallbackKey: string): ShownText =>
  failure instanceof GenerationFailed ? { key: "recorder.generation_failed" } : { failure, fallbackKey };

const isBlank = (text: string) => text.trim() === "";

/**
 * The card's actions over the recorder's result. `services` replaces the backend calls (tests, and the
 * insights stream, which the insights feature provides).
 */
export function useResultCardActions(
  host: ResultCardHost,
  editing: ResultEditState,
  services: Partial<ResultCardServices> & Pick<ResultCardServices, "streamInsights">,
): ResultCardActions {
  const latestRef = useLatest({ host, editing, services });

  // The result as the actions know it: what the recorder shows, or what an action wrote a moment ago and
  // the recorder has not drawn yet. Taken over from the recorder only when the recorder's value changes (in
  // the same commit phase as `latest`, before any other effect).
  const resultRef = useRef(host.result);
  useInsertionEffect(() => {
    resultRef.current = host.result;
  }, [host.result]);

  // Each busy flag belongs to the last action that set it; an older action finishing late leaves it alone.
  const busyOwners = useRef(new Map<string, number>());
  const nextOwner = useRef(0);
  const generatedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  /** An Apply of the preview under way: a second press (a double click) does nothing. */
  const applyingPreview = useRef(false);
  /** Moves on whenever the insights shown stop belonging to the translation (a new translation of it). */
  const insightsEpoch = useRef(0);
  /** Numbers the saves; per transcription and field, the number of the latest save that carried the field. */
  const saves = useRef({ count: 0, latest: new Map<string, number>() });
  /** What the card shows as not saved, as last written (the rendered state may lag behind). */
  const unsavedRef = useRef<UnsavedChange | null>(null);

  useEffect(
    () => () => {
      if (generatedTimer.current !== null) clearTimeout(generatedTimer.current);
    },
    [],
  );

  return useMemo(() => {
    const svc = (): ResultCardServices => ({
      translateText: translateTextService,
      reformulateText: reformulateTextService,
      updateTranscription: updateTranscriptionService,
      getToken: getStoredToken,
      getApiUrl: getApiBaseUrl,
      ...latestRef.current.services,
    });
    const edit = () => latestRef.current.editing;
    const view = () => latestRef.current.host;

    /** One run of an action, tied to the result it started on. */
    const begin = () => {
      let mine = resultRef.current;
      return {
        /** The result this run works on, as it last wrote it. */
        result: () => mine,
        /** Nothing else has replaced the result since this run started or last wrote it. */
        live: () => resultRef.current === mine && mine !== null,
        write(change: Partial<TranscribeResult>) {
          if (mine === null) return;
          mine = { ...mine, ...change };
          resultRef.current = mine;
          view().setResult(mine);
        },
      };
    };

    const takeBusy = (kind: string, set: (on: boolean) => void) => {
      const owner = ++nextOwner.current;
      busyOwners.current.set(kind, owner);
      set(true);
      return () => {
        if (busyOwners.current.get(kind) === owner) set(false);
      };
    };

    const transcriptionIdOf = (result: TranscribeResult | null) => {
      const id = asText(result?.transcription_id);
      return id === "" ? null : id;
    };

    type Field = keyof TranscriptionUpdate;
    const fieldKey = (transcriptionId: string, field: Field) => `${transcriptionId}\n${field}`;

    /** The fields of this transcription that are not saved, with `change` applied; null when none are left. */
    const markUnsaved = (transcriptionId: string, change: (update: TranscriptionUpdate) => void) => {
      const current = unsavedRef.current;
      const update = { ...(current?.transcriptionId === transcriptionId ? current.update : {}) };
      change(update);
      const next = Object.keys(update).length > 0 ? { transcriptionId, update } : null;
      unsavedRef.current = next;
      edit().setUnsaved(next);
    };

    /**
     * Saves `update` of the result's transcription without holding the caller back; resolves with the outcome
     * (ok when there is nothing to save). A refusal is logged with `log`, and the fields this save was the
     * latest for are kept as not saved, for as long as the result shown is of that transcription.
     */
    const saveBeside = (
      result: TranscribeResult | null,
      token: string,
      update: TranscriptionUpdate,
      log: string,
    ): Promise<UpdateOutcome> => {
      const transcriptionId = transcriptionIdOf(result);
      if (transcriptionId === null) return Promise.resolve({ ok: true });
      const number = ++saves.current.count;
      const fields = Object.keys(update) as Field[];
      for (const field of fields) saves.current.latest.set(fieldKey(transcriptionId, field), number);
      // Being saved anew: an earlier refusal of these fields no longer says what the backend will hold.
      markUnsaved(transcriptionId, (unsaved) => fields.forEach((field) => delete unsaved[field]));
      const saving = svc().updateTranscription({ apiUrl: svc().getApiUrl(), token, transcriptionId, update });
      return saving.then((saved) => {
        if (!saved.ok) console.warn(log, saved.error);
        if (transcriptionIdOf(resultRef.current) !== transcriptionId) return saved;
        const own = fields.filter((field) => saves.current.latest.get(fieldKey(transcriptionId, field)) === number);
        if (!saved.ok) markUnsaved(transcriptionId, (unsaved) => own.forEach((field) => (unsaved[field] = update[field])));
        // Only a translation the backend holds can be turned into learning material.
        else if (own.includes("translated_text")) edit().setHasRetranslated(true);
        return saved;
      });
    };

    const startEdit = () => {
      const result = resultRef.current;
      if (!result) return;
      edit().setEditedSourceText(asText(result.source_text));
      edit().setIsEditing(true);
    };

    const cancelEdit = () => {
      edit().setIsEditing(false);
      edit().setEditedSourceText("");
    };

    const applyEdit = async () => {
      const text = edit().editedSourceText;
      if (!resultRef.current || isBlank(text)) return;
      const run = begin();
      const release = takeBusy("retranslating", edit().setRetranslating);
      try {
        // Kept as typed: blanks at either end are the user's.
        run.write({ source_text: text });
        edit().setIsEditing(false);
        // Applied: a failure another action left on the line is stale now.
        view().setErrorLine(null);
        const token = svc().getToken();
        if (token) void saveBeside(run.result(), token, { source_text: text }, "Failed to save edit to DB:");
        await view().typeText(text);
        if (!run.live()) return;
        edit().setEditedSourceText("");
      } catch (error) {
        console.error("Apply edit error:", error);
        if (run.live()) view().setErrorLine(failed(error, "recorder.apply_failed"));
      } finally {
        release();
      }
    };

    type Run = ReturnType<typeof begin>;

    /**
     * The steps every busy action that needs the backend shares: its busy flag for the run, the error line
     * cleared, the token (or "Authentication required"), and a failure shown as the error line unless the
     * result has moved on.
     */
    const busyAction = async (
      kind: string,
      setBusy: (on: boolean) => void,
      failure: { log: string; fallbackKey: string },
      step: (run: Run, token: string) => Promise<void>,
    ) => {
      const run = begin();
      const release = takeBusy(kind, setBusy);
      try {
        view().setErrorLine(null);
        const token = svc().getToken();
        if (!token) {
          view().setErrorLine(SIGNED_OUT);
          view().setProcessing(false);
          return;
        }
        await step(run, token);
      } catch (error) {
        console.error(failure.log, error);
        if (run.live()) view().setErrorLine(failed(error, failure.fallbackKey));
      } finally {
        release();
      }
    };

    const translate = (token: string, sourceText: string) => {
      const { settings } = view();
      return svc().translateText({
        apiUrl: svc().getApiUrl(),
        token,
        sourceText,
        sourceLang: settings.sourceLang,
        targetLang: settings.targetLang,
      });
    };

    /** A new translation makes the insights of the old one stale, and a stream still bringing them. */
    const forgetInsights = () => {
      insightsEpoch.current += 1;
      edit().setInsightGenerated(false);
      edit().setLearningInsights(null);
    };

    const typeTranslation = async (translatedText: unknown) => {
      const translation = asText(translatedText);
      if (translation !== "") await view().typeText(translation);
    };

    const retranslateEdit = async () => {
      const text = edit().editedSourceText;
      if (!resultRef.current || isBlank(text)) return;
      await busyAction(
        "retranslating",
        edit().setRetranslating,
        { log: "Retranslation error:", fallbackKey: "recorder.retranslation_failed" },
        async (run, token) => {
          const answer = await translate(token, text);
          if (!run.live()) return;
          run.write({ source_text: answer.source_text, translated_text: answer.translated_text });
          view().setErrorLine(null);
          edit().setIsEditing(false);
          edit().setEditedSourceText("");
          edit().setHasRetranslated(true);
          forgetInsights();
          const update = { source_text: answer.source_text, translated_text: answer.translated_text };
          void saveBeside(run.result(), token, update, "Failed to save retranslation to DB:");
          await typeTranslation(answer.translated_text);
        },
      );
    };

    const translateSource = async () => {
      const start = resultRef.current;
      const sourceText = asText(start?.source_text);
      if (!start || sourceText === "" || transcriptionIdOf(start) === null) return;
      await busyAction(
        "translatingSource",
        edit().setIsTranslatingSource,
        { log: "Translation error:", fallbackKey: "recorder.translation_failed" },
        async (run, token) => {
          const answer = await translate(token, sourceText);
          if (!run.live()) return;
          view().setErrorLine(null);
          const update = { source_text: sourceText, translated_text: answer.translated_text };
          const saving = saveBeside(start, token, update, "Failed to save translation to DB:");
          run.write({ translated_text: answer.translated_text });
          forgetInsights();
          void saving.then((saved) => {
            if (saved.ok || transcriptionIdOf(resultRef.current) !== transcriptionIdOf(start)) return;
            // The refusal's own body, or what became of a request that got no answer.
            const reason: ShownText = saved.failure ? { failure: saved.failure } : { text: saved.error ?? "" };
            view().setErrorLine({ key: "recorder.learning_not_enabled", params: { error: reason } });
          });
          await typeTranslation(answer.translated_text);
        },
      );
    };

    const requestReformulation = async () => {
      const start = resultRef.current;
      const text = asText(start?.source_text);
      if (!start || text === "") return;
      await busyAction(
        "reformulating",
        edit().setIsReformulating,
        { log: "Reformulation error:", fallbackKey: "recorder.reformulation_failed" },
        async (run, token) => {
          const { settings, writingTone, writingFormat } = view();
          const answer = await svc().reformulateText({
            apiUrl: svc().getApiUrl(),
            token,
            text,
            lang: settings.sourceLang,
            tone: writingTone,
            format: writingFormat,
          });
          // The user chose to edit the source meanwhile: the editor and the preview never show together.
          if (!run.live() || edit().isEditing) return;
          view().setErrorLine(null);
          const reformulated = answer?.reformulated_text;
          if (typeof reformulated === "string" && reformulated !== "") edit().setReformulatedPreview(reformulated);
        },
      );
    };

    const applyReformulation = async () => {
      if (applyingPreview.current) return;
      applyingPreview.current = true;
      const release = takeBusy("applyingReformulation", edit().setIsApplyingReformulation);
      try {
        await applyPreview();
      } finally {
        applyingPreview.current = false;
        release();
      }
    };

    const applyPreview = async () => {
      const preview = edit().reformulatedPreview;
      if (preview === null || !resultRef.current) return;
      const run = begin();
      if (view().viewMode === "translation") {
        view().setProcessing(true);
        const token = svc().getToken();
        if (!token) {
          // The preview stays open for another try.
          view().setErrorLine(SIGNED_OUT);
          view().setProcessing(false);
          return;
        }
        let translated: string | null = null;
        try {
          const answer = await translate(token, preview);
          // A dropped answer leaves the processing state to whatever replaced the result.
          if (!run.live()) return;
          translated = asText(answer.translated_text);
          run.write({ source_text: preview, translated_text: answer.translated_text });
          view().setErrorLine(null);
          edit().setHasRetranslated(true);
          forgetInsights();
          const update = { source_text: preview, reformulated_source_text: preview, translated_text: answer.translated_text };
          void saveBeside(run.result(), token, update, "Failed to save reformulation to DB:");
          // The card shows the new texts while the translation waits for its turn to be typed.
          view().setProcessing(false);
          edit().setReformulatedPreview(null);
          if (translated !== "") await view().typeText(translated);
          return;
        } catch (error) {
          console.error("Retranslation error:", error);
          if (!run.live()) return;
          view().setErrorLine(failed(error, "recorder.retranslation_failed"));
          // The written form is kept; its translation stays the old one.
          if (translated === null) run.write({ source_text: preview });
        }
        if (!run.live()) return;
        view().setProcessing(false);
        edit().setReformulatedPreview(null);
        return;
      }

      run.write({ source_text: preview });
      view().setErrorLine(null);
      const token = svc().getToken();
      if (token) {
        const update = { source_text: preview, reformulated_source_text: preview };
        void saveBeside(run.result(), token, update, "Failed to save reformulation to DB:");
      }
      // A text that was not typed keeps the preview open (the card says so) for another Apply.
      if ((await view().typeText(preview)) === "notTyped") return;
      if (run.live()) edit().setReformulatedPreview(null);
    };

    const cancelReformulation = () => edit().setReformulatedPreview(null);

    const generateInsights = async () => {
      const start = resultRef.current;
      const transcriptionId = transcriptionIdOf(start);
      if (!start || transcriptionId === null) return;
      // The insights are the translation's: the stream goes on across an edit of the source text, and ends
      // unheard when the result becomes another transcription or gets a new translation.
      const epoch = insightsEpoch.current;
      const translation = asText(start.translated_text);
      const live = () => {
        const now = resultRef.current;
        return (
          insightsEpoch.current === epoch &&
          now !== null &&
          transcriptionIdOf(now) === transcriptionId &&
          asText(now.translated_text) === translation
        );
      };
      const release = takeBusy("generatingInsight", edit().setIsGeneratingInsight);
      edit().setInsightGenerated(false);
      view().setErrorLine(null);
      try {
        const token = svc().getToken();
        if (!token) {
          view().setErrorLine(SIGNED_OUT);
          return;
        }
        await svc().streamInsights({ apiUrl: svc().getApiUrl(), token, transcriptionId }, (insights) => {
          if (live()) edit().setLearningInsights(insights);
        });
        if (!live()) return;
        // A success leaves no earlier failure beside it.
        view().setErrorLine(null);
        edit().setInsightGenerated(true);
        if (generatedTimer.current !== null) clearTimeout(generatedTimer.current);
        generatedTimer.current = setTimeout(() => {
          generatedTimer.current = null;
          latestRef.current.editing.setInsightGenerated(false);
        }, INSIGHT_GENERATED_MS);
      } catch (error) {
        console.error("Learning insight generation error:", error);
        if (live()) view().setErrorLine(failed(error, "recorder.insight_failed"));
      } finally {
        release();
      }
    };

    const saveAgain = async () => {
      const unsaved = unsavedRef.current;
      const transcriptionId = transcriptionIdOf(resultRef.current);
      if (unsaved === null || unsaved.transcriptionId !== transcriptionId) return;
      const token = svc().getToken();
      if (!token) {
        view().setErrorLine(SIGNED_OUT);
        return;
      }
      const release = takeBusy("savingAgain", edit().setIsSavingAgain);
      try {
        const saved = await saveBeside(resultRef.current, token, unsaved.update, "Failed to save again to DB:");
        if (saved.ok && transcriptionIdOf(resultRef.current) === transcriptionId) view().setErrorLine(null);
      } finally {
        release();
      }
    };

    return {
      saveAgain,
      startEdit,
      cancelEdit,
      applyEdit,
      retranslateEdit,
      translateSource,
      requestReformulation,
      applyReformulation,
      cancelReformulation,
      generateInsights,
    };
  }, [latestRef]);
}
