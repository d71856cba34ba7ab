// The daily review reminder in the real app: a private D-Bus session bus with a recording notification
// service, the stand-in's deck with due cards, and a reminder time of midnight so that every check is past it.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { sleep, startApp, startStandin, waitFor } from './lib/harness.mjs';
import {
  NOTIFICATION_RECORDER,
  recordedNotifications,
  startNotificationRecorder,
  startSessionBus,
} from './lib/notifications.mjs';
import { deckCard } from './lib/cards.mjs';
import { signIn } from './lib/session.mjs';

// How long "nothing more happened" is watched for after the check that could have sent something: a
// negative check, so a wait of time, started once the check has visibly reached its decision.
const QUIET_MS = 1500;

const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const today = (now = new Date()) =>
  `${WEEKDAYS[now.getDay()]} ${MONTHS[now.getMonth()]} ${String(now.getDate()).padStart(2, '0')} ${now.getFullYear()}`;

describe('the daily flashcard reminder', { timeout: 600_000 }, () => {
  let work, bus, standin, app;

  const startRecorder = (log) => startNotificationRecorder(bus, log);
  const recorded = recordedNotifications;
  const pulls = async () => (await standin.log()).filter((r) => r.method === 'GET' && r.path === '/api/flashcards').length;
  const stored = (key) => app.driver.executeScript('return localStorage.getItem(arguments[0]);', key);
  const badge = () =>
    app.driver.executeScript('const b = document.querySelector(\'[data-testid="due-badge"]\'); return b && b.textContent;');

  /** The app on the given data folder, signed in with a midnight reminder; resolves once its first check pulled. */
  async function openSignedIn(dataHome, { fresh }) {
    const before = await pulls();
    app = await startApp({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_DATA_HOME: dataHome } });
    await app.switchToLabel('main');
    await app.waitForLoad();
    if (fresh) {
      await signIn(
        app,
        `http://localhost:${standin.port}`,
        { tamberlo_flash_reminder_time: '00:00' },
        {
          ready: '[data-testid="user-email"]',
        },
      );
    }
    await waitFor(async () => (await pulls()) > before, { timeoutMs: 15000, what: "the reminder's pull" });
  }

  before(async () => {
    assert.ok(fs.existsSync(NOTIFICATION_RECORDER), `${NOTIFICATION_RECORDER} is missing: build the native tree first`);
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlo-reminder-'));
    bus = await startSessionBus(work);
    standin = await startStandin();
    await fetch(`${standin.url}/__standin/flashcards/seed`, {
      method: 'POST',
      body: JSON.stringify({ cards: [deckCard(1), deckCard(2), deckCard(3), { ...deckCard(4), deleted: true }] }),
    });
  });

  after(async () => {
    await app?.stop();
    await standin?.stop();
    await bus?.daemon.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  test('due cards at the reminder time: one notification, the date stored, the badge set; none after a restart the same day', async () => {
    const log = path.join(work, 'notifications-1.jsonl');
    const recorder = await startRecorder(log);
    const dataHome = path.join(work, 'data-1');
    try {
      await openSignedIn(dataHome, { fresh: true });
      await waitFor(() => recorded(log).length > 0, { timeoutMs: 10000, what: 'the reminder notification' });
      // The date is stored once the notification was shown: the check is over.
      await waitFor(async () => (await stored('tamberlo_flash_reminded')) !== null, { what: 'the stored reminder date' });
      await sleep(QUIET_MS);
      const notes = recorded(log);
      assert.equal(notes.length, 1, JSON.stringify(notes));
      assert.equal(notes[0].summary, 'Tamberlo');
      assert.equal(notes[0].body, '3 cards to review today');
      assert.equal(await stored('tamberlo_flash_reminded'), today());
      assert.equal(await badge(), '3');

      await app.stop();
      await openSignedIn(dataHome, { fresh: false });
      // The count is set right before the reminder is decided on.
      await waitFor(async () => (await badge()) === '3', { what: 'the due badge' });
      await sleep(QUIET_MS);
      assert.equal(recorded(log).length, 1, 'a second notification on the same day');
    } finally {
      await app?.stop();
      app = null;
      await recorder.stop();
    }
  });

  test('without a notification service nothing is stored, and the next check asks again', async () => {
    const dataHome = path.join(work, 'data-2');
    await openSignedIn(dataHome, { fresh: true });
    await waitFor(async () => (await badge()) === '3', { what: 'the due badge' });
    await sleep(QUIET_MS);
    assert.equal(await stored('tamberlo_flash_reminded'), null);
    await app.stop();

    const log = path.join(work, 'notifications-2.jsonl');
    const recorder = await startRecorder(log);
    try {
      await openSignedIn(dataHome, { fresh: false });
      await waitFor(() => recorded(log).length > 0, { timeoutMs: 10000, what: 'the notification of the next check' });
      assert.equal(recorded(log)[0].body, '3 cards to review today');
      await waitFor(async () => (await stored('tamberlo_flash_reminded')) === today(), { what: 'the stored reminder date' });
    } finally {
      await app?.stop();
      app = null;
      await recorder.stop();
    }
  });
});
