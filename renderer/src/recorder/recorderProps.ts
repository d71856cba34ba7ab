// What the recorder works with, as the App hands it down: the session's token, the settings and the
// writing options.
import type { UserSettings } from "../preferences/settingsSync";

export interface RecorderProps {
  authToken: string;
  settings: UserSettings;
  onSettingsChange: (settings: UserSettings) => void;
  autoReformulate: boolean;
  dictationMode: boolean;
  writingTone: string;
  writingFormat: string;
}
