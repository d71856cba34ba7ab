// What the settings page asks of the desktop directly, outside the bridge: hiding the floating panel and a
// test notification. Outside the shell both do nothing.
import { invoke, isInShell } from "@shell/core";

/** Hides the floating panel window; never fails. */
export async function hideTranslationPanel(): Promise<void> {
  if (!isInShell()) return;
  await invoke("hide_translation_panel").catch(() => {});
}

/**
 * Sends the test notification when the notification service allows it. Resolves true once it went out;
 * false when permission was refused or anything failed.
 */
export async function sendTestNotification(body: string): Promise<boolean> {
  if (!isInShell()) return false;
  try {
    const notification = await import("@shell/plugins/notification");
    let granted = await notification.isPermissionGranted();
    if (!granted) granted = (await notification.requestPermission()) === "granted";
    if (!granted) return false;
    await notification.sendNotification({ title: "Tamberlo", body });
    return true;
  } catch {
    return false;
  }
}
