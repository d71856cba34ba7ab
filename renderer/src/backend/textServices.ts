// The backend's text services: translation, reformulation into written style, and saving a changed
// transcription. Used by the result card and the floating panel's feed.
import * as v from "valibot";
import { apiFetch, apiRequest } from "./apiClient";
import { text } from "./answers";
import { type RequestFailure, transportFailure } from "./requestFailure";

export interface TranslateRequest {
  apiUrl: string;
  token: string;
  sourceText: string;
  sourceLang: string;
  targetLang: string;
  signal?: AbortSignal;
}

export interface TranslateAnswer {
  source_text: string;
  translated_text: string;
}

export interface ReformulateRequest {
  apiUrl: string;
  token: string;
  text: string;
  lang: string;
  tone: string;
  format: string;
}

export interface ReformulateAnswer {
  reformulated_text: string;
}

/** The backend fields of a transcription that a change may replace; only the given ones are sent. */
export interface TranscriptionUpdate {
  source_text?: string;
  translated_text?: string;
  reformulated_source_text?: string;
}

/**
 * A refusal carries the answer's raw body text; a request that got no answer also carries its failure, so a
 * caller that shows it can say what happened in the interface language instead of the transport's text.
 */
export type UpdateOutcome = { ok: true } | { ok: false; error: string; failure?: RequestFailure };

// An answer without the text asked for is no answer: it fails rather than wipe what the user has.
const translateAnswer = v.object({ source_text: v.optional(text(), ""), translated_text: v.string() });
const reformulateAnswer = v.object({ reformulated_text: v.string() });

/**
 * Fails with a `RequestFailure`: the answer's `error` text, "Server error: <status>", a body that is not
 * JSON or an answer without translated_text, or the transport's failure. An answer without source_text
 * keeps the text sent.
 */
export async function translateText({
  apiUrl,
  token,
  sourceText,
  sourceLang,
  targetLang,
  signal,
}: TranslateRequest): Promise<TranslateAnswer> {
  const answer = await apiRequest("/api/transcribe/translate", {
    schema: translateAnswer,
    what: "translation",
    method: "POST",
    baseUrl: apiUrl,
    token,
    body: { source_text: sourceText, source_lang: sourceLang, target_lang: targetLang },
    signal,
  });
  return { source_text: answer.source_text === "" ? sourceText : answer.source_text, translated_text: answer.translated_text };
}

/** Fails as `translateText` does; an answer without reformulated_text is unreadable. */
export function reformulateText({ apiUrl, token, text, lang, tone, format }: ReformulateRequest): Promise<ReformulateAnswer> {
  return apiRequest("/api/transcribe/reformulate", {
    schema: reformulateAnswer,
    what: "reformulation",
    method: "POST",
    baseUrl: apiUrl,
    token,
    body: { text, lang, tone, format },
  });
}

/**
 * Saves a change of a transcription. Never throws: a refusal comes back with the answer's raw body text, so the
 * caller can log it and carry on. The identifier is encoded so that it can only ever name one transcription.
 */
export async function updateTranscription({
  apiUrl,
  token,
  transcriptionId,
  update,
}: {
  apiUrl: string;
  token: string;
  transcriptionId: string;
  update: TranscriptionUpdate;
}): Promise<UpdateOutcome> {
  try {
    const response = await apiFetch(`${apiUrl}/api/transcribe/${encodeURIComponent(transcriptionId)}`, {
      method: "PUT",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: JSON.stringify(update),
    });
    if (response.ok) return { ok: true };
    let error: string;
    try {
      error = await response.text();
    } catch {
      error = `Server error: ${response.status}`;
    }
    return { ok: false, error };
  } catch (error) {
    return { ok: false, error: error instanceof Error ? error.message : String(error), failure: transportFailure(error) };
  }
}
