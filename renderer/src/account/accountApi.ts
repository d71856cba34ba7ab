// The account's two backend calls: the allowance used, and the deletion confirmed by the password.
import * as v from "valibot";
import { apiFetch, bearerHeader } from "../backend/apiClient";
import { flag, number, optionalText, readAnswer, readJson, refusalOf, text } from "../backend/answers";
import type { UsageInfo } from "./usage";

// The three durations are what the card is made of: an answer without one of them is no usage at all, never
// "0s left". A duration sent as numeric text still reads.
const seconds = v.pipe(number(null), v.number());
const usageAnswer = v.object({
  used_seconds: seconds,
  limit_seconds: seconds,
  remaining_seconds: seconds,
  window: text(),
  tier: optionalText(),
  first_month: flag(),
});

/** The usage answer; fails with a `RequestFailure` when refused, unreachable or not a usage record. */
export async function fetchUsage(apiUrl: string, token: string): Promise<UsageInfo> {
  const response = await apiFetch(`${apiUrl}/api/user/usage`, {
    headers: { ...bearerHeader(token), "x-platform": "desktop" },
  });
  if (!response.ok) throw await refusalOf(response);
  return readAnswer(usageAnswer, await readJson(response), "usage");
}

/** Deletes the account; fails with a `RequestFailure` (a refusal carries the backend's own reason, if any). */
export async function deleteAccount(apiUrl: string, token: string, password: string): Promise<void> {
  const response = await apiFetch(`${apiUrl}/api/user/account`, {
    method: "DELETE",
    headers: { "Content-Type": "application/json", ...bearerHeader(token) },
    body: JSON.stringify({ password }),
  });
  if (!response.ok) throw await refusalOf(response);
}

/** The user is signed out this long after a deletion, whether or not the page is still shown. */
export const SIGN_OUT_DELAY_MS = 1500;

/** A timer of the page, not of the section: leaving the settings page does not cancel the sign-out. */
export function scheduleSignOut(onLogout: () => void): void {
  setTimeout(onLogout, SIGN_OUT_DELAY_MS);
}
