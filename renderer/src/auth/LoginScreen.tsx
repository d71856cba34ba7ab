import { type FormEvent, useEffect, useRef, useState } from "react";
import { apiFetch } from "../backend/apiClient";
import { AuthFrame, inputClass, linkButtonClass, primaryButtonClass, useCooldown } from "./AuthFrame";
import {
  attemptsStorageKey,
  MIN_PASSWORD_LENGTH,
  messageOf,
  parseAttemptCount,
  PUBLIC_RESEND_COOLDOWN_SECONDS,
  RESET_LINK_FROM_ATTEMPTS,
} from "./authScreens";
import { useI18n } from "../i18n/i18n";

export interface LoginScreenProps {
  /** Called with the backend's JSON answer after a successful sign-in or registration. */
  onLogin: (answer: unknown) => void;
  apiUrl: string;
}

function postJson(url: string, body: unknown): Promise<Response> {
  return apiFetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
}

export function LoginScreen({ onLogin, apiUrl }: LoginScreenProps) {
  const { t } = useI18n();
  const [registerMode, setRegisterMode] = useState(false);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(false);
  const [attempts, setAttempts] = useState(0);
  const [resetLoading, setResetLoading] = useState(false);
  const [resetMessage, setResetMessage] = useState("");
  const [unverifiedNotice, setUnverifiedNotice] = useState(false);
  const [resendLoading, setResendLoading] = useState(false);
  const [resendMessage, setResendMessage] = useState("");
  const [resendCooldown, setResendCooldown] = useCooldown();
  // Counts e-mail changes: a counter read that finishes after a newer change belongs to an old address.
  const emailChanges = useRef(0);

  useEffect(() => {
    const change = ++emailChanges.current;
    setResetMessage("");
    setUnverifiedNotice(false);
    setResendMessage("");
    if (email.trim() === "") {
      setAttempts(0);
      return;
    }
    void attemptsStorageKey(email).then((key) => {
      if (change === emailChanges.current) setAttempts(parseAttemptCount(localStorage.getItem(key)));
    });
  }, [email]);

  async function recordFailedAttempt(address: string) {
    const change = emailChanges.current;
    const key = await attemptsStorageKey(address);
    const count = parseAttemptCount(localStorage.getItem(key)) + 1;
    localStorage.setItem(key, String(count));
    if (change === emailChanges.current) setAttempts(count);
  }

  async function clearFailedAttempts(address: string) {
    localStorage.removeItem(await attemptsStorageKey(address));
    setAttempts(0);
  }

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
        if (signIn && response.status === 401) await recordFailedAttempt(email);
        const text = answer?.error;
        setError(text !== undefined && text !== null && String(text) !== "" ? String(text) : "Authentication failed");
        return;
      }
      await clearFailedAttempts(email);
      onLogin(answer);
    } catch (failure) {
      setError(messageOf(failure) || t("login.server_unavailable"));
    } finally {
      setLoading(false);
    }
  }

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

  const hasAddress = email.trim() !== "";
  const showAttempt = !registerMode && attempts > 0 && hasAddress;
  const showResetLine = !registerMode && attempts >= RESET_LINK_FROM_ATTEMPTS && hasAddress && !unverifiedNotice;

  return (
    <AuthFrame>
      <div>
        <p className="text-2xl font-bold uppercase tracking-[0.3em]">Tamberlo</p>
        <p className="mt-1 text-sm text-slate-400">Speak freely, in any language.</p>
      </div>
      <h1 className="mt-4 text-xl font-semibold tracking-wide">{t("login.welcome")}</h1>
      <p className="text-sm text-slate-300">{registerMode ? t("login.register_prompt") : t("login.login_prompt")}</p>
      <form className="flex w-full flex-col gap-3" onSubmit={submit}>
        <input
          className={inputClass}
          type="email"
          name="email"
          autoComplete="email"
          required
          placeholder={t("login.email_placeholder")}
          value={email}
          onChange={(e) => setEmail(e.target.value)}
        />
        <input
          className={inputClass}
          type="password"
          name="password"
          autoComplete={registerMode ? "new-password" : "current-password"}
          required
          minLength={MIN_PASSWORD_LENGTH}
          placeholder={t("login.password_placeholder")}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
        {registerMode && (
          <input
            className={inputClass}
            type="password"
            name="confirmation"
            autoComplete="new-password"
            required
            minLength={MIN_PASSWORD_LENGTH}
            placeholder={t("login.confirm_password_placeholder")}
            value={confirmation}
            onChange={(e) => setConfirmation(e.target.value)}
          />
        )}
        {error && (
          <p role="alert" data-testid="login-error" className="rounded-lg border border-red-500/40 bg-red-500/10 px-3 py-2 text-sm text-red-400">
            {error}
          </p>
        )}
        {showAttempt && (
          <p data-testid="login-attempt" className="text-sm text-red-400">
            {t("login.attempt", { n: attempts })}
          </p>
        )}
        <button type="submit" className={primaryButtonClass} disabled={loading}>
          {registerMode ? t("login.register") : t("login.login")}
        </button>
      </form>
      {registerMode ? (
        <button
          type="button"
          className={linkButtonClass}
          onClick={() => {
            setRegisterMode(false);
            setError("");
            setConfirmation("");
          }}
        >
          {t("login.back_to_login")}
        </button>
      ) : (
        <>
          {showResetLine && (
            <p data-testid="reset-line" className="text-sm text-slate-300">
              {t("login.forgot_password")}{" "}
              <button type="button" className={linkButtonClass} disabled={resetLoading} onClick={requestReset}>
                {t("login.reset_link")}
              </button>
            </p>
          )}
          {resetMessage && (
            <p data-testid="reset-message" className="text-sm text-green-400">
              {resetMessage}
            </p>
          )}
          {unverifiedNotice && (
            <div data-testid="unverified-notice" className="flex flex-col items-center gap-2 rounded-lg border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-sm text-amber-300">
              <p>{t("login.reset_unverified_msg")}</p>
              <button
                type="button"
                className={linkButtonClass}
                disabled={resendLoading || resendCooldown > 0}
                onClick={resendVerification}
              >
                {resendCooldown > 0 ? `${t("login.send_verification")} (${resendCooldown})` : t("login.send_verification")}
              </button>
              {resendMessage && (
                <p data-testid="resend-message" className="text-green-400">
                  {resendMessage}
                </p>
              )}
            </div>
          )}
          <p className="text-sm text-slate-400">
            {t("login.no_account")}{" "}
            <button
              type="button"
              className={linkButtonClass}
              onClick={() => {
                setRegisterMode(true);
                setError("");
              }}
            >
              {t("login.sign_up")}
            </button>
          </p>
        </>
      )}
    </AuthFrame>
  );
}
