import { LoaderCircle } from "lucide-react";
import { useI18n } from "../i18n/i18n";
import type { UserSettings } from "../preferences/settingsSync";
import type { StatusKey } from "./recorderState";

/** While a result is awaited: the live text so far with the progress line, or a pulsing placeholder. */
export function ProcessingBox({
  liveText,
  statusLine,
  settings,
}: {
  liveText: string;
  statusLine: StatusKey;
  settings: UserSettings;
}) {
  const { t } = useI18n();
  return (
    <div data-testid="processing-box" className="w-full rounded-2xl border border-slate-200 p-5 dark:border-slate-800">
      {liveText !== "" ? (
        <>
          <div className="mb-1 text-xs font-semibold text-slate-400">
            {t("recorder.source")} ({settings.sourceLang})
          </div>
          <p className="whitespace-pre-wrap wrap-anywhere">{liveText}</p>
          <div className="mt-3 flex items-center gap-2 text-sm text-slate-500">
            <LoaderCircle aria-hidden="true" size={16} className="animate-spin" />
            <span>{t(statusLine || "recorder.processing")}</span>
          </div>
        </>
      ) : (
        <div data-testid="processing-placeholder" className="flex animate-pulse flex-col gap-3">
          <div className="h-3 w-1/3 rounded bg-slate-200 dark:bg-slate-700" />
          <div className="h-3 w-full rounded bg-slate-200 dark:bg-slate-700" />
          <div className="h-3 w-2/3 rounded bg-slate-200 dark:bg-slate-700" />
        </div>
      )}
    </div>
  );
}
