// The settings page's own switches, kept in local storage: the floating panel and the daily reminder.
import { DEFAULT_REMINDER_TIME, PAGE_SWITCH_KEYS } from "../preferences/preferences";

type Storage = Pick<globalThis.Storage, "getItem">;

export interface LocalSwitches {
  panelOn: boolean;
  reminderOn: boolean;
  reminderTime: string;
}

/** As the page reads them each time it is shown: the panel off unless "1", the reminder on unless "0". */
export function readLocalSwitches(storage: Storage): LocalSwitches {
  return {
    panelOn: storage.getItem(PAGE_SWITCH_KEYS.translationPanel) === "1",
    reminderOn: storage.getItem(PAGE_SWITCH_KEYS.reminderEnabled) !== "0",
    reminderTime: storage.getItem(PAGE_SWITCH_KEYS.reminderTime) || DEFAULT_REMINDER_TIME,
  };
}

/** The reminder time after an edit of the field: a cleared field keeps the time there was. */
export function reminderTimeAfterEdit(fieldValue: string, previous: string): string {
  return fieldValue === "" ? previous : fieldValue;
}
