// The account's two backend calls: the allowance used, and the deletion confirmed by the password.
import { apiFetch } from "../backend/apiClient";
import type { UsageInfo } from "./usage";

/** The usage answer, or null when the backend refused it or could not be reached. */
export async function fetchUsage(apiUrl: string, token: string): Promise<UsageInfo | null> {
  try {
    const response = await apiFetch(`${apiUrl}/api/user/usage`, {
      headers: { Authorization: `Bearer ${token}`, "x-platform": "desktop" },
    });
    if (!response.ok) return null;
    const body: unknown = await response.json();
    return body !== null && typeof body === "object" ? (body as UsageInfo) : null;
  } catch {
    return null;
  }
}

/**
 * Deletes the account. Resolves null when it is done, else the text to show: the backend's error, the
 * fallback text, or the message of what failed on the way (the transport, an answer that is not JSON).
 */
export async function deleteAccount(apiUrl: string, token: string, password: string, fallback: string): Promise<string | null> {
  try {
    const response = await apiFetch(`${apiUrl}/api/user/account`, {
      method: "DELETE",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: JSON.stringify({ password }),
    });
    if (response.ok) return null;
    const body: unknown = await response.json();
    const error = body !== null && typeof body === "object" ? (body as { error?: unknown }).error : undefined;
    return typeof error === "string" && error !== "" ? error : fallback;
  } catch (error) {
    const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
    return text || fallback;
  }
}

/** The user is signed out this long after a deletion, whether or not the page is still shown. */
export const SIGN_OUT_DELAY_MS = 1500;

/** A timer of the page, not of the section: leaving the settings page does not cancel the sign-out. */
export function scheduleSignOut(onLogout: () => void): void {
  setTimeout(onLogout, SIGN_OUT_DELAY_MS);
}
