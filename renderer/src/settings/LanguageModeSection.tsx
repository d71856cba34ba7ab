import { ArrowLeftRight, ChevronDown, Languages } from "lucide-react";
import { useI18n } from "../i18n/i18n";
import type { DictationMode, UserSettings } from "../preferences/settingsSync";
import { CONTENT_LANGUAGES, type LanguageKey, swapped, withLanguage } from "../shared/languages";
import { SettingsSection } from "../shared/SettingsSection";

const MODES: readonly { mode: DictationMode; label: string }[] = [
  { mode: "transcription", label: "settings.transcription_only" },
  { mode: "translation", label: "settings.translate" },
];

export function LanguageModeSection({
  settings,
  onChange,
}: {
  settings: UserSettings;
  onChange: (settings: UserSettings) => void;
}) {
  const { t } = useI18n();
  const translating = settings.mode === "translation";
  return (
    <SettingsSection icon={Languages} title={t("settings.lang_mode")}>
      <div className="flex flex-col gap-2">
        <p className="text-sm font-medium text-slate-900 dark:text-slate-100">{t("settings.operation_mode")}</p>
        <div className="grid grid-cols-2 gap-1 rounded-xl bg-slate-100 p-1 dark:bg-slate-800">
          {MODES.map(({ mode, label }) => {
            const chosen = mode === settings.mode;
            return (
              <button
                key={mode}
                type="button"
                aria-pressed={chosen}
                onClick={() => onChange({ ...settings, mode })}
                className={`rounded-lg px-3 py-2 text-sm font-medium transition-colors ${
                  chosen
                    ? "bg-white text-[#2563EB] shadow-sm dark:bg-slate-900 dark:text-blue-300"
                    : "text-slate-600 hover:text-slate-900 dark:text-slate-400 dark:hover:text-slate-200"
                }`}
              >
                {t(label)}
              </button>
            );
          })}
        </div>
      </div>
      <div className="flex items-end gap-3">
        <LanguageSelect
          which="sourceLang"
          label={t("settings.source_lang")}
          settings={settings}
          disabledCode={translating ? settings.targetLang : null}
          onChange={onChange}
        />
        <button
          type="button"
          title={t("settings.swap_langs")}
          aria-label={t("settings.swap_langs")}
          onClick={() => onChange(swapped(settings))}
          className="mb-0.5 rounded-xl border border-slate-200 p-2.5 text-slate-600 hover:bg-slate-100 dark:border-slate-700 dark:text-slate-300 dark:hover:bg-slate-800"
        >
          <ArrowLeftRight aria-hidden="true" size={16} />
        </button>
        <LanguageSelect
          which="targetLang"
          label={t("settings.target_lang")}
          settings={settings}
          disabledCode={settings.sourceLang}
          inactive={!translating}
          onChange={onChange}
        />
      </div>
    </SettingsSection>
  );
}

function LanguageSelect({
  which,
  label,
  settings,
  disabledCode,
  inactive = false,
  onChange,
}: {
  which: LanguageKey;
  label: string;
  settings: UserSettings;
  disabledCode: string | null;
  inactive?: boolean;
  onChange: (settings: UserSettings) => void;
}) {
  const { t } = useI18n();
  return (
    <label className={`flex min-w-0 flex-1 flex-col gap-1.5 ${inactive ? "pointer-events-none opacity-40" : ""}`}>
      <span className="text-xs font-medium text-slate-500 dark:text-slate-400">{label}</span>
      {/* Drawn by the page, not the toolkit: WebKitGTK's own drop-down ignores the dark colours. */}
      <span className="relative">
        <select
          aria-label={label}
          value={settings[which]}
          disabled={inactive}
          onChange={(event) => onChange(withLanguage(settings, which, event.target.value))}
          className="w-full appearance-none rounded-xl border border-slate-200 bg-white py-2 pr-9 pl-3 text-sm text-slate-900 dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100 dark:[color-scheme:dark]"
        >
          {CONTENT_LANGUAGES.map((code) => (
            <option key={code} value={code} disabled={code === disabledCode}>
              {t(`lang.${code}`)}
            </option>
          ))}
        </select>
        <ChevronDown
          aria-hidden="true"
          size={16}
          className="pointer-events-none absolute top-1/2 right-3 -translate-y-1/2 text-slate-400"
        />
      </span>
    </label>
  );
}
