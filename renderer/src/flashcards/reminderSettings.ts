// The daily review reminder's stored settings and its once-a-day decision. The Settings page edits the switch
// and the time (preferences/switchKeys); the App's reminder check reads them and writes the last reminder's date.
import { DEFAULT_REMINDER_TIME, REMINDER_ENABLED_KEY } from "../preferences/switchKeys";

export const REMINDED_DATE_KEY = "tamberlo_flash_reminded";
const DEFAULT_REMINDER_MINUTES = 9 * 60;

type Storage = Pick<globalThis.Storage, "getItem">;

/** The reminder is on unless switched off explicitly: a missing value counts as on. */
export function isReminderEnabled(storage: Storage = localStorage): boolean {
  return storage.getItem(REMINDER_ENABLED_KEY) !== "0";
}

/** Minutes after local midnight; anything but "H:MM" or "HH:MM" within a day means 09:00. */
export function parseReminderMinutes(text: string | null | undefined): number {
  const match = typeof text === "string" ? /^(\d{1,2}):(\d{2})$/.exec(text) : null;
  if (!match) return DEFAULT_REMINDER_MINUTES;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  if (hours > 23 || minutes > 59) return DEFAULT_REMINDER_MINUTES;
  return hours * 60 + minutes;
}

const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** The local date as "Wed Dec 16 2026": what marks the day a reminder was sent. */
export function localDateText(now: Date): string {
  const day = String(now.getDate()).padStart(2, "0");
  return `${WEEKDAYS[now.getDay()]} ${MONTHS[now.getMonth()]} ${day} ${now.getFullYear()}`;
}

/** True once a day, at the first check at or after the reminder time, and only with cards due. */
export function shouldRemind(
  dueCount: number,
  now: Date,
  lastRemindedText: string | null | undefined,
  reminderTime: string | null | undefined = DEFAULT_REMINDER_TIME,
): boolean {
  if (!(dueCount > 0)) return false;
  if (now.getHours() * 60 + now.getMinutes() < parseReminderMinutes(reminderTime)) return false;
  return lastRemindedText !== localDateText(now);
}
