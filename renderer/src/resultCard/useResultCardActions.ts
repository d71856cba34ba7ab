// What the user can do with a dictation's result: edit the source text and apply it or have it translated
// again, translate a transcription-only result, reformulate it into written style, and ask for its learning
// insights. Every change is saved to the backend's copy when the result has an identifier, and the new text
// is typed again into the focused application.
//
// Actions and a new recording may overlap (the busy flags only disable their own buttons). An answer that
// arrives after the result it was asked for has been replaced, by a new recording or by another action, is
// dropped: it is never written into the newer result, typed, or shown.
import { useEffect, useMemo, useRef } from "react";
import { getApiBaseUrl, getStoredToken } from "../backend/apiClient";
import {
  reformulateText as reformulateTextService,
  translateText as translateTextService,
  updateTranscription as updateTranscriptionService,
} from "../backend/textServices";
import type { LearningInsights } from "../insights/learningInsights";
import type { DictationMode, UserSettings } from "../preferences/settingsSync";
import { asText, type TranscribeResult } from "../recorder/result";
import type { ResultEditState } from "./useResultEditState";

/** The stream of a transcription's learning insights: each partial report, then the end of the stream. */
export type StreamInsights = (
  request: { apiUrl: string; token: string; transcriptionId: string },
  onUpdate: (insights: LearningInsights) => void,
) => Promise<void>;

/** What the card needs of the recorder view. */
export interface ResultCardHost {
  result: TranscribeResult | null;
  setResult: (result: TranscribeResult) => void;
  /** The view's one error line; an empty text clears it. */
  setErrorText: (text: string) => void;
  setProcessing: (on: boolean) => void;
  /** Types a text by the one-typing-at-a-time rule with the copied flash; rejects when the request fails. */
  typeText: (text: string) => Promise<void>;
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
}

function messageOf(error: unknown): string {
  if (error !== null && typeof error === "object") {
    const { message } = error as { message?: unknown };
    if (typeof message === "string") return message;
  }
  return "";
}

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
  const latest = useRef({ host, editing, services });
  latest.current = { host, editing, services };

  // The result as the actions know it: what the recorder shows, or what an action wrote a moment ago and
  // the recorder has not drawn yet. Taken over from the recorder only when the recorder's value changes.
  const resultRef = useRef(host.result);
  const seenHostResult = useRef(host.result);
  if (seenHostResult.current !== host.result) {
    seenHostResult.current = host.result;
    resultRef.current = host.result;
  }

  // Each busy flag belongs to the last action that set it; an older action finishing late leaves it alone.
  const busyOwners = useRef(new Map<string, number>());
  const nextOwner = useRef(0);
  const generatedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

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
      ...latest.current.services,
    });
    const edit = () => latest.current.editing;
    const view = () => latest.current.host;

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

    const save = async (
      result: TranscribeResult | null,
      token: string,
      update: Parameters<ResultCardServices["updateTranscription"]>[0]["update"],
    ) => {
      const transcriptionId = transcriptionIdOf(result);
      if (transcriptionId === null) return { ok: true as const };
      return svc().updateTranscription({ apiUrl: svc().getApiUrl(), token, transcriptionId, update });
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
        const token = svc().getToken();
        if (token) {
          const saved = await save(run.result(), token, { source_text: text });
          if (!saved.ok) console.warn("Failed to save edit to DB:", saved.error);
          if (!run.live()) return;
        }
        await view().typeText(text);
        if (!run.live()) return;
        edit().setEditedSourceText("");
      } catch (error) {
        console.error("Apply edit error:", error);
        if (run.live()) view().setErrorText(messageOf(error) || "Failed to apply edit");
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
      failure: { log: string; text: string },
      step: (run: Run, token: string) => Promise<void>,
    ) => {
      const run = begin();
      const release = takeBusy(kind, setBusy);
      try {
        view().setErrorText("");
        const token = svc().getToken();
        if (!token) {
          view().setErrorText("Authentication required");
          view().setProcessing(false);
          return;
        }
        await step(run, token);
      } catch (error) {
        console.error(failure.log, error);
        if (run.live()) view().setErrorText(messageOf(error) || failure.text);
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

    /** A new translation makes the insights of the old one stale. */
    const forgetInsights = () => {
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
        { log: "Retranslation error:", text: "Retranslation failed" },
        async (run, token) => {
          const answer = await translate(token, text);
          if (!run.live()) return;
          run.write({ source_text: answer.source_text, translated_text: answer.translated_text });
          edit().setIsEditing(false);
          edit().setEditedSourceText("");
          edit().setHasRetranslated(true);
          forgetInsights();
          const saved = await save(run.result(), token, {
            source_text: answer.source_text,
            translated_text: answer.translated_text,
          });
          if (!saved.ok) console.warn("Failed to save retranslation to DB:", saved.error);
          if (!run.live()) return;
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
        { log: "Translation error:", text: "Translation failed" },
        async (run, token) => {
          const answer = await translate(token, sourceText);
          if (!run.live()) return;
          const saved = await save(start, token, { source_text: sourceText, translated_text: answer.translated_text });
          if (!run.live()) return;
          if (saved.ok) {
            // Only a translation the backend holds can be turned into learning material.
            edit().setHasRetranslated(true);
          } else {
            console.warn("Failed to save translation to DB:", saved.error);
            view().setErrorText(`Translation saved but failed to enable learning: ${saved.error ?? ""}`);
          }
          run.write({ translated_text: answer.translated_text });
          forgetInsights();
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
        { log: "Reformulation error:", text: "Reformulation failed" },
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
          if (!run.live()) return;
          const reformulated = answer?.reformulated_text;
          if (typeof reformulated === "string" && reformulated !== "") edit().setReformulatedPreview(reformulated);
        },
      );
    };

    const applyReformulation = async () => {
      const preview = edit().reformulatedPreview;
      if (preview === null || !resultRef.current) return;
      const run = begin();
      if (view().viewMode === "translation") {
        view().setProcessing(true);
        const token = svc().getToken();
        if (!token) {
          // The preview stays open for another try.
          view().setErrorText("Authentication required");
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
          edit().setHasRetranslated(true);
          forgetInsights();
          const saved = await save(run.result(), token, {
            source_text: preview,
            reformulated_source_text: preview,
            translated_text: answer.translated_text,
          });
          if (!saved.ok) console.warn("Failed to save reformulation to DB:", saved.error);
          if (!run.live()) return;
          if (translated !== "") await view().typeText(translated);
        } catch (error) {
          console.error("Retranslation error:", error);
          if (!run.live()) return;
          view().setErrorText(messageOf(error) || "Retranslation failed");
          // The written form is kept; its translation stays the old one.
          if (translated === null) run.write({ source_text: preview });
        }
        if (!run.live()) return;
        view().setProcessing(false);
        edit().setReformulatedPreview(null);
        return;
      }

      run.write({ source_text: preview });
      const token = svc().getToken();
      if (token) {
        void save(run.result(), token, { source_text: preview, reformulated_source_text: preview }).then((saved) => {
          if (!saved.ok) console.warn("Failed to save reformulation to DB:", saved.error);
        });
      }
      try {
        await view().typeText(preview);
      } catch {
        // The preview stays open; the typing failure shows nothing.
        return;
      }
      if (run.live()) edit().setReformulatedPreview(null);
    };

    const cancelReformulation = () => edit().setReformulatedPreview(null);

    const generateInsights = async () => {
      const start = resultRef.current;
      const transcriptionId = transcriptionIdOf(start);
      if (!start || transcriptionId === null) return;
      const run = begin();
      const release = takeBusy("generatingInsight", edit().setIsGeneratingInsight);
      edit().setInsightGenerated(false);
      try {
        const token = svc().getToken();
        if (!token) throw new Error("Authentication required");
        await svc().streamInsights({ apiUrl: svc().getApiUrl(), token, transcriptionId }, (insights) => {
          if (run.live()) edit().setLearningInsights(insights);
        });
        if (!run.live()) return;
        edit().setInsightGenerated(true);
        if (generatedTimer.current !== null) clearTimeout(generatedTimer.current);
        generatedTimer.current = setTimeout(() => {
          generatedTimer.current = null;
          latest.current.editing.setInsightGenerated(false);
        }, INSIGHT_GENERATED_MS);
      } catch (error) {
        console.error("Learning insight generation error:", error);
        if (run.live()) view().setErrorText(messageOf(error) || "Learning insight generation failed");
      } finally {
        release();
      }
    };

    return {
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
  }, []);
}
