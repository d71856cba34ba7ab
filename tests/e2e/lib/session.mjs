// What the real-app suites share to get a signed-in app and to dictate into it: the stand-in's control
// port, a sign-in stored the way the page stores it, and one recording from the hotkey with the tone in the
// session's microphone.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { SESSION_SINK, keepMonitorLive, makeTone, pactl } from './audio.mjs';
import { sleep, spawnProcess, startApp, startStandin, waitFor, x11 } from './harness.mjs';
import { startTextTarget } from './text-target.mjs';

const run = promisify(execFile);
export const DEMO = { email: 'demo@tamberlo.test', password: 'password123' };
const PILL = '^Tamberlo Pill$';
// The main page takes no hotkey within this long of the last one it took (with a margin).
const PAGE_HOTKEY_COOLDOWN_MS = 800 + 200;

/** The control port of a stand-in started with startStandin: its log, faults and library. */
export function standinControl(standin) {
  const { controlPort } = JSON.parse(
    standin
      .stdout()
      .split('\n')
      .find((text) => text.includes('"listening"')),
  );
  const base = `http://127.0.0.1:${controlPort}`;
  const requests = async (route) => {
    const { requests } = await (await fetch(`${base}/log`)).json();
    return requests.filter((r) => r.method !== 'OPTIONS' && (route === undefined || `${r.method} ${r.path}` === route));
  };
  return {
    requests,
    uploads: () => requests('POST /api/transcribe'),
    async fault(fault) {
      const response = await fetch(`${base}/faults`, { method: 'POST', body: JSON.stringify(fault) });
      if (response.status !== 200) throw new Error(`fault: ${await response.text()}`);
    },
    clearFaults: () => fetch(`${base}/faults`, { method: 'DELETE' }),
    async library() {
      return (await fetch(`${base}/library`)).json();
    },
  };
}

/** The session of `account` (the demo user by default) from `backend`'s login, as the page stores it. */
export async function login(backend, account = DEMO) {
  const response = await fetch(`${backend}/api/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(account),
  });
  if (!response.ok) throw new Error(`signing in at the stand-in: ${response.status} ${await response.text()}`);
  const { user, token, refresh_token } = await response.json();
  return { user, token, refresh_token };
}

/**
 * Signs the app's main page in as the demo user against `backend`, with the given stored preferences, and
 * waits for the element `ready` (a CSS selector) on the reloaded page.
 *
 * - `afterDefaults`: the first page writes its default preferences once it is up; stored ones go in after
 *   that, or the defaults would replace them.
 * - `mode`: waits until the page has pushed this dictation mode to the native side.
 * - `account`: who signs in (the demo user by default).
 * Answers the stored session.
 * @param {Awaited<ReturnType<typeof import('./harness.mjs').startApp>>} app
 * @param {string} backend
 * @param {Record<string, unknown>} [preferences]
 * @param {{ ready?: string, afterDefaults?: boolean, mode?: string, account?: { email: string, password: string } }} [options]
 */
export async function signIn(
  app,
  backend,
  preferences = {},
  { ready = '[data-testid="shortcut-hint"]', afterDefaults = false, mode, account = DEMO } = {},
) {
  const session = await login(backend, account);
  if (afterDefaults) {
    await waitFor(() => app.driver.executeScript("return localStorage.getItem('tamberlo_settings') !== null;"), {
      what: 'the default preferences written',
    });
  }
  await app.driver.executeScript(
    `localStorage.setItem('tamberlo_backend_url', arguments[0]);
     localStorage.setItem('tamberlo_auth', arguments[1]);
     for (const [key, value] of Object.entries(arguments[2])) localStorage.setItem(key, value);`,
    backend,
    JSON.stringify(session),
    preferences,
  );
  await app.driver.navigate().refresh();
  await app.waitForLoad();
  await waitFor(() => app.driver.executeScript('return !!document.querySelector(arguments[0]);', ready), {
    timeoutMs: 15000,
    what: `the signed-in page (${ready})`,
  });
  if (mode !== undefined) {
    await waitFor(async () => (await app.invoke('pipeline_get_config')).value?.mode === mode, {
      what: `the ${mode} mode in force`,
    });
  }
  return session;
}

const sinkInputs = async () => (await pactl('list', 'short', 'sink-inputs')).split('\n').filter(Boolean).length;

/**
 * Recordings from the hotkey with `tone` playing into the session's microphone. `press` sends the hotkey
 * (xdotool by default); `app`, when given, adds its hotkey events to a pill that does not come.
 */
export function hotkeyDictation({ tone, app, press = () => run('xdotool', ['key', 'ctrl+shift+space']) }) {
  let lastStop = 0;
  /**
   * Hotkey, `holdMs` of tone, hotkey; resolves once the pill is gone, with the time from the first press
   * to then (no recording can be longer). `afterStart` runs while recording.
   * @param {{ holdMs?: number, afterStart?: () => unknown }} [options]
   * @returns {Promise<{ windowMs: number }>}
   */
  return async function dictate({ holdMs = 1500, afterStart } = {}) {
    const playing = await sinkInputs();
    const player = spawnProcess('paplay', [`--device=${SESSION_SINK}`, tone]);
    try {
      await waitFor(async () => (await sinkInputs()) > playing, { what: 'the tone playing' });
      // Time itself: the page's hotkey cooldown, counted from the last stop it took (the pill hidden).
      const cooldown = lastStop + PAGE_HOTKEY_COOLDOWN_MS - Date.now();
      if (cooldown > 0) await sleep(cooldown);
      const pressedAt = Date.now();
      await press();
      await x11.waitForWindow(PILL, { timeoutMs: 5000 }).catch((error) => {
        if (app)
          error.message += `\n--- hotkey events: ${JSON.stringify(app.events().filter((e) => e.event.startsWith('hotkey')))}`;
        throw error;
      });
      if (afterStart) await afterStart();
      // Time itself: the recording's length is what the transcript reports.
      await sleep(holdMs);
      await press();
      await waitFor(async () => (await x11.findWindows(PILL)).length === 0, { what: 'the pill to hide' });
      lastStop = Date.now();
      return { windowMs: lastStop - pressedAt };
    } finally {
      await player.stop();
    }
  };
}

/**
 * Checks the length a transcript reports ("2.03 s, 440 Hz") against the dictation that made it: the pill shows
 * once capture runs and the hold is counted from then, so the recording holds at least the hold; it cannot
 * outlast the time from the first press to the pill gone. Both bounds hold however slow the machine is.
 * @param {string} typed
 * @param {{ holdMs: number, windowMs: number }} dictation
 */
export function assertRecordingLength(typed, { holdMs, windowMs }) {
  const match = /(\d+\.\d\d) s, \d+ Hz$/.exec(typed);
  if (!match) throw new Error(`no recording length in "${typed}"`);
  const seconds = Number(match[1]);
  if (seconds < holdMs / 1000 - 0.25 || seconds > windowMs / 1000 + 0.05) {
    throw new Error(`a recording of ${seconds} s for a hold of ${holdMs} ms within ${windowMs} ms`);
  }
}

/** Runs `action` (a dictation) and waits for the upload it makes; answers that upload's log entry. */
export async function withUpload(uploads, action, { answered = false } = {}) {
  const before = (await uploads()).length;
  await action();
  const upload = await waitFor(
    async () => {
      const entry = (await uploads())[before];
      return entry && (!answered || entry.answeredAt) ? entry : null;
    },
    { timeoutMs: 15000, what: 'the upload' },
  );
  return upload;
}

/**
 * The real app set up for dictations: a scratch folder with the tone file, a stand-in (startStandin with
 * `standinOptions`), the sink's monitor kept live, the app on its own data folder, signed in with
 * `preferences` (and `signInOptions`), and, when `target` names one, a GTK entry of another process with the
 * focus. `beforeApp(rig)` runs once the stand-in is up. stop() ends all that was started, in reverse.
 */
export async function startDictationRig({
  name,
  toneSeconds,
  standinOptions = {},
  beforeApp,
  preferences = {},
  signInOptions = {},
  target,
}) {
  const rig = {};
  rig.stop = async () => {
    await rig.target?.stop();
    await rig.app?.stop();
    await rig.monitor?.stop();
    await rig.standin?.stop();
    if (rig.dir) fs.rmSync(rig.dir, { recursive: true, force: true });
  };
  try {
    rig.dir = fs.mkdtempSync(path.join(os.tmpdir(), `tamberlo-${name}-`));
    rig.tone = path.join(rig.dir, 'tone.wav');
    await makeTone(rig.tone, toneSeconds);
    rig.standin = await startStandin(standinOptions);
    rig.control = standinControl(rig.standin);
    rig.backend = `http://localhost:${rig.standin.port}`;
    if (beforeApp) await beforeApp(rig);
    rig.monitor = await keepMonitorLive(rig.dir, SESSION_SINK);
    rig.app = await startApp({ env: { XDG_DATA_HOME: path.join(rig.dir, 'data') } });
    await rig.app.switchToLabel('main');
    await rig.app.waitForLoad();
    await signIn(rig.app, rig.backend, preferences, signInOptions);
    if (target) rig.target = await startTextTarget(target);
    return rig;
  } catch (error) {
    await rig.stop();
    throw error;
  }
}
