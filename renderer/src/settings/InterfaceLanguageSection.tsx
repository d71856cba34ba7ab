import { Globe } from "lucide-react";
import { INTERFACE_LANGUAGES, useI18n } from "../i18n/i18n";
import { SettingsSection } from "../shared/SettingsSection";

export function InterfaceLanguageSection() {
  const { t, lang, setLang } = useI18n();
  return (
    <SettingsSection icon={Globe} title={t("settings.interface_lang")}>
      <div className="grid grid-cols-3 gap-2">
        {INTERFACE_LANGUAGES.map(({ value, label, flag }) => {
          const chosen = value === lang;
          return (
            <button
              key={value}
              type="button"
              aria-pressed={chosen}
              onClick={() => setLang(value)}
              className={`flex items-center justify-center gap-2 rounded-xl border px-3 py-2.5 text-sm font-medium transition-colors ${
                chosen
                  ? "border-[#2563EB] bg-blue-50 text-[#2563EB] dark:bg-blue-950/40 dark:text-blue-300"
                  : "border-slate-200 text-slate-700 hover:bg-slate-50 dark:border-slate-700 dark:text-slate-300 dark:hover:bg-slate-800"
              }`}
            >
              <span aria-hidden="true">{flag}</span>
              {label}
            </button>
          );
        })}
      </div>
    </SettingsSection>
  );
}
