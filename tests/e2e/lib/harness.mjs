// Helpers for the end-to-end suites: start the real app (optionally driven through Debian's
// WebKitWebDriver in attach mode), the stand-in backend, and look at X11 windows.
//
// The suites run inside scripts/test-session.sh (Xvfb + openbox, PulseAudio, D-Bus); every
// process started here is ended by its pid in stop(), and, should a test file die on the
// way, when the test process exits.

import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import { mkdtemp, readFile } from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

const execFileAsync = promisify(execFile);

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const APP_BINARY = process.env.TAMBERLO_BINARY || path.join(ROOT, 'build/app/tamberlo');
export const WEBDRIVER_BINARY = process.env.TAMBERLO_WEBDRIVER || '/usr/bin/WebKitWebDriver';
export const STANDIN_SCRIPT = path.join(ROOT, 'standin/server.mjs');
export const APP_ORIGIN = 'tamberlo://localhost';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Settles like promise, or with null after ms; the timer never keeps the process alive.
function within(promise, ms) {
  let timer;
  return Promise.race([
    promise,
    new Promise((resolve) => {
      timer = setTimeout(() => resolve(null), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// ---- process bookkeeping -----------------------------------------------------------------------

const liveChildren = new Set();
const liveTempDirs = new Set();

function endEverything() {
  for (const child of liveChildren) {
    try {
      process.kill(child.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  liveChildren.clear();
  for (const dir of liveTempDirs) fs.rmSync(dir, { recursive: true, force: true });
  liveTempDirs.clear();
}

process.on('exit', endEverything);
// A signal would end the test process without its "exit" handlers.
for (const [signal, code] of /** @type {[NodeJS.Signals, number][]} */ ([
  ['SIGTERM', 143],
  ['SIGINT', 130],
  ['SIGHUP', 129],
])) {
  process.once(signal, () => {
    endEverything();
    process.exit(code);
  });
}

/** Spawns a tracked process; its output is collected in memory. */
export function spawnProcess(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  liveChildren.add(child);
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (chunk) => (stdout += chunk));
  child.stderr.setEncoding('utf8').on('data', (chunk) => (stderr += chunk));
  let exitInfo = null;
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => {
      exitInfo = { code, signal };
      liveChildren.delete(child);
      resolve(exitInfo);
    });
    child.once('error', (error) => {
      exitInfo = { code: null, signal: null, error };
      liveChildren.delete(child);
      resolve(exitInfo);
    });
  });
  // Output may still be arriving after "exit" (grandchildren holding the pipes): "closed"
  // settles once both pipes are drained, or after a short wait.
  const closed = new Promise((resolve) => child.once('close', resolve));
  return {
    child,
    pid: child.pid,
    exited,
    hasExited: () => exitInfo !== null,
    stdout: () => stdout,
    stderr: () => stderr,
    drained: (ms = 2000) => within(closed, ms),
    async stop(timeoutMs = 5000) {
      if (exitInfo) return exitInfo;
      child.kill('SIGTERM');
      const result = await within(exited, timeoutMs);
      if (result) return result;
      child.kill('SIGKILL');
      return exited;
    },
  };
}

/** Resolves with the result, or rejects after ms with an error naming what timed out. */
export async function withTimeout(promise, ms, what) {
  let timer;
  try {
    return await Promise.race([
      promise,
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`${what} timed out after ${ms} ms`)), ms);
      }),
    ]);
  } finally {
    clearTimeout(timer);
  }
}

/** Polls fn until it returns a truthy value; returns that value. */
export async function waitFor(fn, { timeoutMs = 10000, intervalMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const value = await fn();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`waiting for ${what} timed out after ${timeoutMs} ms${lastError ? `: ${lastError.message}` : ''}`);
    }
    await sleep(intervalMs);
  }
}

/** A TCP port on 127.0.0.1 that was free a moment ago. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = /** @type {import('node:net').AddressInfo} */ (server.address());
      server.close(() => resolve(port));
    });
  });
}

function canConnect(port, host = '127.0.0.1') {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

function httpGetJson(url) {
  return new Promise((resolve, reject) => {
    const request = http.get(url, (response) => {
      let body = '';
      response.setEncoding('utf8').on('data', (chunk) => (body += chunk));
      response.on('end', () => {
        try {
          resolve({ status: response.statusCode, body: JSON.parse(body) });
        } catch (error) {
          reject(error);
        }
      });
    });
    request.once('error', reject);
    request.setTimeout(2000, () => request.destroy(new Error('timeout')));
  });
}

async function makeTempDir(prefix) {
  const dir = await mkdtemp(path.join(os.tmpdir(), prefix));
  liveTempDirs.add(dir);
  return dir;
}

function removeTempDir(dir) {
  liveTempDirs.delete(dir);
  fs.rmSync(dir, { recursive: true, force: true });
}

function buildEnv(overrides) {
  const env = { ...process.env };
  for (const [key, value] of Object.entries(overrides)) {
    if (value === undefined || value === null) delete env[key];
    else env[key] = String(value);
  }
  return env;
}

function tail(text, lines = 40) {
  return text.split('\n').slice(-lines).join('\n');
}

// ---- the app -----------------------------------------------------------------------------------

/** Parses the app's event tap (one JSON object a line); a line still being written is skipped. */
export function parseTap(text) {
  const events = [];
  for (const line of text.split('\n')) {
    if (line.trim() === '') continue;
    try {
      events.push(JSON.parse(line));
    } catch {
      // the last line may be incomplete while the app writes it
    }
  }
  return events;
}

// The page side of invoke(): settles with an envelope the test can look at, including the type
// of a rejection (the pages must see plain strings).
function pageInvoke(cmd, args, hasArgs, done) {
  const internals = window.__TAMBERLO_INTERNALS__;
  if (!internals) {
    done({ ok: false, error: 'window.__TAMBERLO_INTERNALS__ is missing in this page', errorType: 'missing' });
    return;
  }
  let pending;
  try {
    pending = hasArgs ? internals.invoke(cmd, args) : internals.invoke(cmd);
  } catch (error) {
    done({ ok: false, error: String(error), errorType: 'thrown' });
    return;
  }
  pending.then(
    (value) => done({ ok: true, value: value === undefined ? null : value }),
    (error) => done({ ok: false, error: typeof error === 'string' ? error : String(error), errorType: typeof error }),
  );
}

/**
 * Starts build/app/tamberlo with a fresh XDG_DATA_HOME (and config/cache folders).
 *
 * automation: start with --automation and an inspector server, run WebKitWebDriver in attach
 *   mode and create a session (the app keeps running when the session ends, so exit codes
 *   can be checked).
 * eventTap: point TAMBERLO_EVENT_TAP at a temporary file; events() parses it.
 * env: extra variables; a value of undefined removes the variable.
 */
export async function startApp({ env = {}, args = [], automation = true, eventTap = true, sessionTimeoutMs = 20000 } = {}) {
  if (!fs.existsSync(APP_BINARY)) throw new Error(`${APP_BINARY} does not exist: run make build first`);
  const dir = await makeTempDir('tamberlo-app-');
  const dataHome = path.join(dir, 'data');
  const configHome = path.join(dir, 'config');
  const cacheHome = path.join(dir, 'cache');
  for (const folder of [dataHome, configHome, cacheHome]) fs.mkdirSync(folder, { recursive: true });
  const tapFile = eventTap ? path.join(dir, 'events.jsonl') : null;

  const overrides = {
    XDG_DATA_HOME: dataHome,
    XDG_CONFIG_HOME: configHome,
    XDG_CACHE_HOME: cacheHome,
    TAMBERLO_EVENT_TAP: tapFile ?? undefined,
    WEBKIT_INSPECTOR_SERVER: undefined,
  };
  let inspectorPort = null;
  if (automation) {
    inspectorPort = await freePort();
    overrides.WEBKIT_INSPECTOR_SERVER = `127.0.0.1:${inspectorPort}`;
  }
  Object.assign(overrides, env);
  const appArgs = [...(automation ? ['--automation'] : []), ...args];

  const spawnedAt = performance.timeOrigin + performance.now();
  const app = spawnProcess(APP_BINARY, appArgs, { env: buildEnv(overrides), cwd: dir });
  let webDriver = null;
  let driver = null;
  let driverUrl = null;
  let stopped = false;

  async function stop() {
    if (stopped) return app.exited;
    stopped = true;
    if (driver) {
      // In attach mode ending the session leaves the app alone; a dead app may not answer.
      await withTimeout(driver.quit(), 3000, 'ending the WebDriver session').catch(() => {});
    }
    if (webDriver) await webDriver.stop(3000);
    const result = await app.stop(5000);
    await app.drained(1000);
    removeTempDir(dir);
    return result;
  }

  const handle = {
    pid: app.pid,
    spawnedAt,
    dataHome,
    tapFile,
    inspectorPort,
    driver: null,
    exited: app.exited,
    hasExited: app.hasExited,
    stdout: app.stdout,
    stderr: app.stderr,
    /** Every event emitted so far, as {event, target, payload}. */
    events() {
      if (!tapFile || !fs.existsSync(tapFile)) return [];
      return parseTap(fs.readFileSync(tapFile, 'utf8'));
    },
    /** Waits for the process to end; resolves {code, signal} with all its output read. */
    async waitForExit(timeoutMs = 10000) {
      const result = await withTimeout(app.exited, timeoutMs, 'waiting for the app to exit');
      await app.drained(1000);
      return result;
    },
    /** Makes the window whose page global says `label` the driver's current window. */
    async switchToLabel(label, { timeoutMs = 10000 } = {}) {
      return waitFor(
        async () => {
          for (const windowHandle of await driver.getAllWindowHandles()) {
            await driver.switchTo().window(windowHandle);
            const current = await driver.executeScript(
              'const internals = window.__TAMBERLO_INTERNALS__;' +
                'return internals ? internals.metadata.currentWindow.label : null;',
            );
            if (current === label) return windowHandle;
          }
          return null;
        },
        { timeoutMs, intervalMs: 100, what: `a window labelled "${label}"` },
      );
    },
    /** Waits until the current window's document has finished loading. */
    async waitForLoad({ timeoutMs = 10000 } = {}) {
      await waitFor(() => driver.executeScript('return document.readyState === "complete";'), {
        timeoutMs,
        what: 'the page to load',
      });
    },
    /**
     * Calls a command from the current page through the shell's page global.
     * Resolves {ok: true, value} or {ok: false, error, errorType} (errorType: typeof the rejection).
     */
    async invoke(cmd, commandArgs) {
      return driver.executeAsyncScript(
        pageInvoke,
        cmd,
        commandArgs === undefined ? null : commandArgs,
        commandArgs !== undefined,
      );
    },
    /** A fresh WebDriver session on the same driver: WebKit ends a session whose page crashed. */
    async newSession() {
      await withTimeout(driver.quit(), 3000, 'ending the WebDriver session').catch(() => {});
      const session = WebDriver.createSession(new Executor(new HttpClient(driverUrl)), {});
      await withTimeout(session.getSession(), sessionTimeoutMs, 'creating the WebDriver session');
      driver = session;
      handle.driver = driver;
      await driver.manage().setTimeouts({ script: 30000, pageLoad: 30000 });
    },
    stop,
  };

  if (!automation) return handle;

  try {
    await waitFor(
      async () => {
        if (app.hasExited()) throw new Error(`the app exited early: ${JSON.stringify(await app.exited)}`);
        return canConnect(inspectorPort);
      },
      { timeoutMs: sessionTimeoutMs, what: "the app's inspector server" },
    );
    const driverPort = await freePort();
    webDriver = spawnProcess(WEBDRIVER_BINARY, [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`], {
      cwd: dir,
    });
    driverUrl = `http://127.0.0.1:${driverPort}`;
    await waitFor(
      async () => {
        if (webDriver.hasExited()) throw new Error(`WebKitWebDriver exited: ${webDriver.stderr()}`);
        const status = await httpGetJson(`${driverUrl}/status`);
        return status.status === 200;
      },
      { timeoutMs: 10000, what: 'WebKitWebDriver' },
    );
    // A session whose app never allows automation hangs, hence the time limit.
    const session = WebDriver.createSession(new Executor(new HttpClient(driverUrl)), {});
    await withTimeout(session.getSession(), sessionTimeoutMs, 'creating the WebDriver session');
    driver = session;
    handle.driver = driver;
    await driver.manage().setTimeouts({ script: 30000, pageLoad: 30000 });
  } catch (error) {
    await stop();
    error.message += `\n--- app stderr (tail) ---\n${tail(app.stderr())}`;
    throw error;
  }
  return handle;
}

/** startApp, then the session on the main window once its page has loaded; the app is stopped on failure. */
export async function startOnMainPage(options = {}) {
  const app = await startApp(options);
  try {
    await app.switchToLabel('main');
    await app.waitForLoad();
  } catch (error) {
    await app.stop();
    throw error;
  }
  return app;
}

// ---- the stand-in backend ----------------------------------------------------------------------

/** Starts standin/server.mjs on a free loopback port. */
export async function startStandin({ env = {}, port = 0 } = {}) {
  const standin = spawnProcess(process.execPath, [STANDIN_SCRIPT, '--port', String(port)], {
    env: buildEnv(env),
    cwd: ROOT,
  });
  let info;
  try {
    info = await waitFor(
      () => {
        if (standin.hasExited()) throw new Error(`the stand-in exited: ${standin.stderr()}`);
        const line = standin
          .stdout()
          .split('\n')
          .find((text) => text.includes('"listening"'));
        return line ? JSON.parse(line) : null;
      },
      { timeoutMs: 10000, what: 'the stand-in to listen' },
    );
  } catch (error) {
    await standin.stop();
    throw error;
  }
  const url = `http://127.0.0.1:${info.port}`;
  return {
    port: info.port,
    addresses: info.addresses,
    url,
    pid: standin.pid,
    exited: standin.exited,
    stdout: standin.stdout,
    stderr: standin.stderr,
    /** The requests the stand-in received (its own /__standin/ routes excluded). */
    async log() {
      const response = await fetch(`${url}/__standin/log`);
      return (await response.json()).requests;
    },
    async clearLog() {
      await fetch(`${url}/__standin/log`, { method: 'DELETE' });
    },
    stop: () => standin.stop(),
  };
}

// ---- X11 ---------------------------------------------------------------------------------------

async function run(command, args) {
  const { stdout } = await execFileAsync(command, args, { encoding: 'utf8' });
  return stdout;
}

/** A running "xdotool -": send(line) runs one command at once, without an xdotool process start-up each. */
export function xdotoolKeyboard() {
  const xdotool = spawnProcess('xdotool', ['-'], { stdio: ['pipe', 'pipe', 'pipe'] });
  const input = /** @type {import('node:stream').Writable} */ (xdotool.child.stdin); // piped: never null
  return {
    send: (line) => input.write(`${line}\n`),
    async close() {
      input.end();
      await xdotool.stop(2000);
    },
  };
}

export const x11 = {
  /**
   * Visible (mapped) windows whose name matches the regular expression; ids as numbers.
   * @param {string} namePattern
   * @param {{ pid?: number }} [options]
   */
  async findWindows(namePattern, { pid } = {}) {
    const args = ['search', '--onlyvisible'];
    if (pid !== undefined) args.push('--all', '--pid', String(pid));
    args.push('--name', namePattern);
    try {
      return (await run('xdotool', args)).split('\n').filter(Boolean).map(Number);
    } catch (error) {
      if (error.code === 1) return []; // xdotool: nothing found
      throw error;
    }
  },

  /**
   * Waits for exactly one visible window matching the name (and pid) and returns its id.
   * @param {string} namePattern
   * @param {{ pid?: number, timeoutMs?: number }} [options]
   */
  async waitForWindow(namePattern, { pid, timeoutMs = 15000 } = {}) {
    return waitFor(
      async () => {
        const ids = await x11.findWindows(namePattern, { pid });
        if (ids.length > 1) throw new Error(`${ids.length} windows match ${namePattern}`);
        return ids[0];
      },
      { timeoutMs, intervalMs: 100, what: `a visible window named ${namePattern}` },
    );
  },

  /** The client area of a window in root coordinates. */
  async geometry(id) {
    const text = await run('xwininfo', ['-id', String(id)]);
    const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(text)[1]);
    return {
      x: field('Absolute upper-left X'),
      y: field('Absolute upper-left Y'),
      width: field('Width'),
      height: field('Height'),
    };
  },

  /** The window manager's frame around a window: {left, right, top, bottom}. */
  async frameExtents(id) {
    const text = await run('xprop', ['-id', String(id), '_NET_FRAME_EXTENTS']);
    const match = /=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/.exec(text);
    if (!match) return { left: 0, right: 0, top: 0, bottom: 0 };
    const [left, right, top, bottom] = match.slice(1).map(Number);
    return { left, right, top, bottom };
  },

  /** WM_NORMAL_HINTS as xprop reports them; absent fields are undefined. */
  async normalHints(id) {
    const text = await run('xprop', ['-id', String(id), 'WM_NORMAL_HINTS']);
    const pair = (label) => {
      const match = new RegExp(`${label}:\\s*(-?\\d+)\\s*(?:by|,)\\s*(-?\\d+)`).exec(text);
      return match ? [Number(match[1]), Number(match[2])] : undefined;
    };
    const min = pair('minimum size');
    const max = pair('maximum size');
    const base = pair('base size');
    const location = pair('location');
    return {
      raw: text,
      minWidth: min?.[0],
      minHeight: min?.[1],
      maxWidth: max?.[0],
      maxHeight: max?.[1],
      baseWidth: base?.[0],
      baseHeight: base?.[1],
      location,
    };
  },

  async windowName(id) {
    return (await run('xdotool', ['getwindowname', String(id)])).replace(/\n$/, '');
  },

  /** Asks the window manager to close the window (_NET_CLOSE_WINDOW, as a title-bar close does). */
  async requestClose(id) {
    await run('wmctrl', ['-i', '-c', `0x${id.toString(16)}`]);
  },

  /** Asks the window manager to resize the window's client area. */
  async requestResize(id, width, height) {
    await run('wmctrl', ['-i', '-r', `0x${id.toString(16)}`, '-e', `0,-1,-1,${width},${height}`]);
  },

  async screenSize() {
    const text = await run('xwininfo', ['-root']);
    return {
      width: Number(/Width:\s+(\d+)/.exec(text)[1]),
      height: Number(/Height:\s+(\d+)/.exec(text)[1]),
    };
  },
};

// ---- log records -------------------------------------------------------------------------------

// The app's record format: "[<RFC 3339 time> <LEVEL> <target>] message". Lines that GTK,
// GLib or WebKit print themselves do not have it.
const RECORD = /^\[(\d{4}-\d{2}-\d{2}T[^ \]]+)\s+(TRACE|DEBUG|INFO|WARN|ERROR|CRITICAL)\s+([^\s\]]+)\]\s?(.*)$/;

/** The app's own log records found in a stream of text (colour codes removed). */
export function parseLogRecords(text) {
  const records = [];
  for (const rawLine of text.split('\n')) {
    const line = rawLine.replace(/\x1b\[[0-9;]*m/g, '');
    const match = RECORD.exec(line);
    if (match) records.push({ time: match[1], level: match[2], target: match[3], message: match[4], line });
  }
  return records;
}
