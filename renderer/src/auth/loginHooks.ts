// What the sign-in screen does, by concern: the failed-sign-in counter of the typed address, the sign-in or
// registration request, and the password reset with the resend of the verification mail.
import { type FormEvent, useCallback, useEffect, useRef, useState } from "react";
import { apiFetch } from "../backend/apiClient";
import { useI18n } from "../i18n/i18n";
import { useCooldown } from "./AuthFrame";
import { attemptsStorageKey, messageOf, parseAttemptCount, PUBLIC_RESEND_COOLDOWN_SECONDS } from "./authScreens";

function postJson(url: string, body: unknown): Promise<Response> {
  return apiFetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
}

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
  onLogin: (answer: unknown) => void;
  attempts: Pick<ReturnType<typeof useFailedAttempts>, "recordFailed" | "clear">;
}

/** The form's submission: sign-in or registration, with its error text and busy flag. */
export function useSignInSubmit({ apiUrl, email, password, confirmation, registerMode, onLogin, attempts }: SignInRequest) {
  const { t } = useI18n();
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(false);

  async function submit(event: FormEvent) {
    event.preventDefault();
    setError("");
    if (registerMode && password !== confirmation) {
      setError(t("login.passwords_mismatch"));
      return;
    }
    const signIn = !registerMode;
    setLoading(true);
    try {
      const response = await postJson(`${apiUrl}/api/auth/${signIn ? "login" : "register"}`, { email, password });
      if (!(response.headers.get("content-type") ?? "").includes("application/json")) {
        setError(t("login.server_unavailable"));
        return;
      }
      const answer = (await response.json()) as { error?: unknown } | null;
      if (!response.ok) {
        if (signIn && response.status === 401) await attempts.recordFailed(email);
        const text = answer?.error;
        setError(text !== undefined && text !== null && String(text) !== "" ? String(text) : "Authentication failed");
        return;
      }
      await attempts.clear(email);
      onLogin(answer);
    } catch (failure) {
      setError(messageOf(failure) || t("login.server_unavailable"));
    } finally {
      setLoading(false);
    }
  }

  return { error, setError, loading, submit };
}

/**
 * The reset link's request and, when the address is not verified yet, the public resend of the
 * verification mail; what either showed goes when the address changes.
 */
export function usePasswordRecovery(apiUrl: string, email: string) {
  const { t } = useI18n();
  const [resetLoading, setResetLoading] = useState(false);
  const [resetMessage, setResetMessage] = useState("");
  const [unverifiedNotice, setUnverifiedNotice] = useState(false);
  const [resendLoading, setResendLoading] = useState(false);
  const [resendMessage, setResendMessage] = useState("");
  const [resendCooldown, setResendCooldown] = useCooldown();

  useEffect(() => {
    setResetMessage("");
    setUnverifiedNotice(false);
    setResendMessage("");
  }, [email]);

  async function requestReset() {
    setResetLoading(true);
    setResetMessage("");
    setResendMessage("");
    try {
      const response = await postJson(`${apiUrl}/api/auth/forgot-password`, { email });
      if (response.status === 403) {
        let body: { error?: unknown; message?: unknown } = {};
        try {
          body = ((await response.json()) as typeof body | null) ?? {};
        } catch {
          body = {};
        }
        if (body.error === "account_not_verified") setUnverifiedNotice(true);
        else setResetMessage(body.message ? String(body.message) : "Forbidden");
      } else if (response.ok) {
        setUnverifiedNotice(false);
        setResetMessage(t("login.reset_sent"));
      } else {
        setResetMessage(`Failed (${response.status})`);
      }
    } catch (failure) {
      setResetMessage(messageOf(failure) || t("login.server_unavailable"));
    } finally {
      setResetLoading(false);
    }
  }

  async function resendVerification() {
    setResendLoading(true);
    setResendMessage("");
    try {
      const response = await postJson(`${apiUrl}/api/auth/resend-verification-public`, { email });
      if (response.ok) {
        setResendMessage(t("login.verification_sent"));
        setResendCooldown(PUBLIC_RESEND_COOLDOWN_SECONDS);
      } else {
        setResendMessage(`Failed (${response.status})`);
      }
    } catch (failure) {
      setResendMessage(messageOf(failure) || t("login.server_unavailable"));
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
