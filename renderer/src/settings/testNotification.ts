// The test notification, sent through the shell's notification plug-in; outside the shell nothing is sent.
import { isInShell } from "@shell/core";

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
