// The clipboard, URL-opening and notification plug-ins as the real app's main page uses them, against
// the X server's clipboard, a recording stand-in for xdg-open, and a private D-Bus session bus with
// (or without) a recording notification service.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { sleep, startApp, waitFor } from './lib/harness.mjs';
import {
  installFakeOpener,
  NOTIFICATION_RECORDER,
  recordedNotifications,
  startNotificationRecorder,
  startSessionBus,
} from './lib/notifications.mjs';

const execFileAsync = promisify(execFile);

// Nothing quiet must turn up later: how long a test waits before it says "nothing happened".
const QUIET_MS = 700;

let work;
let runsDir;
let bus;
let app;

/** The stand-in handler's runs so far, each its argument vector; taken runs are removed. */
function takeRuns() {
  const runs = [];
  for (const name of fs.readdirSync(runsDir).sort()) {
    if (!name.endsWith('.args')) continue;
    const file = path.join(runsDir, name);
    const fields = fs.readFileSync(file, 'utf8').split('\0');
    fields.pop(); // every field ends with a NUL
    fs.rmSync(file);
    assert.equal(Number(fields[0]), fields.length - 1, `the handler's own argument count in ${name}`);
    runs.push(fields.slice(1));
  }
  return runs;
}

async function waitForRuns(count) {
  const runs = [];
  await waitFor(
    () => {
      runs.push(...takeRuns());
      return runs.length >= count;
    },
    { timeoutMs: 10000, what: `${count} run(s) of the URL handler` },
  );
  // No run beyond those: a negative check, so a wait of time after the last one expected arrived.
  await sleep(QUIET_MS);
  runs.push(...takeRuns());
  return runs;
}

const startRecorder = (log) => startNotificationRecorder(bus, log);
const recorded = recordedNotifications;

async function clipboardOfOthers() {
  const { stdout } = await execFileAsync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' });
  return stdout;
}

before(async () => {
  assert.ok(fs.existsSync(NOTIFICATION_RECORDER), `${NOTIFICATION_RECORDER} is missing: build the native tree first`);
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlo-plugins-'));
  runsDir = installFakeOpener(work).runs;
  bus = await startSessionBus(work);
  app = await startApp({
    env: {
      PATH: `${path.join(work, 'bin')}:${process.env.PATH}`,
      FAKE_OPENER_DIR: runsDir,
      DBUS_SESSION_BUS_ADDRESS: bus.address,
    },
  });
  await app.switchToLabel('main');
  await app.waitForLoad();
});

after(async () => {
  const crashed = app ? app.hasExited() : false;
  try {
    if (app) await app.stop();
    if (bus) await bus.daemon.stop();
  } finally {
    if (work) fs.rmSync(work, { recursive: true, force: true });
  }
  assert.equal(crashed, false, `the app ended during the tests: ${app?.stderr()}`);
});

describe('clipboard', () => {
  test('a text the page writes is what other programs read', async () => {
    const text = 'Grüße — «dictée» 日本語 🎤\nsecond line\tend';
    assert.deepEqual(await app.invoke('plugin:clipboard|write_text', { text }), { ok: true, value: null });
    assert.equal(await clipboardOfOthers(), text);
    // Still served a moment later: the owner stays alive (time itself is what is checked).
    await sleep(300);
    assert.equal(await clipboardOfOthers(), text);
  });

  test("the page reads another program's text", async () => {
    const file = path.join(work, 'foreign.txt');
    fs.writeFileSync(file, 'copied elsewhere ✓');
    // xclip leaves a child behind that serves the text: no pipes, or waiting for them never ends.
    const xclip = spawn('xclip', ['-selection', 'clipboard', '-i', file], { stdio: 'ignore' });
    const [code] = await once(xclip, 'exit');
    assert.equal(code, 0);
    const answer = await waitFor(
      async () => {
        const read = await app.invoke('plugin:clipboard|read_text');
        return read.ok && read.value === 'copied elsewhere ✓' ? read : null;
      },
      { what: "the page to read xclip's text" },
    );
    assert.deepEqual(answer, { ok: true, value: 'copied elsewhere ✓' });
  });

  test('a write without a text is refused with a plain text', async () => {
    const answer = await app.invoke('plugin:clipboard|write_text', { text: 42 });
    assert.deepEqual(answer, { ok: false, error: 'clipboard|write_text needs a text', errorType: 'string' });
  });
});

describe('notifications', () => {
  const log = () => path.join(work, 'notifications.jsonl');

  test('with no notification service permission is "denied" and a send fails with a text', async () => {
    assert.deepEqual(await app.invoke('plugin:notification|is_permission_granted'), { ok: true, value: false });
    assert.deepEqual(await app.invoke('plugin:notification|request_permission'), { ok: true, value: 'denied' });
    const sent = await app.invoke('plugin:notification|notify', { title: 'Tamberlo', body: 'nobody listens' });
    assert.equal(sent.ok, false);
    assert.equal(sent.errorType, 'string');
    assert.match(sent.error, /^the notification could not be shown: /);
    assert.equal(app.hasExited(), false);
  });

  test('with a recording service one send records exactly one notification', async () => {
    const recorder = await startRecorder(log());
    try {
      assert.deepEqual(await app.invoke('plugin:notification|is_permission_granted'), { ok: true, value: true });
      assert.deepEqual(await app.invoke('plugin:notification|request_permission'), { ok: true, value: 'granted' });
      const sent = await app.invoke('plugin:notification|notify', { title: 'Tamberlo', body: 'Notifications are working!' });
      assert.deepEqual(sent, { ok: true, value: null });
      await waitFor(() => recorded(log()).length > 0, { what: 'the recorded notification' });
      // No second one: a negative check, so a wait of time after the first arrived.
      await sleep(QUIET_MS);
      const entries = recorded(log());
      assert.equal(entries.length, 1, JSON.stringify(entries));
      assert.equal(entries[0].app_name, 'Tamberlo');
      assert.equal(entries[0].summary, 'Tamberlo');
      assert.equal(entries[0].body, 'Notifications are working!');
    } finally {
      await recorder.stop();
    }
    // The service is gone again, and the answer follows it.
    assert.deepEqual(await app.invoke('plugin:notification|request_permission'), { ok: true, value: 'denied' });
  });

  test('a notification without a title is refused before anything is sent', async () => {
    const answer = await app.invoke('plugin:notification|notify', { body: 'no title' });
    assert.deepEqual(answer, { ok: false, error: 'notification|notify needs a title text', errorType: 'string' });
  });
});

describe('opener', () => {
  test('an http URL from the page reaches the handler as its one argument', async () => {
    takeRuns();
    const url = 'https://example.com/docs?lang=fr#guide';
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url }), { ok: true, value: null });
    assert.deepEqual(await waitForRuns(1), [[url]]);
  });

  test('javascript:, file: and data: URLs are refused with a text and start nothing', async () => {
    takeRuns();
    for (const url of ['javascript:alert(1)', 'JavaScript:alert(document.cookie)', 'file:///etc/passwd', 'data:text/html,x']) {
      const answer = await app.invoke('plugin:opener|open_url', { url });
      assert.equal(answer.ok, false, url);
      assert.equal(answer.errorType, 'string', url);
      assert.match(answer.error, /only http, https, mailto and tel links open outside the app/, url);
    }
    // A URL that does open, after them: its run is the only one.
    const allowed = 'https://example.com/after-the-refused';
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: allowed }), { ok: true, value: null });
    assert.deepEqual(await waitForRuns(1), [[allowed]], 'refused URLs start nothing');
  });

  test('shell metacharacters are passed as one argument, never interpreted', async () => {
    takeRuns();
    const canary = path.join(work, 'interpreted');
    const urls = [
      `https://example.com/a;>${canary}`,
      `https://example.com/$(>${canary})?q=\`>${canary}\``,
      `https://example.com/it's "quoted" & |piped`,
      `mailto:someone@example.com?body=$(>${canary})`,
    ];
    for (const url of urls) {
      assert.deepEqual(await app.invoke('plugin:opener|open_url', { url }), { ok: true, value: null }, url);
    }
    const runs = await waitForRuns(urls.length);
    assert.equal(runs.length, urls.length);
    for (const argv of runs) assert.equal(argv.length, 1, JSON.stringify(argv));
    // Spaces are encoded on the way (they are not valid in a URL); everything else arrives as written.
    const expected = urls.map((url) => url.replaceAll(' ', '%20'));
    assert.deepEqual(runs.map((argv) => argv[0]).sort(), expected.sort());
    assert.equal(fs.existsSync(canary), false, 'a shell interpreted a URL');
  });

  test('a click on a target="_blank" link opens the system handler, and only for the four schemes', async () => {
    takeRuns();
    const driver = app.driver;
    const before = await driver.executeScript('return location.href;');
    const handles = await driver.getAllWindowHandles();
    await driver.executeScript(
      `
      for (const [id, href] of arguments[0]) {
        const link = document.createElement('a');
        link.id = id;
        link.href = href;
        link.target = '_blank';
        link.textContent = id;
        link.style.cssText = 'position:fixed;left:10px;z-index:2147483647;display:block;background:#fff';
        link.style.top = (10 + 30 * document.querySelectorAll('a[data-test-link]').length) + 'px';
        link.setAttribute('data-test-link', '');
        document.body.appendChild(link);
      }`,
      [
        ['web-link', 'https://example.com/from-a-link?x=1'],
        ['script-link', 'javascript:document.title="clicked"'],
        ['file-link', 'file:///etc/passwd'],
        ['mail-link', 'mailto:help@example.com'],
      ],
    );
    for (const id of ['script-link', 'file-link']) await driver.findElement(By.id(id)).click();
    // The allowed link clicked after them opens alone: refused schemes start nothing.
    await driver.findElement(By.id('web-link')).click();
    assert.deepEqual(await waitForRuns(1), [['https://example.com/from-a-link?x=1']], 'refused schemes start nothing');
    await driver.findElement(By.id('mail-link')).click();
    assert.deepEqual(await waitForRuns(1), [['mailto:help@example.com']]);
    // The app page stays where it was, ran no link script, and no window of the app was opened.
    assert.equal(await driver.executeScript('return location.href;'), before);
    assert.notEqual(await driver.executeScript('return document.title;'), 'clicked');
    assert.deepEqual((await driver.getAllWindowHandles()).sort(), [...handles].sort());
    await driver.executeScript('for (const link of document.querySelectorAll("a[data-test-link]")) link.remove();');
  });
});
