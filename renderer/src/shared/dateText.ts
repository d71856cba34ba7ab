// Dates of backend records, in the locale of the interface language (`interfaceLocale`). Date's own locale
// methods are used on purpose: an invalid date reads "Invalid Date" there, where an Intl.DateTimeFormat would
// throw a RangeError and take the page down.

/** The record's time; anything that is not a date text or number gives an invalid date. */
export function parseRecordDate(value: unknown): Date {
  return new Date(typeof value === "string" || typeof value === "number" ? value : Number.NaN);
}

/** Numeric day and short month name, no year: "16 Dec", "Dec 16", "16 déc.". */
export function dayAndShortMonth(date: Date, locale: string): string {
  return date.toLocaleDateString(locale, { day: "numeric", month: "short" });
}

/** Numeric day, long month name, numeric year, two-digit hour and minute. */
export function longDateAndTime(date: Date, locale: string): string {
  return date.toLocaleString(locale, { day: "numeric", month: "long", year: "numeric", hour: "2-digit", minute: "2-digit" });
}

/** Short month name, numeric day, two-digit hour and minute, no year. */
export function shortDateAndTime(date: Date, locale: string): string {
  return date.toLocaleString(locale, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
}
