// The Settings page: every preference of the main page in one column. Most controls call back into the App,
// which stores them and passes them on; the panel and reminder switches write their own keys.
import { useEffect, useRef, useState } from "react";
import { AccountSection } from "../account/AccountSection";
import { UsageCard } from "../account/UsageCard";
import { HotkeyEditor } from "../hotkeyEditor/HotkeyEditor";
import { useI18n } from "../i18n/i18n";
import { hideTranslationPanel } from "../desktop/nativeCommands";
import { PANEL_ENABLED_KEY, REMINDER_ENABLED_KEY, REMINDER_TIME_KEY } from "../preferences/switchKeys";
import type { UserSettings } from "../preferences/settingsSync";
import { sendTestNotification } from "./testNotification";
import { DictationSection } from "./DictationSection";
import { GuideSection } from "./GuideSection";
import { InterfaceLanguageSection } from "./InterfaceLanguageSection";
import { LanguageModeSection } from "./LanguageModeSection";
import { readLocalSwitches, reminderTimeAfterEdit } from "./localSwitches";
import { NotificationsSection } from "./NotificationsSection";
import { ProcessingSection } from "./ProcessingSection";
import { ThemeSwitch } from "./ThemeSwitch";

export interface SettingsPageProps {
  settings: UserSettings;
  onSettingsChange: (settings: UserSettings) => void;
  theme: string;
  onThemeToggle: () => void;
  autoReformulate: boolean;
  onAutoReformulateChange: (on: boolean) => void;
  dictationMode: boolean;
  onDictationModeChange: (on: boolean) => void;
  writingTone: string;
  onWritingToneChange: (tone: string) => void;
  writingFormat: string;
  onWritingFormatChange: (format: string) => void;
  authToken: string;
  apiUrl: string;
  onLogout: () => void;
}

const TEST_SENT_MS = 3000;

export default function SettingsPage(props: SettingsPageProps) {
  const { t } = useI18n();
  const [settings, setSettings] = useState(props.settings);
  useEffect(() => setSettings(props.settings), [props.settings]);

  // Read afresh each time the page is shown.
  const [switches] = useState(() => readLocalSwitches(localStorage));
  const [panelOn, setPanelOn] = useState(switches.panelOn);
  const [reminderOn, setReminderOn] = useState(switches.reminderOn);
  const [reminderTime, setReminderTime] = useState(switches.reminderTime);
  const [testSent, setTestSent] = useState(false);
  const testSentTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(testSentTimer.current), []);

  const changeSettings = (next: UserSettings) => {
    setSettings(next);
    props.onSettingsChange(next);
  };

  const togglePanel = () => {
    const on = !panelOn;
    setPanelOn(on);
    localStorage.setItem(PANEL_ENABLED_KEY, on ? "1" : "0");
    if (!on) void hideTranslationPanel();
  };

  const toggleReminder = () => {
    const on = !reminderOn;
    setReminderOn(on);
    localStorage.setItem(REMINDER_ENABLED_KEY, on ? "1" : "0");
  };

  const changeReminderTime = (value: string) => {
    const next = reminderTimeAfterEdit(value, reminderTime);
    setReminderTime(next);
    if (value !== "") localStorage.setItem(REMINDER_TIME_KEY, next);
  };

  // One notification per showing of the sent text: clicks while one is on its way or just went out send none.
  const testBusy = useRef(false);
  const testNotification = async () => {
    if (testBusy.current) return;
    testBusy.current = true;
    if (!(await sendTestNotification(t("settings.test_notification_body")))) {
      testBusy.current = false;
      return;
    }
    setTestSent(true);
    testSentTimer.current = setTimeout(() => {
      testBusy.current = false;
      setTestSent(false);
    }, TEST_SENT_MS);
  };

  return (
    <div data-testid="settings-page" className="mx-auto flex w-full max-w-3xl flex-col gap-8 pb-8">
      <header className="flex items-center justify-between">
        <h1 className="text-2xl font-bold text-slate-900 dark:text-slate-50">{t("settings.title")}</h1>
        <ThemeSwitch theme={props.theme} onThemeToggle={props.onThemeToggle} />
      </header>
      <InterfaceLanguageSection />
      <LanguageModeSection settings={settings} onChange={changeSettings} />
      <DictationSection dictationMode={props.dictationMode} onChange={props.onDictationModeChange} />
      <ProcessingSection
        mode={settings.mode}
        autoReformulate={props.autoReformulate}
        onAutoReformulateChange={props.onAutoReformulateChange}
        panelOn={panelOn}
        onPanelToggle={togglePanel}
        writingTone={props.writingTone}
        onWritingToneChange={props.onWritingToneChange}
        writingFormat={props.writingFormat}
        onWritingFormatChange={props.onWritingFormatChange}
      />
      <HotkeyEditor />
      <NotificationsSection
        reminderOn={reminderOn}
        onReminderToggle={toggleReminder}
        reminderTime={reminderTime}
        onReminderTimeChange={changeReminderTime}
        testSent={testSent}
        onTestNotification={() => void testNotification()}
      />
      <GuideSection />
      <UsageCard authToken={props.authToken} apiUrl={props.apiUrl} />
      <AccountSection authToken={props.authToken} apiUrl={props.apiUrl} onLogout={props.onLogout} />
    </div>
  );
}
