// Opening the Settings page in Chromium, signed in as the demo user, with or without the fake shell.
import { BOOT_PIPELINE_CONFIG, demoSession, openApp } from "./harness.mjs";

/** What the fake shell answers to the commands the main page sends at start. */
export const BOOT_ANSWERS = {
  pipeline_get_config: {
    value: {
      backendUrl: "https://ignored.example",
      ...BOOT_PIPELINE_CONFIG,
    },
  },
  pipeline_set_config: { value: null },
  pipeline_set_auth: { value: null },
  pipeline_clear_auth: { value: null },
  reset_recording_state: { value: null },
  has_native_audio: { value: true },
  get_hotkey: { value: null },
};

/**
 * The main page signed in and showing Settings. shell: true or an answers object installs the fake shell
 * (the boot answers plus those given); storage: more local-storage values.
 */
export async function openSettings(env, { shell, storage = {}, session } = {}) {
  const signedIn = session ?? (await demoSession(env));
  const app = await openApp(env, {
    storage: { tamberlo_auth: JSON.stringify(signedIn), ...storage },
    shell: shell ? { answers: { ...BOOT_ANSWERS, ...(shell === true ? {} : shell) } } : undefined,
  });
  await app.page.getByTestId("user-email").waitFor();
  // The rail's fifth page button, whatever the interface language.
  await app.page.getByRole("navigation").getByRole("button").nth(4).click();
  const view = app.page.getByTestId("settings-page");
  await view.waitFor();
  return { ...app, view, session: signedIn };
}
