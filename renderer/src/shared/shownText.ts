// The texts the recorder view shows on its lines (the error line, the result card's failures), as data that
// is drawn in the interface language of the moment.
import { failureText } from "../backend/failureText";
import type { Translate } from "../i18n/i18n";

/**
 * A line the view shows: a fixed text (as it came, from us or from the backend); a dictionary key, with a
 * detail in parentheses where one is known (the native side's reason, in its own words) or with lines for
 * its placeholders; or a failed request, drawn by the one failure text of the pages (`fallbackKey` for a
 * failure of no known kind). Keys and failures are drawn in the interface language of the moment.
 */
export type ShownText =
  | { text: string }
  | { key: string; detail?: string; params?: Record<string, ShownText> }
  | { failure: unknown; fallbackKey?: string };

/** The line's text in the language of `t`. */
export function shownText(line: ShownText, t: Translate): string {
  if ("failure" in line) return failureText(line.failure, t, line.fallbackKey);
  if ("key" in line) {
    const text = line.params
      ? t(line.key, Object.fromEntries(Object.entries(line.params).map(([name, value]) => [name, shownText(value, t)])))
      : t(line.key);
    return line.detail ? `${text} (${line.detail})` : text;
  }
  return line.text;
}
