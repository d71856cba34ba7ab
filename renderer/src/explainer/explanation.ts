// The backend's explanation of a passage of a translation, and the two calls of the explainer: ask for it,
// and send the whole transcription to the learning material.
import * as v from "valibot";
import { apiFetch, apiRequest, getApiBaseUrl, getStoredToken } from "../backend/apiClient";
import { listOf, record, text } from "../backend/answers";
import { RequestFailure } from "../backend/requestFailure";

/** Every key may be missing; an empty text or list leaves its row out. */
export interface Explanation {
  level: string;
  literal: string;
  structure: string;
  explanation: string;
  alternatives: string[];
}

// Read where it enters: a missing, null or odd field is an empty one (its row is left out); an answer
// without an explanation object is no explanation at all, and the request fails as unreadable.
const alternative = v.pipe(v.union([v.string(), v.pipe(v.number(), v.finite())]), v.transform(String), v.minLength(1));
const explanationSchema = record({
  level: text(),
  literal: text(),
  structure: text(),
  explanation: text(),
  alternatives: listOf(alternative, "alternative"),
});
const explainAnswer = record({ explanation: explanationSchema });

const jsonHeaders = (token: string) => ({ "Content-Type": "application/json", Authorization: `Bearer ${token}` });

/**
 * POST /api/explain for the passage. Fails with a `RequestFailure`: no stored token (nothing is sent), the
 * refusal of a failed answer, an answer without an explanation, or the transport's failure.
 */
export async function requestExplanation(transcriptionId: unknown, selectedText: string): Promise<Explanation> {
  const token = getStoredToken();
  if (!token) throw new RequestFailure("signed_out", "Authentication required");
  const answer = await apiRequest("/api/explain", {
    schema: explainAnswer,
    what: "explanation",
    method: "POST",
    token,
    body: { transcription_id: transcriptionId, selected_text: selectedText },
  });
  return answer.explanation;
}

/**
 * POST /api/learn/<id>/generate without a body: true on a success status. Without a stored token nothing is
 * sent (false). A network failure rejects.
 */
export async function saveToLearning(transcriptionId: string): Promise<boolean> {
  const token = getStoredToken();
  if (!token) return false;
  const response = await apiFetch(`${getApiBaseUrl()}/api/learn/${encodeURIComponent(transcriptionId)}/generate`, {
    method: "POST",
    headers: jsonHeaders(token),
  });
  return response.ok;
}

/** The level badge's colours: A1/A2 green, B1/B2 blue, C1 orange, C2 red, anything else slate. */
export function cefrBadgeClass(level: unknown): string {
  switch (level) {
    case "A1":
    case "A2":
      return "bg-green-500/20 text-green-300";
    case "B1":
    case "B2":
      return "bg-blue-500/20 text-blue-300";
    case "C1":
      return "bg-orange-500/20 text-orange-300";
    case "C2":
      return "bg-red-500/20 text-red-300";
    default:
      return "bg-slate-500/20 text-slate-300";
  }
}
