// Desktop notifications through the shell's notification plug-in. There is no permission prompt on
// the desktop: permission is "granted" while a notification service runs, "denied" when none does.
import { invoke } from "../core";

export type Permission = "granted" | "denied" | "default";

export interface NotificationOptions {
  title: string;
  body?: string;
}

export function isPermissionGranted(): Promise<boolean> {
  return invoke<boolean>("plugin:notification|is_permission_granted");
}

export function requestPermission(): Promise<Permission> {
  return invoke<Permission>("plugin:notification|request_permission");
}

/** Shows a notification; a text alone is its title. Rejects with the shell's text when it cannot. */
export function sendNotification(options: NotificationOptions | string): Promise<void> {
  const { title, body } = typeof options === "string" ? { title: options, body: undefined } : options;
  return invoke<void>("plugin:notification|notify", body === undefined ? { title } : { title, body });
}
