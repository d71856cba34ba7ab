// What the sign-in screen does, by concern: the failed-sign-in counter of the typed address, the sign-in or
// registration request, and the password reset with the resend of the verification mail.
import { type FormEvent, useCallback, useEffect, useRef, useState } from "react";
import { type AuthSession, parseLoginPayload } from "../backend/apiClient";
import { readJson, refusalOf } from "../backend/answers";
import { failureText } from "../backend/failureText";
import { useI18n } from "../i18n/i18n";
import { useCooldown } from "./AuthFrame";
import { forbiddenReason, postJson } from "./authRequests";
import { attemptsStorageKey, parseAttemptCount, PUBLIC_RESEND_COOLDOWN_SECONDS } from "./authScreens";

/** The stored count of failed sign-ins for the typed address, read again whenever the address changes. */
export function useFailedAttempts(email: string) {
  const [attempts, setAttempts] = useState(0);
  // Counts e-mail changes: a counter read that finishes after a newer change belongs to an old address.
  const emailChanges = useRef(0);

  useEffect(() => {
    const change = ++emailChanges.current;
    if (email.trim() === "") {
      setAttempts(0);
      return;
    }
    void attemptsStorageKey(email).then((key) => {
      if (change === emailChanges.current) setAttempts(parseAttemptCount(localStorage.getItem(key)));
    });
  }, [email]);

  const recordFailed = useCallback(async (address: string) => {
    const change = emailChanges.current;
    const key = await attemptsStorageKey(address);
    const count = parseAttemptCount(localStorage.getItem(key)) + 1;
    localStorage.setItem(key, String(count));
    if (change === emailChanges.current) setAttempts(count);
  }, []);

  const clear = useCallback(async (address: string) => {
    localStorage.removeItem(await attemptsStorageKey(address));
    setAttempts(0);
  }, []);

  return { attempts, recordFailed, clear };
}

export interface SignInRequest {
  apiUrl: string;
  email: string;
  password: string;
  confirmation: string;
  registerMode: boolean;
  onLogin: (session: AuthSession) => void;
  attempts: Pick<ReturnType<typeof useFailedAttempts>, "recordFailed" | "clear">;
}

/** A field of the sign-in form. */
export type FormField = "email" | "password" | "confirmation";

/**
 * The form's error box: its text and the fields it is about, so that it goes when the user edits one of
 * them (a refusal of the backend is about what was sent; an unreachable service about no field).
 */
interface FormError {
  text: string;
  about: readonly FormField[];
}

const NO_ERROR: FormError = { text: "", about: [] };
const SENT_FIELDS: readonly FormField[] = ["email", "password"];

/** The form's submission: sign-in or registration, with its error text and busy flag. */
export function useSignInSubmit({ apiUrl, email, password, confirmation, registerMode, onLogin, attempts }: SignInRequest) {
  const { t } = useI18n();
  const [formError, setFormError] = useState<FormError>(NO_ERROR);
  const [loading, setLoading] = useState(false);
  const fail = (text: string, about: readonly FormField[] = []) => setFormError({ text, about });

  async function submit(event: FormEvent) {
    event.preventDefault();
    setFormError(NO_ERROR);
    if (registerMode && password !== confirmation) {
      fail(t("login.passwords_mismatch"), ["password", "confirmation"]);
      return;
    }
    const signIn = !registerMode;
    setLoading(true);
    try {
      const response = await postJson(`${apiUrl}/api/auth/${signIn ? "login" : "register"}`, { email, password });
      // A proxy's or a server's own error page: the service is not there, whatever the status.
      if (!(response.headers.get("content-type") ?? "").includes("application/json")) {
        fail(t("login.server_unavailable"));
        return;
      }
      if (!response.ok) {
        const refusal = await refusalOf(response);
        // Only the backend's own refusal of the password counts, not a body it could not even write.
        if (signIn && response.status === 401 && refusal.kind === "refused") await attempts.recordFailed(email);
        if (refusal.kind === "refused") fail(refusal.showsMessage ? refusal.message : t("login.auth_failed"), SENT_FIELDS);
        else fail(failureText(refusal, t));
        return;
      }
      const session = parseLoginPayload(await readJson(response));
      if (!session) {
        console.warn("[App] Invalid auth payload from login endpoint");
        fail(t("error.unreadable"));
        return;
      }
      await attempts.clear(email);
      onLogin(session);
    } catch (failure) {
      fail(failureText(failure, t, "login.server_unavailable"));
    } finally {
      setLoading(false);
    }
  }

  const clearError = useCallback(() => setFormError(NO_ERROR), []);
  /** The user edits `field`: an error about it no longer applies. */
  const edited = useCallback(
    (field: FormField) => setFormError((current) => (current.about.includes(field) ? NO_ERROR : current)),
    [],
  );

  return { error: formError.text, clearError, edited, loading, submit };
}

/** A result line of the reset or the resend: what happened, and whether it is a failure. */
export interface ResultLine {
  text: string;
  failed: boolean;
}

const NO_LINE: ResultLine = { text: "", failed: false };
const succeeded = (text: string): ResultLine => ({ text, failed: false });
const failed = (text: string): ResultLine => ({ text, failed: true });

/**
 * The reset link's request and, when the address is not verified yet, the public resend of the
 * verification mail; what either showed goes when the address changes.
 */
export function usePasswordRecovery(apiUrl: string, email: string) {
  const { t } = useI18n();
  const [resetLoading, setResetLoading] = useState(false);
  const [resetMessage, setResetMessage] = useState(NO_LINE);
  const [unverifiedNotice, setUnverifiedNotice] = useState(false);
  const [resendLoading, setResendLoading] = useState(false);
  const [resendMessage, setResendMessage] = useState(NO_LINE);
  const [resendCooldown, setResendCooldown] = useCooldown();

  useEffect(() => {
    setResetMessage(NO_LINE);
    setUnverifiedNotice(false);
    setResendMessage(NO_LINE);
  }, [email]);

  async function requestReset() {
    setResetLoading(true);
    setResetMessage(NO_LINE);
    setResendMessage(NO_LINE);
    try {
      const response = await postJson(`${apiUrl}/api/auth/forgot-password`, { email });
      if (response.status === 403) {
        const reason = await forbiddenReason(response);
        if (reason.error === "account_not_verified") setUnverifiedNotice(true);
        else setResetMessage(failed(reason.message ?? t("login.forbidden")));
      } else if (response.ok) {
        setUnverifiedNotice(false);
        setResetMessage(succeeded(t("login.reset_sent")));
      } else {
        setResetMessage(failed(t("login.failed_status", { status: response.status })));
      }
    } catch (failure) {
      setResetMessage(failed(failureText(failure, t, "login.server_unavailable")));
    } finally {
      setResetLoading(false);
    }
  }

  async function resendVerification() {
    setResendLoading(true);
    setResendMessage(NO_LINE);
    try {
      const response = await postJson(`${apiUrl}/api/auth/resend-verification-public`, { email });
      if (response.ok) {
        setResendMessage(succeeded(t("login.verification_sent")));
        setResendCooldown(PUBLIC_RESEND_COOLDOWN_SECONDS);
      } else {
        setResendMessage(failed(t("login.failed_status", { status: response.status })));
      }
    } catch (failure) {
      setResendMessage(failed(failureText(failure, t, "login.server_unavailable")));
    } finally {
      setResendLoading(false);
    }
  }

  return {
    resetLoading,
    resetMessage,
    unverifiedNotice,
    resendLoading,
    resendMessage,
    resendCooldown,
    requestReset,
    resendVerification,
  };
}
