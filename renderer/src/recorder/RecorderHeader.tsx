import { ArrowRight } from "lucide-react";
import { useI18n } from "../i18n/i18n";
import type { UserSettings } from "../preferences/settingsSync";
import { settingsSummary } from "../shared/languages";

/** The title, and a summary of the stored settings (the switch may already show another view mode). */
export function RecorderHeader({ settings }: { settings: UserSettings }) {
  const { t } = useI18n();
  const { source, target } = settingsSummary(settings);
  return (
    <div className="flex items-center justify-between gap-4">
      <h1 className="text-2xl font-bold">{t("recorder.title")}</h1>
      <div
        data-testid="settings-summary"
        className="flex items-center gap-1.5 rounded-full bg-slate-100 px-3 py-1 text-sm font-semibold text-slate-600 dark:bg-slate-800 dark:text-slate-300"
      >
        <span>{source}</span>
        {target !== null ? (
          <>
            <ArrowRight aria-label="→" size={14} />
            <span>{target}</span>
          </>
        ) : (
          <span className="font-normal">{t("recorder.transcription")}</span>
        )}
      </div>
    </div>
  );
}
