import { describe, expect, test } from "vitest";
import { readLocalSwitches, reminderTimeAfterEdit } from "./localSwitches";

const storage = (values: Record<string, string>) => ({ getItem: (key: string) => values[key] ?? null });

describe("local switches", () => {
  test.each([
    [{}, { panelOn: false, reminderOn: true, reminderTime: "09:00" }],
    [
      { tamberlo_translation_panel: "1", tamberlo_flash_reminder_enabled: "0", tamberlo_flash_reminder_time: "07:30" },
      { panelOn: true, reminderOn: false, reminderTime: "07:30" },
    ],
    [
      { tamberlo_translation_panel: "true", tamberlo_flash_reminder_enabled: "false", tamberlo_flash_reminder_time: "" },
      { panelOn: false, reminderOn: true, reminderTime: "09:00" },
    ],
  ])("%j reads as %j", (values, read) => expect(readLocalSwitches(storage(values))).toEqual(read));

  test.each([
    ["07:45", "09:00", "07:45"],
    ["", "07:45", "07:45"],
  ])("field %j after %s keeps %s", (field, previous, kept) => expect(reminderTimeAfterEdit(field, previous)).toBe(kept));
});
