// The result of one dictation as the view holds it: the backend's transcription answer, copied field by
// field as it came (a missing field stays missing; nothing is verified).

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

export function resultFromAnswer(answer: unknown): TranscribeResult {
  const source = answer !== null && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  const result: TranscribeResult = {};
  for (const key of ["session_id", "transcription_id", "source_text", "translated_text", "mode"] as const) {
    if (key in source) result[key] = source[key];
  }
  return result;
}

export function hasTranslation(result: TranscribeResult): boolean {
  return asText(result.translated_text) !== "";
}
