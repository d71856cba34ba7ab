// The local-storage keys of the switches that the Settings page writes and other features read: the floating
// panel (read before each feed) and the daily review reminder with its time (read by the due check).
export const PANEL_ENABLED_KEY = "tamberlo_translation_panel";
export const REMINDER_ENABLED_KEY = "tamberlo_flash_reminder_enabled";
export const REMINDER_TIME_KEY = "tamberlo_flash_reminder_time";

export const DEFAULT_REMINDER_TIME = "09:00";
