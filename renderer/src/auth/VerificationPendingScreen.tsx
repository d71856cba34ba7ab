import { useEffect, useEffectEvent, useState } from "react";
import { apiFetch, bearerHeader } from "../backend/apiClient";
import { failureText } from "../backend/failureText";
import { useI18n } from "../i18n/i18n";
import { AuthFrame, linkButtonClass, primaryButtonClass, useCooldown } from "./AuthFrame";
import { fetchEmailVerified } from "./authRequests";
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
  const [message, setMessage] = useState("");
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
    setMessage("");
    try {
      const response = await apiFetch(`${apiUrl}/api/auth/resend-verification`, {
        method: "POST",
        headers: { "Content-Type": "application/json", ...bearerHeader(token) },
        body: "{}",
      });
      if (response.ok) {
        setMessage(t("login.verification_sent"));
        setCooldown(RESEND_COOLDOWN_SECONDS);
      } else {
        setMessage(t("login.failed_status", { status: response.status }));
      }
    } catch (failure) {
      setMessage(failureText(failure, t, "login.server_unavailable"));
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
      {message && (
        <p data-testid="resend-message" className="text-sm text-green-400 wrap-anywhere">
          {message}
        </p>
      )}
      <button type="button" className={linkButtonClass} onClick={onLogout}>
        {t("waiting.use_different_email")}
      </button>
    </AuthFrame>
  );
}
