// The settings page's own switches, kept in local storage on the keys the panel feed and the reminder read.
import { DEFAULT_REMINDER_TIME, PANEL_ENABLED_KEY, REMINDER_ENABLED_KEY, REMINDER_TIME_KEY } from "../preferences/switchKeys";

type Storage = Pick<globalThis.Storage, "getItem">;

export interface LocalSwitches {
  panelOn: boolean;
  reminderOn: boolean;
  reminderTime: string;
}

/** As the page reads them each time it is shown: the panel off unless "1", the reminder on unless "0". */
export function readLocalSwitches(storage: Storage): LocalSwitches {
  return {
    panelOn: storage.getItem(PANEL_ENABLED_KEY) === "1",
    reminderOn: storage.getItem(REMINDER_ENABLED_KEY) !== "0",
    reminderTime: storage.getItem(REMINDER_TIME_KEY) || DEFAULT_REMINDER_TIME,
  };
}

/** The reminder time after an edit of the field: a cleared field keeps the time there was. */
export function reminderTimeAfterEdit(fieldValue: string, previous: string): string {
  return fieldValue === "" ? previous : fieldValue;
}
