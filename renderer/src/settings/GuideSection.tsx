import { BookOpen, ExternalLink } from "lucide-react";
import { useI18n } from "../i18n/i18n";
import { docsUrl, openExternally } from "../shared/externalLinks";
import { SettingsSection } from "../shared/SettingsSection";

export function GuideSection() {
  const { t, lang } = useI18n();
  return (
    <SettingsSection icon={BookOpen} title={t("settings.guide")}>
      <ol className="flex flex-col gap-3">
        {t("settings.guide_steps").map((step, index) => (
          <li key={index} className="flex items-start gap-3 text-sm text-slate-700 dark:text-slate-300">
            <span className="flex h-6 w-6 shrink-0 items-center justify-center rounded-full bg-blue-100 text-xs font-semibold text-[#2563EB] dark:bg-blue-950/60 dark:text-blue-300">
              {index + 1}
            </span>
            <span className="pt-0.5">{step}</span>
          </li>
        ))}
      </ol>
      <a
        href={docsUrl(lang)}
        target="_blank"
        rel="noreferrer"
        onClick={openExternally}
        className="flex items-center gap-2 self-start text-sm font-medium text-[#2563EB] hover:underline dark:text-blue-400"
      >
        <ExternalLink aria-hidden="true" size={14} />
        {t("settings.view_docs")}
      </a>
    </SettingsSection>
  );
}
