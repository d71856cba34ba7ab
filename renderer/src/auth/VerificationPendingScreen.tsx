import { useEffect, useEffectEvent, useState } from "react";
import { apiFetch, bearerHeader } from "../backend/apiClient";
import { failureText } from "../backend/failureText";
import { useI18n } from "../i18n/i18n";
import { AuthFrame, linkButtonClass, primaryButtonClass, ResultMessage, useCooldown } from "./AuthFrame";
import { fetchEmailVerified } from "./authRequests";
import type { ResultLine } from "./loginHooks";
import { RESEND_COOLDOWN_SECONDS, VERIFICATION_POLL_MS } from "./authScreens";

export interface VerificationPendingScreenProps {
  email: string;
  apiUrl: string;
  token: string;
  onVerified: () => void;
  onLogout: () => void;
}

export function VerificationPendingScreen({ email, apiUrl, token, onVerified, onLogout }: VerificationPendingScreenProps) {
  const { t } = useI18n();
  const [resendLoading, setResendLoading] = useState(false);
  const [message, setMessage] = useState<ResultLine>({ text: "", failed: false });
  const [cooldown, setCooldown] = useCooldown();
  const verified = useEffectEvent(() => onVerified());

  // Polls until the address is verified, perhaps on another device; ends with the screen.
  useEffect(() => {
    let active = true;
    const timer = setInterval(async () => {
      try {
        if ((await fetchEmailVerified(apiUrl, token)) === true && active) verified();
      } catch {
        // The next poll tries again.
      }
    }, VERIFICATION_POLL_MS);
    return () => {
      active = false;
      clearInterval(timer);
    };
  }, [apiUrl, token]);

  async function resend() {
    setResendLoading(true);
    setMessage({ text: "", failed: false });
    try {
      const response = await apiFetch(`${apiUrl}/api/auth/resend-verification`, {
        method: "POST",
        headers: { "Content-Type": "application/json", ...bearerHeader(token) },
        body: "{}",
      });
      if (response.ok) {
        setMessage({ text: t("login.verification_sent"), failed: false });
        setCooldown(RESEND_COOLDOWN_SECONDS);
      } else {
        setMessage({ text: t("login.failed_status", { status: response.status }), failed: true });
      }
    } catch (failure) {
      setMessage({ text: failureText(failure, t, "login.server_unavailable"), failed: true });
    } finally {
      setResendLoading(false);
    }
  }

  return (
    <AuthFrame>
      <h1 className="text-xl font-semibold">{t("waiting.title")}</h1>
      <p className="text-sm text-slate-300 wrap-anywhere">{t("waiting.message", { email })}</p>
      <p className="animate-pulse text-sm text-slate-400">{t("waiting.checking")}</p>
      <button type="button" className={primaryButtonClass} disabled={resendLoading || cooldown > 0} onClick={resend}>
        {cooldown > 0 ? `${t("login.send_verification")} (${cooldown})` : t("login.send_verification")}
      </button>
      {message.text && <ResultMessage testId="resend-message" line={message} />}
      <button type="button" className={linkButtonClass} onClick={onLogout}>
        {t("waiting.use_different_email")}
      </button>
    </AuthFrame>
  );
}
