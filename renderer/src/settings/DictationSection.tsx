import { Mic } from "lucide-react";
import { useI18n } from "../i18n/i18n";
import { SettingRow, SettingsSection, Toggle } from "../shared/SettingsSection";

export function DictationSection({ dictationMode, onChange }: { dictationMode: boolean; onChange: (on: boolean) => void }) {
  const { t } = useI18n();
  return (
    <SettingsSection icon={Mic} title={t("settings.dictation")}>
      <SettingRow title={t("settings.dictation_mode")} description={t("settings.dictation_mode_desc")}>
        <Toggle
          on={dictationMode}
          onChange={() => onChange(!dictationMode)}
          label={t("settings.dictation_mode")}
          tooltip={t(dictationMode ? "settings.dictation_mode_on" : "settings.dictation_mode_off")}
        />
      </SettingRow>
    </SettingsSection>
  );
}
