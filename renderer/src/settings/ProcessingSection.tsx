import { Sparkles } from "lucide-react";
import { useI18n } from "../i18n/i18n";
import type { DictationMode } from "../preferences/settingsSync";
import { SettingRow, SettingsSection, Toggle } from "../shared/SettingsSection";
import { OUTPUT_FORMATS, WRITING_TONES } from "../shared/writingOptions";

export interface ProcessingSectionProps {
  mode: DictationMode;
  autoReformulate: boolean;
  onAutoReformulateChange: (on: boolean) => void;
  panelOn: boolean;
  onPanelToggle: () => void;
  writingTone: string;
  onWritingToneChange: (tone: string) => void;
  writingFormat: string;
  onWritingFormatChange: (format: string) => void;
}

export function ProcessingSection(props: ProcessingSectionProps) {
  const { t } = useI18n();
  const { autoReformulate, panelOn } = props;
  return (
    <SettingsSection icon={Sparkles} title={t("settings.processing")}>
      <SettingRow
        title={t("settings.auto_reformulate")}
        description={t(
          props.mode === "translation"
            ? "settings.auto_reformulate_desc_translation"
            : "settings.auto_reformulate_desc_transcription",
        )}
      >
        <Toggle
          on={autoReformulate}
          onChange={() => props.onAutoReformulateChange(!autoReformulate)}
          label={t("settings.auto_reformulate")}
          tooltip={t(autoReformulate ? "settings.auto_reformulate_on" : "settings.auto_reformulate_off")}
        />
      </SettingRow>
      <SettingRow title={t("settings.floating_panel")} description={t("settings.floating_panel_desc")}>
        <Toggle
          on={panelOn}
          onChange={props.onPanelToggle}
          label={t("settings.floating_panel")}
          tooltip={t(panelOn ? "settings.floating_panel_on" : "settings.floating_panel_off")}
        />
      </SettingRow>
      <ChoiceGrid
        title={t("settings.writing_tone")}
        description={t("settings.writing_tone_desc")}
        prefix="tone"
        values={WRITING_TONES}
        chosen={props.writingTone}
        onChoose={props.onWritingToneChange}
      />
      <ChoiceGrid
        title={t("settings.output_format")}
        description={t("settings.output_format_desc")}
        prefix="format"
        values={OUTPUT_FORMATS}
        chosen={props.writingFormat}
        onChoose={props.onWritingFormatChange}
      />
    </SettingsSection>
  );
}

function ChoiceGrid({
  title,
  description,
  prefix,
  values,
  chosen,
  onChoose,
}: {
  title: string;
  description: string;
  prefix: "tone" | "format";
  values: readonly string[];
  chosen: string;
  onChoose: (value: string) => void;
}) {
  const { t } = useI18n();
  return (
    <div className="flex flex-col gap-2 border-t border-slate-100 pt-4 dark:border-slate-800">
      <div>
        <p className="text-sm font-medium text-slate-900 dark:text-slate-100">{title}</p>
        <p className="mt-0.5 text-xs text-slate-500 dark:text-slate-400">{description}</p>
      </div>
      <div role="group" aria-label={title} className="grid grid-cols-2 gap-2">
        {values.map((value) => {
          const selected = value === chosen;
          return (
            <button
              key={value}
              type="button"
              aria-pressed={selected}
              data-value={value}
              onClick={() => onChoose(value)}
              className={`rounded-xl border px-3 py-2 text-left transition-colors ${
                selected
                  ? "border-[#2563EB] bg-blue-50 dark:bg-blue-950/40"
                  : "border-slate-200 hover:bg-slate-50 dark:border-slate-700 dark:hover:bg-slate-800"
              }`}
            >
              <span
                className={`block text-sm font-medium ${selected ? "text-[#2563EB] dark:text-blue-300" : "text-slate-800 dark:text-slate-200"}`}
              >
                {t(`${prefix}.${value}`)}
              </span>
              <span className="block text-xs text-slate-500 dark:text-slate-400">{t(`${prefix}.${value}_desc`)}</span>
            </button>
          );
        })}
      </div>
    </div>
  );
}
