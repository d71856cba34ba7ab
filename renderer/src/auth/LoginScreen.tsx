import { useState } from "react";
import type { AuthSession } from "../backend/apiClient";
import { useI18n } from "../i18n/i18n";
import { AuthFrame, inputClass, linkButtonClass, primaryButtonClass, ResultMessage } from "./AuthFrame";
import { MIN_PASSWORD_LENGTH, RESET_LINK_FROM_ATTEMPTS } from "./authScreens";
import { useFailedAttempts, usePasswordRecovery, useSignInSubmit } from "./loginHooks";

export interface LoginScreenProps {
  /** Called with the session read from the backend's answer after a successful sign-in or registration. */
  onLogin: (session: AuthSession) => void;
  apiUrl: string;
}

export function LoginScreen({ onLogin, apiUrl }: LoginScreenProps) {
  const { t } = useI18n();
  const [registerMode, setRegisterMode] = useState(false);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const failedAttempts = useFailedAttempts(email);
  const { attempts } = failedAttempts;
  const { error, clearError, edited, loading, submit } = useSignInSubmit({
    apiUrl,
    email,
    password,
    confirmation,
    registerMode,
    onLogin,
    attempts: failedAttempts,
  });
  const {
    resetLoading,
    resetMessage,
    unverifiedNotice,
    resendLoading,
    resendMessage,
    resendCooldown,
    requestReset,
    resendVerification,
  } = usePasswordRecovery(apiUrl, email);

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
          onChange={(e) => {
            setEmail(e.target.value);
            edited("email");
          }}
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
          onChange={(e) => {
            setPassword(e.target.value);
            edited("password");
          }}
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
            onChange={(e) => {
              setConfirmation(e.target.value);
              edited("confirmation");
            }}
          />
        )}
        {error && (
          <p
            role="alert"
            className="rounded-lg border border-red-500/40 bg-red-500/10 px-3 py-2 text-sm text-red-400 wrap-anywhere"
          >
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
            clearError();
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
          {resetMessage.text && <ResultMessage testId="reset-message" line={resetMessage} />}
          {unverifiedNotice && (
            <div
              data-testid="unverified-notice"
              className="flex flex-col items-center gap-2 rounded-lg border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-sm text-amber-300"
            >
              <p>{t("login.reset_unverified_msg")}</p>
              <button
                type="button"
                className={linkButtonClass}
                disabled={resendLoading || resendCooldown > 0}
                onClick={resendVerification}
              >
                {resendCooldown > 0 ? `${t("login.send_verification")} (${resendCooldown})` : t("login.send_verification")}
              </button>
              {resendMessage.text && <ResultMessage testId="resend-message" line={resendMessage} />}
            </div>
          )}
          <p className="text-sm text-slate-400">
            {t("login.no_account")}{" "}
            <button
              type="button"
              className={linkButtonClass}
              onClick={() => {
                setRegisterMode(true);
                clearError();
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
