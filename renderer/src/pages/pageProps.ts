// What the App hands to each page.
import type { AuthSession } from "../apiClient";
import type { UserSettings } from "../settingsSync";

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

export interface HistoryPageProps {
  auth: AuthSession;
  apiUrl: string;
}

export type LearnPageProps = HistoryPageProps;

export interface FlashcardsPageProps {
  auth: AuthSession;
  apiUrl: string;
  onDueCountChange: (count: number) => void;
}

export interface RecorderViewProps {
  authToken: string;
  settings: UserSettings;
  onSettingsChange: (settings: UserSettings) => void;
  autoReformulate: boolean;
  dictationMode: boolean;
  writingTone: string;
  writingFormat: string;
}
