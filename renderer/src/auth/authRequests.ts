// The sign-in side's backend calls and how their answers are read: the backend is outside the app, so an
// answer of another shape is a failure here, never a value the screens have to guess at.
import * as v from "valibot";
import { apiFetch, apiRequest } from "../backend/apiClient";
import { optionalText, readJson } from "../backend/answers";

export function postJson(url: string, body: unknown): Promise<Response> {
  return apiFetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
}

// The verified flag is read only when it is a boolean: any other value says nothing either way.
const meAnswer = v.object({ user: v.object({ email_verified: v.fallback(v.nullable(v.boolean()), null) }) });

/**
 * Whether the backend holds the address as verified: true or false, or null when it does not say. Fails with a
 * `RequestFailure` for a refusal, a failed transport or an answer without a user.
 */
export async function fetchEmailVerified(apiUrl: string, token: string): Promise<boolean | null> {
  const answer = await apiRequest("/api/auth/me", { schema: meAnswer, what: "account check", baseUrl: apiUrl, token });
  return answer.user.email_verified;
}

const forbiddenAnswer = v.object({ error: optionalText(), message: optionalText() });

/** The reason of a refused reset: its error code and message, each null when absent or unreadable. */
export async function forbiddenReason(response: Response): Promise<{ error: string | null; message: string | null }> {
  let body: unknown = {};
  try {
    body = await readJson(response);
  } catch {
    // An answer that cannot be read says nothing more than its status.
  }
  const read = v.safeParse(forbiddenAnswer, body);
  return read.success ? read.output : { error: null, message: null };
}
