// The Settings page in the real app (WebKitGTK through WebKitWebDriver, real X11, a private D-Bus): every
// preference survives a restart on the page and in the native configuration, the panel switch hides the
// panel window, the test notification reaches a notification service, links go to the system's handler,
// the account's failures read as plain text through the shell's own fetch, and the hotkey editor tells the
// truth about combinations another X client holds.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { createStandin } from '../../standin/server.mjs';
import { APP_BINARY, freePort, sleep, spawnProcess, startApp, waitFor, x11 } from './lib/harness.mjs';
import { installFakeOpener, startNotificationRecorder, startSessionBus } from './lib/notifications.mjs';
import { signIn as signInApp } from './lib/session.mjs';

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args.map(String));
const BUILT_TOOLS = path.join(path.dirname(path.dirname(APP_BINARY)), 'tools');
const GRAB_KEY = process.env.TAMBERLO_GRAB_KEY || path.join(BUILT_TOOLS, 'grab-key');
const QUIET_MS = 700;
// The press handler ignores a press within 500 ms of the last accepted one.
const GUARD_MS = 650;

let work;
let runsDir;
let bus;
let standin;
let backend;
const apps = [];

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlo-settings-'));
  runsDir = installFakeOpener(work).runs;
  bus = await startSessionBus(work);
  standin = createStandin();
  const { port } = await standin.listen(0);
  backend = `http://localhost:${port}`;
});

after(async () => {
  for (const app of apps) await app.stop();
  await standin?.close();
  await bus?.daemon.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

/** A data folder that outlives one app. */
function dataHome() {
  const home = fs.mkdtempSync(path.join(work, 'home-'));
  return { home, settingsFile: path.join(home, 'com.tamberlo.app', 'settings.json') };
}

/** Starts the app; signed in through storage on its first start (a restart finds the stored sign-in). */
async function start({ home, signIn = true, env = {} } = {}) {
  const app = await startApp({
    env: {
      XDG_DATA_HOME: home,
      PATH: `${path.join(work, 'bin')}:${process.env.PATH}`,
      FAKE_OPENER_DIR: runsDir,
      DBUS_SESSION_BUS_ADDRESS: bus.address,
      TAMBERLO_LOG: 'tamberlo_lib::commands::hotkey=info',
      TAMBERLO_LOG_STYLE: 'never',
      ...env,
    },
  });
  apps.push(app);
  await app.switchToLabel('main');
  await app.waitForLoad();
  const { driver } = app;
  if (signIn) await signInApp(app, backend, {}, { ready: '[data-testid="user-email"]' });
  await waitFor(async () => (await driver.findElements(By.css('[data-testid="user-email"]'))).length > 0, {
    what: 'the signed-in page',
  });
  return app;
}

async function stop(app) {
  await app.stop();
  apps.splice(apps.indexOf(app), 1);
}

async function openSettings(app) {
  const { driver } = app;
  const buttons = await driver.findElements(By.css('nav button'));
  await buttons[4].click();
  await waitFor(async () => (await driver.findElements(By.css('[data-testid="settings-page"]'))).length > 0, {
    what: 'the settings page',
  });
}

const inSettings = (css) => `[data-testid="settings-page"] ${css}`;
const byText = (text, tag = '*') =>
  By.xpath(`//div[@data-testid="settings-page"]//${tag}[normalize-space(.)=${JSON.stringify(text)}]`);

async function click(app, locator) {
  const element = await waitFor(async () => (await app.driver.findElements(locator))[0], { what: `${locator}` });
  await element.click();
}

/** Sets a form field the way the page's own input events see it. */
async function setField(app, css, value) {
  await app.driver.executeScript(
    `const field = document.querySelector(arguments[0]);
     const setter = Object.getOwnPropertyDescriptor(field instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype, 'value').set;
     setter.call(field, arguments[1]);
     field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));`,
    css,
    value,
  );
}

async function attribute(app, css, name) {
  const [element] = await app.driver.findElements(By.css(css));
  return element ? element.getAttribute(name) : null;
}

async function nativeConfig(app) {
  const answer = await app.invoke('pipeline_get_config');
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

const hotkeyEvents = (app) =>
  app.events().filter((entry) => entry.event === 'hotkey-start-recording' || entry.event === 'hotkey-stop-recording');

async function statusText(app) {
  const [status] = await app.driver.findElements(By.css(inSettings('[data-testid="hotkey-status"]')));
  return status ? status.getText() : null;
}

describe('settings in the real app', { timeout: 600_000 }, () => {
  test('every preference changed, then a restart: the page and the native configuration reflect them', async () => {
    const { home } = dataHome();
    let app = await start({ home });
    await openSettings(app);
    await click(app, byText('Translate', 'button'));
    await setField(app, inSettings('select[aria-label="Source Language"]'), 'de');
    await setField(app, inSettings('select[aria-label="Target Language"]'), 'es');
    await click(app, By.css(inSettings('[role="switch"][aria-label="Dictation Mode"]')));
    await click(app, By.css(inSettings('[role="switch"][aria-label="Auto Reformulate"]')));
    await click(app, By.css(inSettings('button[data-value="legal"]')));
    await click(app, By.css(inSettings('button[data-value="email"]')));
    await click(app, By.css(inSettings('[role="switch"][aria-label="Floating translation panel"]')));
    await setField(app, inSettings('input[type="time"]'), '07:45');
    await click(app, By.css(inSettings('[role="switch"][aria-label="Daily reminder"]')));
    await click(app, By.css(inSettings('[data-testid="theme-switch"]')));
    await click(app, By.xpath('//div[@data-testid="settings-page"]//button[contains(., "Español")]'));
    const wanted = {
      sourceLang: 'de',
      targetLang: 'es',
      mode: 'translation',
      dictationMode: true,
      autoReformulate: true,
      writingTone: 'legal',
      writingFormat: 'email',
    };
    const matches = (config) => Object.entries(wanted).every(([key, value]) => config[key] === value);
    await waitFor(async () => matches(await nativeConfig(app)), { what: 'the native configuration to take every change' });
    const settingsFile = path.join(home, 'com.tamberlo.app', 'settings.json');
    await waitFor(
      () => fs.existsSync(settingsFile) && matches(JSON.parse(fs.readFileSync(settingsFile, 'utf8')).pipeline_config ?? {}),
      {
        what: 'settings.json to hold the configuration',
      },
    );
    await stop(app);

    app = await start({ home, signIn: false });
    assert.ok(matches(await nativeConfig(app)), JSON.stringify(await nativeConfig(app)));
    assert.equal(await app.driver.executeScript('return document.documentElement.className;'), 'dark');
    await openSettings(app);
    await app.driver.findElement(byText('Ajustes', 'h1'));
    const values = await app.driver.executeScript(`
      const page = document.querySelector('[data-testid="settings-page"]');
      const on = (label) => page.querySelector('[role="switch"][aria-label="' + label + '"]').getAttribute('aria-checked');
      return {
        source: page.querySelector('select[aria-label="Idioma de origen"]').value,
        target: page.querySelector('select[aria-label="Idioma de destino"]').value,
        pressed: [...page.querySelectorAll('button[aria-pressed="true"]')].map((b) => b.textContent.trim()),
        dictation: on('Modo dictado'),
        reformulate: on('Reformulación automática'),
        panel: on('Panel de traducción flotante'),
        reminder: on('Recordatorio diario'),
        time: page.querySelector('input[type="time"]').value,
        timeDisabled: page.querySelector('input[type="time"]').disabled,
      };`);
    assert.deepEqual(values, {
      source: 'de',
      target: 'es',
      pressed: [
        '🇪🇸Español',
        'Traducción',
        'JurídicoFormal, preciso, sin ambigüedades',
        'Correo electrónicoCon saludo, cuerpo y despedida',
        'Ctrl+Shift+Space',
      ],
      dictation: 'true',
      reformulate: 'true',
      panel: 'true',
      reminder: 'false',
      time: '07:45',
      timeDisabled: true,
    });
    await stop(app);
  });

  test('the panel switch turned off hides the panel window at once', async () => {
    const app = await start({ home: dataHome().home });
    try {
      await openSettings(app);
      const panelSwitch = By.css(inSettings('[role="switch"][aria-label="Floating translation panel"]'));
      await click(app, panelSwitch);
      assert.equal(
        await attribute(app, inSettings('[role="switch"][aria-label="Floating translation panel"]'), 'aria-checked'),
        'true',
      );
      const shown = await app.invoke('show_translation_panel');
      assert.equal(shown.ok, true, shown.error);
      await x11.waitForWindow('^Tamberlo Panel$');
      await click(app, panelSwitch);
      await waitFor(async () => (await x11.findWindows('^Tamberlo Panel$')).length === 0, { what: 'the panel window to hide' });
      assert.equal(await app.driver.executeScript("return localStorage.getItem('tamberlo_translation_panel');"), '0');
    } finally {
      await stop(app);
    }
  });

  test('test notification: nothing without a service; with one, one Notify and "Notification sent ✓" for 3 s', async () => {
    const log = path.join(work, 'notifications.jsonl');
    const app = await start({ home: dataHome().home });
    try {
      await openSettings(app);
      const button = By.xpath(
        '//div[@data-testid="settings-page"]//button[normalize-space(.)="Send a test notification" or normalize-space(.)="Notification sent ✓"]',
      );
      await click(app, button);
      await sleep(QUIET_MS);
      assert.equal(await (await app.driver.findElement(button)).getText(), 'Send a test notification');

      const recorder = await startNotificationRecorder(bus, log);
      try {
        await click(app, button);
        await waitFor(async () => (await (await app.driver.findElement(button)).getText()) === 'Notification sent ✓', {
          what: 'the sent text',
        });
        const shownAt = Date.now();
        await waitFor(() => fs.existsSync(log) && fs.readFileSync(log, 'utf8').trim() !== '', {
          what: 'the recorded notification',
        });
        await waitFor(async () => (await (await app.driver.findElement(button)).getText()) === 'Send a test notification', {
          what: 'the button text back',
          timeoutMs: 8000,
        });
        assert.ok(Date.now() - shownAt >= 2800, `the sent text went after ${Date.now() - shownAt} ms`);
        const entries = fs
          .readFileSync(log, 'utf8')
          .split('\n')
          .filter(Boolean)
          .map((line) => JSON.parse(line));
        assert.equal(entries.length, 1, JSON.stringify(entries));
        assert.equal(entries[0].summary, 'Tamberlo');
        assert.equal(entries[0].body, 'Notifications are working!');
      } finally {
        await recorder.stop();
      }
    } finally {
      await stop(app);
    }
  });

  test("account failures through the shell's fetch read as plain text, never the transport's own", async () => {
    const app = await start({ home: dataHome().home });
    const TRANSPORT_TEXTS = /curl|Empty reply|Failed to connect|Couldn't connect|Connection reset|did not match/i;
    const pageText = () => app.driver.executeScript('return document.body.innerText;');
    const alertText = () =>
      app.driver.executeScript(
        'const a = document.querySelector(\'[role="group"][aria-label="Delete Account"] [role="alert"]\'); return a ? a.textContent : null;',
      );
    const usageRequests = () => standin.requests.filter((r) => r.path === '/api/user/usage');
    try {
      // A usage answer cut off: no usage section at all.
      standin.faults.set({ route: 'GET /api/user/usage', drop: true });
      const before = usageRequests().length;
      await openSettings(app);
      await waitFor(() => usageRequests().length > before, { what: 'the usage request' });
      await sleep(QUIET_MS);
      assert.equal((await app.driver.findElements(By.css(inSettings('[data-testid="usage-card"]')))).length, 0);

      await click(app, byText('Delete My Account', 'button'));
      await setField(app, inSettings('input[type="password"]'), 'password123');
      const cases = [
        [{ drop: true }, 'The connection to the Tamberlo service was lost'],
        [
          { status: 500, body: '<html><body>Internal error</body></html>', contentType: 'text/html' },
          'The Tamberlo service sent an answer that cannot be read',
        ],
        [{ status: 403, body: { error: 'Incorrect password' } }, 'Incorrect password'],
      ];
      for (const [fault, text] of cases) {
        standin.faults.set({ route: 'DELETE /api/user/account', ...fault });
        await click(app, byText('Confirm', 'button'));
        await waitFor(async () => (await alertText()) === text, { what: `"${text}"` });
        assert.doesNotMatch(await pageText(), TRANSPORT_TEXTS);
      }
      standin.faults.clear();

      // A backend that cannot be reached at all: the stored address points at a closed port.
      const closed = `http://localhost:${await freePort()}`;
      await app.driver.executeScript('localStorage.setItem("tamberlo_backend_url", arguments[0]);', closed);
      await app.driver.navigate().refresh();
      await app.waitForLoad();
      await waitFor(async () => (await app.driver.findElements(By.css('[data-testid="user-email"]'))).length > 0, {
        what: 'the signed-in page again',
      });
      await openSettings(app);
      await click(app, byText('Delete My Account', 'button'));
      await setField(app, inSettings('input[type="password"]'), 'password123');
      await click(app, byText('Confirm', 'button'));
      await waitFor(async () => (await alertText()) === 'Cannot reach the Tamberlo service', { what: 'the unreachable text' });
      assert.doesNotMatch(await pageText(), TRANSPORT_TEXTS);
      assert.equal((await app.driver.findElements(By.css(inSettings('[data-testid="usage-card"]')))).length, 0);

      // The sign-in screen too.
      await app.driver.executeScript('document.querySelector(\'nav button[aria-label="Logout"]\').click();');
      await setField(app, 'input[type="email"]', 'demo@tamberlo.test');
      await setField(app, 'input[type="password"]', 'password123');
      await app.driver.executeScript('document.querySelector(\'button[type="submit"]\').click();');
      await waitFor(
        () =>
          app.driver.executeScript(
            'const a = document.querySelector(\'[role="alert"]\'); return a !== null && a.textContent === "Cannot reach the Tamberlo service";',
          ),
        { what: 'the sign-in failure' },
      );
      assert.doesNotMatch(await pageText(), TRANSPORT_TEXTS);
    } finally {
      standin.faults.clear();
      await stop(app);
    }
  });

  test('a restart with an access token past its life: renewed first, the usage card shows, a wrong password reads "Incorrect password"', async () => {
    const authConfig = (config) =>
      fetch(`${backend}/__standin/auth/config`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(config),
      });
    const storedSession = async (app) =>
      JSON.parse(await app.driver.executeScript("return localStorage.getItem('tamberlo_auth');"));
    const { home } = dataHome();
    // Every token of the first run is past its life as soon as it is made.
    await authConfig({ accessTtlSeconds: 0 });
    let app;
    try {
      app = await start({ home });
      const expired = await storedSession(app);
      await stop(app);
      await authConfig({ accessTtlSeconds: 900 });
      const refused = await fetch(`${backend}/api/auth/me`, { headers: { Authorization: `Bearer ${expired.token}` } });
      assert.equal(refused.status, 401, 'the stored token is past its life');

      const seen = standin.requests.length;
      app = await start({ home, signIn: false });
      await openSettings(app);
      await waitFor(async () => (await app.driver.findElements(By.css(inSettings('[data-testid="usage-card"]')))).length > 0, {
        what: 'the usage card',
      });
      const renewed = await storedSession(app);
      assert.notEqual(renewed.token, expired.token);
      assert.equal(renewed.user.email, expired.user.email);
      const sent = standin.requests.slice(seen);
      assert.equal(sent.filter((r) => r.path === '/api/auth/refresh').length, 1);
      const usage = sent.filter((r) => r.path === '/api/user/usage' && r.method === 'GET');
      assert.ok(usage.length > 0 && usage.every((r) => r.headers.authorization === `Bearer ${renewed.token}`));

      await click(app, byText('Delete My Account', 'button'));
      await setField(app, inSettings('input[type="password"]'), 'wrong-password');
      await click(app, byText('Confirm', 'button'));
      const alertText = () =>
        app.driver.executeScript(
          'const a = document.querySelector(\'[role="group"][aria-label="Delete Account"] [role="alert"]\'); return a ? a.textContent : null;',
        );
      await waitFor(async () => (await alertText()) === 'Incorrect password', { what: '"Incorrect password"' });
      const deletions = standin.requests.slice(seen).filter((r) => r.path === '/api/user/account');
      assert.deepEqual(
        deletions.map((r) => r.headers.authorization),
        [`Bearer ${(await storedSession(app)).token}`],
      );
    } finally {
      await authConfig({ accessTtlSeconds: 900 });
      if (app && apps.includes(app)) await stop(app);
    }
  });

  test('links go to the system handler (xdg-open) and no second web view opens', async () => {
    const app = await start({ home: dataHome().home });
    try {
      for (const name of fs.readdirSync(runsDir)) fs.rmSync(path.join(runsDir, name));
      await openSettings(app);
      const handles = await app.driver.getAllWindowHandles();
      await click(app, byText('View Documentation', 'a'));
      await click(app, byText('Manage account online', 'a'));
      const runs = await waitFor(
        () => {
          const files = fs.readdirSync(runsDir).filter((name) => name.endsWith('.args'));
          return files.length >= 2 ? files : null;
        },
        { what: 'two runs of xdg-open' },
      );
      await sleep(QUIET_MS);
      const urls = runs
        .map((name) => fs.readFileSync(path.join(runsDir, name), 'utf8').split('\0').slice(1, -1))
        .map((argv) => argv.join(' '))
        .sort();
      assert.deepEqual(urls, ['https://tamberlo.app/account', 'https://tamberlo.app/en/docs']);
      assert.equal(fs.readdirSync(runsDir).filter((name) => name.endsWith('.args')).length, 2);
      assert.deepEqual((await app.driver.getAllWindowHandles()).sort(), [...handles].sort());
    } finally {
      await stop(app);
    }
  });

  test('hotkey editor: a taken preset says so and the holder keeps it; Ctrl+Shift+R set from the page works and survives a restart', async () => {
    assert.ok(fs.existsSync(GRAB_KEY), `${GRAB_KEY} is missing: build the native tree first`);
    const { home, settingsFile } = dataHome();
    const holder = spawnProcess(GRAB_KEY, ['ctrl+alt+v']);
    let app;
    try {
      await waitFor(
        () => {
          if (holder.hasExited()) throw new Error(`grab-key exited: ${holder.stderr()}`);
          return holder.stdout().includes('grabbed');
        },
        { what: 'the helper client to grab Ctrl+Alt+V' },
      );
      app = await start({ home });
      await openSettings(app);
      await click(app, byText('Ctrl+Alt+V', 'button'));
      await waitFor(async () => (await statusText(app)) === 'Already in use', { what: '"Already in use"' });
      // The helper still holds the combination: a second grab of it is refused, and the app hears nothing.
      const second = spawnProcess(GRAB_KEY, ['ctrl+alt+v']);
      const exit = await second.exited;
      assert.equal(exit.code, 1, second.stderr());
      assert.equal(holder.hasExited(), false);
      await xdotool('key', 'ctrl+alt+v');
      await sleep(QUIET_MS);
      assert.deepEqual(hotkeyEvents(app), []);

      await click(app, byText('Ctrl+Shift+R', 'button'));
      await waitFor(async () => (await statusText(app)) === 'Hotkey set!', { what: '"Hotkey set!"' });
      assert.equal(await attribute(app, inSettings('[data-testid="hotkey-current"]'), 'textContent'), 'Ctrl+Shift+R');
      assert.deepEqual(JSON.parse(fs.readFileSync(settingsFile, 'utf8')).hotkey, { modifiers: ['ctrl', 'shift'], key: 'R' });
      await xdotool('key', 'ctrl+shift+r');
      await waitFor(() => hotkeyEvents(app).length === 1, { what: 'Ctrl+Shift+R to start a recording' });
      await sleep(GUARD_MS);
      await xdotool('key', 'ctrl+shift+space');
      await sleep(QUIET_MS);
      assert.equal(hotkeyEvents(app).length, 1, 'the old combination is silent');
      await stop(app);

      app = await start({ home, signIn: false });
      await openSettings(app);
      await waitFor(
        async () => (await attribute(app, inSettings('[data-testid="hotkey-current"]'), 'textContent')) === 'Ctrl+Shift+R',
        {
          what: 'the editor to show the registered hotkey',
        },
      );
      await xdotool('key', 'ctrl+shift+r');
      await waitFor(() => hotkeyEvents(app).length === 1, { what: 'Ctrl+Shift+R after the restart' });
    } finally {
      await holder.stop();
      if (app) await stop(app);
    }
  });

  test('hotkey editor: Super as WebKitGTK reports it is recorded as meta, shown as Super, and grabbed as Mod4', async () => {
    const { home, settingsFile } = dataHome();
    const app = await start({ home });
    try {
      await openSettings(app);
      await click(app, byText('Change', 'button'));
      await app.driver.findElement(By.css(inSettings('[data-testid="hotkey-pending"]')));
      const [main] = await x11.findWindows('^Tamberlo$', { pid: app.pid });
      if (main) await xdotool('windowactivate', '--sync', main).catch(() => {});
      await xdotool('keydown', 'super');
      await xdotool('keydown', 'k');
      await waitFor(
        async () => (await attribute(app, inSettings('[data-testid="hotkey-pending"]'), 'textContent')) === 'Super + K',
        {
          what: 'the pending "Super + K"',
        },
      );
      await xdotool('keyup', 'k');
      await xdotool('keyup', 'super');
      await waitFor(async () => (await statusText(app)) === 'Hotkey available!', { what: '"Hotkey available!"' });
      assert.equal(await attribute(app, inSettings('[data-testid="hotkey-current"]'), 'textContent'), 'Super+K');
      assert.deepEqual(JSON.parse(fs.readFileSync(settingsFile, 'utf8')).hotkey, { modifiers: ['meta'], key: 'K' });
      await xdotool('key', 'super+k');
      await waitFor(() => hotkeyEvents(app).length === 1, { what: 'Super+K to start a recording' });
    } finally {
      await stop(app);
    }
  });
});
