import type { UserSettings } from "../preferences/settingsSync";
import { PagePlaceholder } from "../shared/PagePlaceholder";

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


export default function SettingsPage(_props: SettingsPageProps) {
  return <PagePlaceholder name="Settings" />;
}
