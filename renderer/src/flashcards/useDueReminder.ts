// The App's due count and the daily review reminder: a check at sign-in and every 30 minutes pulls the deck,
// sets the count shown on the Flashcards badge and, once a day at or after the reminder time, sends a desktop
// notification when cards are due.
import { isInShell } from "@shell/core";
import { useEffect, useEffectEvent } from "react";
import { useI18n } from "../i18n/i18n";
import { countText } from "../shared/countText";
import { countDue, pullFlashcards } from "./flashcardScheduler";
import { REMINDER_TIME_KEY } from "../preferences/switchKeys";
import { isReminderEnabled, localDateText, REMINDED_DATE_KEY, shouldRemind } from "./reminderSettings";

export const REMINDER_CHECK_INTERVAL_MS = 1_800_000;
export const PRODUCT_NAME = "Tamberlo";

/** Permission, then the notification; resolves true only when it was shown. */
async function notify(body: string, stillRunning: () => boolean): Promise<boolean> {
  if (!isInShell()) return false;
  const { isPermissionGranted, requestPermission, sendNotification } = await import("@shell/plugins/notification");
  let permitted = await isPermissionGranted();
  if (!permitted) permitted = (await requestPermission()) === "granted";
  if (!permitted || !stillRunning()) return false;
  await sendNotification({ title: PRODUCT_NAME, body });
  return true;
}

export interface DueReminderInputs {
  apiUrl: string;
  token: string | null | undefined;
  onDueCount: (count: number) => void;
}

export interface DueCheck {
  apiUrl: string;
  token: string;
  /** The reminder's body for a number of due cards, in the interface language. */
  reminderBody: (due: number) => string;
  onDueCount: (count: number) => void;
  /** False once the check's owner has stopped (sign-out, a new token): nothing more is done then. */
  stillRunning: () => boolean;
}

/** One check: the due count from a fresh pull, and the reminder when it is due. Never fails. */
export async function checkDueAndRemind({ apiUrl, token, reminderBody, onDueCount, stillRunning }: DueCheck): Promise<void> {
  try {
    const { cards } = await pullFlashcards(apiUrl, token);
    if (!stillRunning()) return;
    const due = countDue(cards, Date.now());
    onDueCount(due);
    if (!isReminderEnabled()) return;
    if (!shouldRemind(due, new Date(), localStorage.getItem(REMINDED_DATE_KEY), localStorage.getItem(REMINDER_TIME_KEY))) return;
    if (await notify(reminderBody(due), stillRunning)) localStorage.setItem(REMINDED_DATE_KEY, localDateText(new Date()));
  } catch {
    // Network, server or notification failure: the count keeps its last value, the next check tries again.
  }
}

/**
 * Runs checkDueAndRemind while signed in: at once, then every 30 minutes; again from the start on a change of
 * the token, the base URL or the interface language.
 */
export function useDueReminder({ apiUrl, token, onDueCount }: DueReminderInputs): void {
  const { t, lang } = useI18n();
  const report = useEffectEvent((count: number) => onDueCount(count));
  useEffect(() => {
    if (!token) return;
    let running = true;
    const check = () =>
      void checkDueAndRemind({
        apiUrl,
        token,
        reminderBody: (due) => countText(t, lang, due, "flash.reminder_body_one", "flash.reminder_body"),
        onDueCount: (count) => report(count),
        stillRunning: () => running,
      });
    check();
    const timer = setInterval(check, REMINDER_CHECK_INTERVAL_MS);
    return () => {
      running = false;
      clearInterval(timer);
    };
  }, [apiUrl, token, t, lang]);
}
