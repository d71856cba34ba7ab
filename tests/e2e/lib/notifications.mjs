// The desktop services the real-app suites stand in for: a private D-Bus session bus with a recording
// notification service on it, and a URL handler that records what it was asked to open.
import fs from 'node:fs';
import path from 'node:path';
import { APP_BINARY, ROOT, spawnProcess, waitFor } from './harness.mjs';

const TOOLS = path.join(ROOT, 'tests/e2e/tools');
// Built next to the app by the notification plug-in's CMake fragment.
export const NOTIFICATION_RECORDER =
  process.env.TAMBERLO_NOTIFICATION_RECORDER || path.join(path.dirname(path.dirname(APP_BINARY)), 'tools/notification-recorder');

/** A session bus of its own under `work`; {daemon, address}. */
export async function startSessionBus(work) {
  const daemon = spawnProcess('dbus-daemon', [
    `--config-file=${path.join(TOOLS, 'private-session-bus.conf')}`,
    '--nofork',
    '--print-address',
    `--address=unix:path=${path.join(work, 'bus')}`,
  ]);
  const address = await waitFor(
    () => {
      if (daemon.hasExited()) throw new Error(`dbus-daemon exited: ${daemon.stderr()}`);
      return daemon
        .stdout()
        .split('\n')
        .find((line) => line.startsWith('unix:'));
    },
    { what: 'the private session bus' },
  );
  return { daemon, address };
}

/** The recording notification service on `bus`, writing one JSON line a notification to `log`; once ready. */
export async function startNotificationRecorder(bus, log) {
  const recorder = spawnProcess(NOTIFICATION_RECORDER, [log], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
  });
  await waitFor(
    () => {
      if (recorder.hasExited()) throw new Error(`the notification recorder exited: ${recorder.stderr()}`);
      return recorder.stdout().includes('ready');
    },
    { what: 'the notification recorder' },
  );
  return recorder;
}

/** The notifications the recorder wrote to `log` so far. */
export function recordedNotifications(log) {
  if (!fs.existsSync(log)) return [];
  return fs
    .readFileSync(log, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

/**
 * A fake xdg-open under `work`: put `bin` first on the app's PATH and `runs` in its FAKE_OPENER_DIR; each run
 * leaves its argument vector in an .args file there.
 */
export function installFakeOpener(work) {
  const bin = path.join(work, 'bin');
  const runs = path.join(work, 'runs');
  fs.mkdirSync(bin);
  fs.mkdirSync(runs);
  fs.copyFileSync(path.join(TOOLS, 'fake-xdg-open'), path.join(bin, 'xdg-open'));
  fs.chmodSync(path.join(bin, 'xdg-open'), 0o755);
  return { bin, runs };
}
