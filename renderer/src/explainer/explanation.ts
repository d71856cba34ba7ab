// The backend's explanation of a passage of a translation, and the two calls of the explainer: ask for it,
// and send the whole transcription to the learning material.
import { apiFetch, errorTextOf, getApiBaseUrl, getStoredToken } from "../backend/apiClient";

/** Every key may be missing; an empty text or list leaves its row out. */
export interface Explanation {
  level?: string;
  literal?: string;
  structure?: string;
  explanation?: string;
  alternatives?: string[];
}

const jsonHeaders = (token: string) => ({ "Content-Type": "application/json", Authorization: `Bearer ${token}` });

/**
 * POST /api/explain for the passage. Fails with "Authentication required" (nothing is sent), the answer's
 * error text, "Server error: <status>", "Unknown error", or the transport's own message.
 */
export async function requestExplanation(transcriptionId: unknown, selectedText: string): Promise<Explanation> {
  const token = getStoredToken();
  if (!token) throw new Error("Authentication required");
  const response = await apiFetch(`${getApiBaseUrl()}/api/explain`, {
    method: "POST",
    headers: jsonHeaders(token),
    body: JSON.stringify({ transcription_id: transcriptionId, selected_text: selectedText }),
  });
  if (!response.ok) throw new Error(await errorTextOf(response));
  const answer = (await response.json()) as { explanation?: unknown } | null;
  const explanation = answer !== null && typeof answer === "object" ? answer.explanation : undefined;
  return explanation !== null && typeof explanation === "object" && !Array.isArray(explanation)
    ? (explanation as Explanation)
    : {};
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
