import { Bell } from "lucide-react";
import { useI18n } from "../i18n/i18n";
import { SettingRow, SettingsSection, Toggle } from "../shared/SettingsSection";

export interface NotificationsSectionProps {
  reminderOn: boolean;
  onReminderToggle: () => void;
  reminderTime: string;
  onReminderTimeChange: (value: string) => void;
  testSent: boolean;
  onTestNotification: () => void;
}

export function NotificationsSection(props: NotificationsSectionProps) {
  const { t } = useI18n();
  const { reminderOn } = props;
  return (
    <SettingsSection icon={Bell} title={t("settings.notifications")}>
      <SettingRow title={t("settings.daily_reminder")} description={t("settings.daily_reminder_desc")}>
        <Toggle
          on={reminderOn}
          onChange={props.onReminderToggle}
          label={t("settings.daily_reminder")}
          tooltip={t(reminderOn ? "settings.daily_reminder_on" : "settings.daily_reminder_off")}
        />
      </SettingRow>
      <SettingRow title={t("settings.reminder_time")} dimmed={!reminderOn}>
        <input
          type="time"
          aria-label={t("settings.reminder_time")}
          value={props.reminderTime}
          disabled={!reminderOn}
          onChange={(event) => props.onReminderTimeChange(event.target.value)}
          className="rounded-lg border border-slate-200 bg-white px-3 py-1.5 text-sm text-slate-900 disabled:cursor-not-allowed dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100 dark:[color-scheme:dark]"
        />
      </SettingRow>
      <button
        type="button"
        onClick={props.onTestNotification}
        className={`self-start text-sm font-medium ${
          props.testSent ? "text-green-600 dark:text-green-400" : "text-[#2563EB] hover:underline dark:text-blue-400"
        }`}
      >
        {t(props.testSent ? "settings.test_notification_sent" : "settings.test_notification")}
      </button>
    </SettingsSection>
  );
}
