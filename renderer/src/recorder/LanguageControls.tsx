import { ArrowLeftRight } from "lucide-react";
import { useI18n } from "../i18n/i18n";
import type { DictationMode, UserSettings } from "../preferences/settingsSync";
import { CONTENT_LANGUAGES, disabledChoice, type LanguageKey, swapped, withLanguage } from "../shared/languages";

interface LanguageControlsProps {
  settings: UserSettings;
  viewMode: DictationMode;
  onModeChange: (mode: DictationMode) => void;
  onSettingsChange: (settings: UserSettings) => void;
}

const MODES: readonly { mode: DictationMode; label: string }[] = [
  { mode: "transcription", label: "recorder.mode_transcription" },
  { mode: "translation", label: "recorder.mode_translation" },
];

/** The operation-mode switch and, under it, the language pickers; all stay usable during a recording. */
export function LanguageControls({ settings, viewMode, onModeChange, onSettingsChange }: LanguageControlsProps) {
  const { t } = useI18n();
  return (
    <div className="flex flex-col items-center gap-3">
      <div className="flex gap-2 rounded-full bg-slate-100 p-1 dark:bg-slate-800">
        {MODES.map(({ mode, label }) => {
          const chosen = mode === viewMode;
          return (
            <button
              key={mode}
              type="button"
              aria-pressed={chosen}
              onClick={() => onModeChange(mode)}
              className={`rounded-full px-4 py-1.5 text-sm font-medium transition-colors ${
                chosen
                  ? "bg-[#2563EB] text-white shadow"
                  : "text-slate-600 hover:bg-white dark:text-slate-300 dark:hover:bg-slate-700"
              }`}
            >
              {t(label)}
            </button>
          );
        })}
      </div>
      <div className="flex items-center gap-3 text-lg font-semibold">
        <LanguagePicker
          which="sourceLang"
          label={t("settings.source_lang")}
          settings={settings}
          viewMode={viewMode}
          onSettingsChange={onSettingsChange}
        />
        {viewMode === "translation" && (
          <>
            <button
              type="button"
              title={t("settings.swap_langs")}
              aria-label={t("settings.swap_langs")}
              onClick={() => onSettingsChange(swapped(settings))}
              className="rounded-full p-1.5 text-slate-500 hover:bg-slate-100 dark:hover:bg-slate-800"
            >
              <ArrowLeftRight aria-hidden="true" size={18} />
            </button>
            <LanguagePicker
              which="targetLang"
              label={t("settings.target_lang")}
              settings={settings}
              viewMode={viewMode}
              onSettingsChange={onSettingsChange}
            />
          </>
        )}
      </div>
    </div>
  );
}

interface LanguagePickerProps {
  which: LanguageKey;
  label: string;
  settings: UserSettings;
  viewMode: DictationMode;
  onSettingsChange: (settings: UserSettings) => void;
}

/** The language code as text, with an invisible drop-down list lying over it. */
function LanguagePicker({ which, label, settings, viewMode, onSettingsChange }: LanguagePickerProps) {
  const { t } = useI18n();
  const blocked = disabledChoice(settings, viewMode, which);
  return (
    <span className="relative rounded-lg px-2 py-1 uppercase hover:bg-slate-100 dark:hover:bg-slate-800">
      <span aria-hidden="true">{settings[which]}</span>
      <select
        title={label}
        aria-label={label}
        value={settings[which]}
        onChange={(event) => onSettingsChange(withLanguage(settings, which, event.target.value))}
        className="absolute inset-0 cursor-pointer opacity-0"
      >
        {CONTENT_LANGUAGES.map((code) => (
          <option key={code} value={code} disabled={code === blocked}>
            {t(`lang.${code}`)}
          </option>
        ))}
      </select>
    </span>
  );
}
