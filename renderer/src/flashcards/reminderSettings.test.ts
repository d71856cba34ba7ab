import { expect, test } from "vitest";
import { isReminderEnabled, localDateText, parseReminderMinutes, shouldRemind } from "./reminderSettings";

test.each([
  ["9:05", 545],
  ["09:05", 545],
  ["00:00", 0],
  ["23:59", 1439],
  ["9:5", 540],
  ["24:00", 540],
  ["09:60", 540],
  ["09:05:00", 540],
  [" 09:05", 540],
  ["", 540],
  [null, 540],
  [undefined, 540],
])("reminder time %j is %i minutes", (text, minutes) => {
  expect(parseReminderMinutes(text)).toBe(minutes);
});

test("the date text is weekday, month, two-digit day and year", () => {
  expect(localDateText(new Date(2026, 0, 5, 23, 59))).toBe("Mon Jan 05 2026");
});

const at = (day: number, hours: number, minutes: number) => new Date(2026, 11, day, hours, minutes);

test.each([
  { name: "08:59 before a 09:00 reminder", due: 3, now: at(16, 8, 59), last: null, time: "09:00", remind: false },
  { name: "the 09:20 check", due: 3, now: at(16, 9, 20), last: null, time: "09:00", remind: true },
  {
    name: "the 09:50 check after one was sent today",
    due: 3,
    now: at(16, 9, 50),
    last: "Wed Dec 16 2026",
    time: "09:00",
    remind: false,
  },
  { name: "the next day at 09:00", due: 3, now: at(17, 9, 0), last: "Wed Dec 16 2026", time: "09:00", remind: true },
  { name: "the next day before the time", due: 3, now: at(17, 8, 0), last: "Wed Dec 16 2026", time: "09:00", remind: false },
  { name: "no due cards", due: 0, now: at(16, 12, 0), last: null, time: "09:00", remind: false },
  { name: "a malformed time counts as 09:00", due: 1, now: at(16, 8, 30), last: null, time: "8:3", remind: false },
  { name: "a missing time counts as 09:00", due: 1, now: at(16, 9, 0), last: null, time: null, remind: true },
  { name: "midnight", due: 1, now: at(16, 0, 0), last: "Tue Dec 15 2026", time: "00:00", remind: true },
])("$name", ({ due, now, last, time, remind }) => {
  expect(shouldRemind(due, now, last, time)).toBe(remind);
});

test('the switch is on unless it holds "0"', () => {
  const storage = (value: string | null) => ({ getItem: () => value });
  expect([null, "1", "", "0"].map((value) => isReminderEnabled(storage(value)))).toEqual([true, true, true, false]);
});
