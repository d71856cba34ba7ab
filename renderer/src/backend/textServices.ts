// The backend's text services: translation, reformulation into written style, and saving a changed
// transcription. Used by the result card and the floating panel's feed.
import { apiFetch, apiRequest } from "./apiClient";

export interface TranslateRequest {
  apiUrl: string;
  token: string;
  sourceText: string;
  sourceLang: string;
  targetLang: string;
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
  reformulated_text?: string;
}

/** The backend fields of a transcription that a change may replace; only the given ones are sent. */
export interface TranscriptionUpdate {
  source_text?: string;
  translated_text?: string;
  reformulated_source_text?: string;
}

export type UpdateOutcome = { ok: true } | { ok: false; error: string };

/** Fails with the answer's `error` text, "Server error: <status>", or "Unknown error" for a body that is not JSON. */
export function translateText({ apiUrl, token, sourceText, sourceLang, targetLang }: TranslateRequest): Promise<TranslateAnswer> {
  return apiRequest<TranslateAnswer>("/api/transcribe/translate", {
    method: "POST",
    baseUrl: apiUrl,
    token,
    body: { source_text: sourceText, source_lang: sourceLang, target_lang: targetLang },
  });
}

export function reformulateText({ apiUrl, token, text, lang, tone, format }: ReformulateRequest): Promise<ReformulateAnswer> {
  return apiRequest<ReformulateAnswer>("/api/transcribe/reformulate", {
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
    return { ok: false, error: error instanceof Error ? error.message : String(error) };
  }
}
