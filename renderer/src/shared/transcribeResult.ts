// The result of one dictation as the view holds it: the backend's transcription answer (the upload's, the
// live socket's result message) as read where it enters, or a desktop pipeline run's result.
import * as v from "valibot";
import { optionalText, readAnswer, record } from "../backend/answers";

export interface TranscribeResult {
  session_id?: unknown;
  transcription_id?: unknown;
  source_text?: unknown;
  translated_text?: unknown;
  mode?: unknown;
}

/** Backend and speech texts are shown as text whatever JSON type they arrived as. */
export function asText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === null || value === undefined) return "";
  return typeof value === "object" ? JSON.stringify(value) : String(value);
}

// An answer is a transcription when it carries source_text (null for a recording with no speech): without it
// there is nothing to show or type, and the request failed. The other four fields may be missing, null or of
// another kind; those that are not texts (numbers as their text) stay missing. Extra keys are dropped.
const sourceText = v.pipe(
  v.nullable(v.union([v.string(), v.pipe(v.number(), v.finite())])),
  v.transform((value) => (value === null ? "" : String(value))),
);

const transcribeAnswerSchema = v.pipe(
  record({
    session_id: optionalText(),
    transcription_id: optionalText(),
    source_text: sourceText,
    translated_text: optionalText(),
    mode: optionalText(),
  }),
  v.transform((answer) => {
    const result: TranscribeResult = {};
    for (const [key, value] of Object.entries(answer)) if (value !== null) result[key as keyof TranscribeResult] = value;
    return result;
  }),
);

/** The answer as a result; an answer without a transcription fails as an unreadable one. */
export function readTranscribeAnswer(answer: unknown): TranscribeResult {
  return readAnswer(transcribeAnswerSchema, answer, "transcription");
}

export function hasTranslation(result: TranscribeResult): boolean {
  return asText(result.translated_text) !== "";
}
