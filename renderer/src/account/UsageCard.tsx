// The allowance left in the account's current window. Absent until the backend has answered once with a
// usage record; a failed request leaves what is shown (nothing, or the last record) as it is.
import { Gauge } from "lucide-react";
import { useEffect, useState } from "react";
import { useI18n } from "../i18n/i18n";
import { SettingsSection } from "../shared/SettingsSection";
import { fetchUsage } from "./accountApi";
import { formatDuration, showsWelcomeBonus, type UsageInfo, usageBar, windowKey } from "./usage";

const BAR_COLOURS = { red: "bg-red-500", amber: "bg-amber-500", green: "bg-green-500" } as const;

export interface UsageCardProps {
  authToken: string;
  apiUrl: string;
}

export function UsageCard({ authToken, apiUrl }: UsageCardProps) {
  const { t } = useI18n();
  const [usage, setUsage] = useState<UsageInfo | null>(null);

  useEffect(() => {
    if (!authToken || !apiUrl) return;
    // An answer overtaken by a newer token or address is dropped.
    let current = true;
    fetchUsage(apiUrl, authToken).then(
      (answer) => {
        if (current) setUsage(answer);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [authToken, apiUrl]);

  if (!usage) return null;
  const bar = usageBar(usage.used_seconds, usage.limit_seconds);
  return (
    <SettingsSection icon={Gauge} title={t("settings.usage")} testId="usage-card">
      <div className="flex items-start justify-between gap-4">
        <div className="shrink-0">
          <p data-testid="usage-remaining" className="text-3xl font-bold text-slate-900 dark:text-slate-50">
            {formatDuration(usage.remaining_seconds)}
          </p>
          <p className="mt-1 text-sm text-slate-500 dark:text-slate-400">
            {t("settings.usage_remaining", { window: t(windowKey(usage.window)) })}
          </p>
        </div>
        <div className="flex min-w-0 flex-col items-end gap-1">
          {usage.tier && (
            <span
              data-testid="usage-tier"
              className="max-w-full rounded-full bg-blue-100 px-2.5 py-0.5 text-xs font-semibold text-[#2563EB] uppercase wrap-anywhere dark:bg-blue-950/60 dark:text-blue-300"
            >
              {usage.tier}
            </span>
          )}
          {showsWelcomeBonus(usage) && (
            <span data-testid="usage-bonus" className="text-xs text-green-600 dark:text-green-400">
              {t("settings.usage_first_month_bonus")}
            </span>
          )}
        </div>
      </div>
      <div
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(bar.widthPercent)}
        className="h-2 w-full overflow-hidden rounded-full bg-slate-100 dark:bg-slate-800"
      >
        <div
          data-testid="usage-bar"
          data-colour={bar.colour}
          className={`h-full rounded-full transition-all ${BAR_COLOURS[bar.colour]}`}
          style={{ width: `${bar.widthPercent}%` }}
        />
      </div>
      <p data-testid="usage-used" className="-mt-2 text-xs text-slate-500 dark:text-slate-400">
        {t("settings.usage_used", { used: formatDuration(usage.used_seconds), limit: formatDuration(usage.limit_seconds) })}
      </p>
    </SettingsSection>
  );
}
