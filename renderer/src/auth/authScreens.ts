// The sign-in side of the main page: the failed-sign-in counter and the screens shown while nobody is
// signed in or the address is not yet verified.
export const MIN_PASSWORD_LENGTH = 8;
export const RESET_LINK_FROM_ATTEMPTS = 3;
export const VERIFICATION_POLL_MS = 5_000;
export const RESEND_COOLDOWN_SECONDS = 30;
export const PUBLIC_RESEND_COOLDOWN_SECONDS = 15;
const ATTEMPTS_PREFIX = "login_attempts_";

/** "login_attempts_" + the SHA-256 hex of the trimmed, lower-cased address, so the address itself is not stored. */
export async function attemptsStorageKey(email: string): Promise<string> {
  const bytes = new TextEncoder().encode(email.trim().toLowerCase());
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return ATTEMPTS_PREFIX + Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/** The stored count: its leading digits, anything unreadable counting as 0. */
export function parseAttemptCount(stored: string | null): number {
  const count = stored === null ? NaN : parseInt(stored, 10);
  return Number.isFinite(count) && count > 0 ? count : 0;
}
