// The account: its web page, and the deletion confirmed with the password, which ends with the sign-out.
import { ExternalLink, UserRound } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { failureText } from "../backend/failureText";
import { isRequestFailure } from "../backend/requestFailure";
import { type Translate, useI18n } from "../i18n/i18n";
import { ACCOUNT_PAGE_URL, openExternally } from "../shared/externalLinks";
import { SettingsSection } from "../shared/SettingsSection";
import { deleteAccount, scheduleSignOut } from "./accountApi";

export interface AccountSectionProps {
  authToken: string;
  apiUrl: string;
  onLogout: () => void;
}

/** The backend's own reason as it sent it; a refusal without one reads as the section's own text. */
function deletionFailureText(failure: unknown, t: Translate): string {
  if (isRequestFailure(failure) && failure.kind === "refused" && !failure.showsMessage) return t("settings.delete_account_error");
  return failureText(failure, t, "settings.delete_account_error");
}

export function AccountSection({ authToken, apiUrl, onLogout }: AccountSectionProps) {
  const { t } = useI18n();
  const [confirming, setConfirming] = useState(false);
  const [password, setPassword] = useState("");
  // The failure itself, not its text: the text follows a change of the interface language.
  const [failure, setFailure] = useState<unknown>(null);
  const [deleting, setDeleting] = useState(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const confirm = async () => {
    if (!password || !authToken || !apiUrl || deleting) return;
    setDeleting(true);
    setFailure(null);
    let failed: unknown = null;
    try {
      await deleteAccount(apiUrl, authToken, password);
      // The account is gone whether or not the page is still shown: the sign-out follows regardless.
      scheduleSignOut(onLogout);
    } catch (error) {
      failed = error ?? new Error("deletion failed");
    }
    if (!mounted.current) return;
    if (failed === null) setConfirming(false);
    else setFailure(failed);
    setDeleting(false);
  };

  const cancel = () => {
    setConfirming(false);
    setPassword("");
    setFailure(null);
  };

  return (
    <SettingsSection icon={UserRound} title={t("settings.account")} testId="account-section">
      <a
        href={ACCOUNT_PAGE_URL}
        target="_blank"
        rel="noreferrer"
        onClick={openExternally}
        className="flex items-center gap-2 text-sm font-medium text-[#2563EB] hover:underline dark:text-blue-400"
      >
        <ExternalLink aria-hidden="true" size={14} />
        {t("settings.manage_online")}
      </a>
      <div className="border-t border-slate-100 pt-4 dark:border-slate-800">
        <p className="text-sm font-semibold text-red-600 dark:text-red-400">{t("settings.delete_account")}</p>
        <p className="mt-0.5 text-xs text-slate-500 dark:text-slate-400">{t("settings.delete_account_desc")}</p>
        {!confirming ? (
          <button
            type="button"
            onClick={() => setConfirming(true)}
            className="mt-3 rounded-lg border border-red-200 px-3 py-1.5 text-sm font-medium text-red-600 hover:bg-red-50 dark:border-red-900 dark:text-red-400 dark:hover:bg-red-950/40"
          >
            {t("settings.delete_account_btn")}
          </button>
        ) : (
          <div
            role="group"
            aria-label={t("settings.delete_account")}
            className="mt-3 flex min-w-0 flex-col gap-3 rounded-xl border border-red-200 bg-red-50 p-4 dark:border-red-900 dark:bg-red-950/30"
          >
            <p className="text-sm text-red-700 dark:text-red-300">{t("settings.delete_account_confirm")}</p>
            <input
              type="password"
              value={password}
              placeholder={t("settings.password_placeholder")}
              onChange={(event) => setPassword(event.target.value)}
              className="rounded-lg border border-red-200 bg-white px-3 py-2 text-sm text-slate-900 outline-none focus:border-red-400 dark:border-red-900 dark:bg-slate-900 dark:text-slate-100"
            />
            {failure !== null && (
              <p role="alert" className="text-sm text-red-600 wrap-anywhere dark:text-red-400">
                {deletionFailureText(failure, t)}
              </p>
            )}
            <div className="flex gap-2">
              <button
                type="button"
                disabled={deleting || password === ""}
                onClick={() => void confirm()}
                className="rounded-lg bg-red-600 px-4 py-1.5 text-sm font-medium text-white hover:bg-red-700 disabled:cursor-not-allowed disabled:opacity-50"
              >
                {deleting ? "..." : t("settings.confirm")}
              </button>
              {/* Once the deletion is on its way it cannot be called back: Cancel waits for its answer. */}
              <button
                type="button"
                disabled={deleting}
                onClick={cancel}
                className="rounded-lg px-4 py-1.5 text-sm text-slate-600 hover:bg-white disabled:cursor-not-allowed disabled:opacity-50 dark:text-slate-300 dark:hover:bg-slate-800"
              >
                {t("cancel")}
              </button>
            </div>
          </div>
        )}
      </div>
    </SettingsSection>
  );
}
