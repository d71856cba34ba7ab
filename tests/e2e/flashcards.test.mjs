// The Flashcards page in the real app under the test session: a card from an older backend (without its
// optional fields) opens and is reviewed; a grade whose sync the backend refuses outlives leaving the page and
// quitting the app, and reaches the backend after a restart; and each way the deck's pull fails through the
// shell's fetch (a hang past the time limit, a dropped connection, a 500 with an HTML page, a 200 without
// cards) reads as one plain text with Retry.
//
// The stand-in runs in this process, so that its fault switches and request log are at hand.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { parseFault } from '../../standin/lib/faults.mjs';
import { createStandin } from '../../standin/server.mjs';
import { startApp, waitFor } from './lib/harness.mjs';
import { deckCard } from './lib/cards.mjs';
import { signIn } from './lib/session.mjs';

/** A card of register "formal" and topic "work", which the page shows as chips. */
const card = (i, fields = {}) => deckCard(i, { register: 'formal', topics: 'work', ...fields });

describe('Flashcards in the real app', { timeout: 600_000 }, () => {
  let standin;
  let backend;
  let app;
  let work;

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlo-flashcards-'));
    standin = createStandin();
    const { port } = await standin.listen(0);
    backend = `http://localhost:${port}`;
  });

  after(async () => {
    await app?.stop();
    await standin?.close();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  const log = (key) => standin.requests.filter((r) => `${r.method} ${r.path}` === key);
  const fault = (value) => standin.faults.set(parseFault(value).fault);
  const seed = (cards) => fetch(`${backend}/__standin/flashcards/seed`, { method: 'POST', body: JSON.stringify({ cards }) });
  const reset = () => fetch(`${backend}/__standin/flashcards/reset`, { method: 'POST', body: '{}' });
  const serverDeck = async () => (await (await fetch(`${backend}/__standin/flashcards/deck`)).json()).cards;
  const script = (source, ...args) => app.driver.executeScript(source, ...args);
  const textOf = (testId) =>
    script('const e = document.querySelector(`[data-testid="${arguments[0]}"]`); return e ? e.innerText : null;', testId);
  const click = async (selector) => (await app.driver.findElement(By.css(selector))).click();
  const button = async (text) => (await app.driver.findElement(By.xpath(`//button[normalize-space()="${text}"]`))).click();
  const railButton = (label) =>
    app.driver.findElement(By.css(`nav button[aria-label="${label}"], button[aria-label="${label}"]`));

  /** The app on `dataHome` (its stored sign-in and local storage), on its main page; signed in when `fresh`. */
  async function open(dataHome, { fresh }) {
    app = await startApp({ env: { XDG_DATA_HOME: dataHome } });
    await app.switchToLabel('main');
    await app.waitForLoad();
    if (fresh) await signIn(app, backend, {}, { ready: '[data-testid="user-email"]' });
    else
      await waitFor(() => script('return document.querySelector(\'[data-testid="user-email"]\') !== null;'), {
        what: 'the signed-in page',
      });
  }

  async function showFlashcards() {
    await railButton('Recorder').click();
    await railButton('Flashcards').click();
  }

  /** Reveals the current card and grades it with `grade` ("Good", ...). */
  async function grade(choice) {
    await click('[data-testid="flashcard"]');
    await waitFor(() => script('return document.querySelector("[data-grade]") !== null;'), { what: 'the grade buttons' });
    await click(`[data-grade="${choice}"]`);
  }

  test('a card without its optional fields opens and is reviewed; its added key travels back', async () => {
    await reset();
    standin.requests.length = 0;
    await seed([
      { termKey: 'old::chat', term: 'chat', translation: 'cat', sourceLang: 'fr', targetLang: 'en', backendNote: 'kept' },
    ]);
    await open(path.join(work, 'data-odd'), { fresh: true });
    try {
      await showFlashcards();
      await waitFor(async () => (await textOf('flashcards-progress')) === 'Card 1 / 1', { what: 'the card' });
      assert.equal(await textOf('flashcard-term'), 'chat');
      assert.equal(await textOf('flashcards-total'), '1 card');
      await grade('good');
      await waitFor(async () => (await textOf('flashcards-done')) !== null, { what: 'the finished session' });
      await waitFor(() => log('POST /api/flashcards/sync').length === 1, { what: 'the review sync' });
      const [stored] = await serverDeck();
      assert.equal(stored.repetitions, 1);
      assert.equal(stored.interval, 1);
      assert.equal(stored.topics, '');
      assert.equal(stored.backendNote, 'kept');
    } finally {
      await app.stop();
      app = null;
    }
  });

  test('a grade refused by the backend survives leaving the page and quitting; after a restart it is sent', async () => {
    await reset();
    await seed([card(0), card(1)]);
    const dataHome = path.join(work, 'data-restart');
    fault({ route: 'POST /api/flashcards/sync', status: 500, body: { error: 'sync down' } });
    standin.requests.length = 0;
    await open(dataHome, { fresh: true });
    try {
      await showFlashcards();
      await waitFor(async () => (await textOf('flashcards-progress')) === 'Card 1 / 2', { what: 'the first card' });
      await grade('easy');
      await waitFor(async () => (await textOf('flashcards-sync-error')) === 'Sync failed — reviews will retry on next action.', {
        what: 'the sync warning',
      });
      await railButton('Recorder').click();
      await waitFor(async () => (await textOf('flashcards-progress')) === null, { what: 'the page left' });
    } finally {
      await app.stop();
      app = null;
    }
    assert.deepEqual(
      (await serverDeck()).map((c) => [c.termKey, c.repetitions]),
      [
        ['learn-0::mot0', 0],
        ['learn-1::mot1', 0],
      ],
      'nothing reached the backend',
    );

    standin.faults.clear();
    standin.requests.length = 0;
    await open(dataHome, { fresh: false });
    try {
      await showFlashcards();
      await waitFor(() => log('POST /api/flashcards/sync').length === 1, { timeoutMs: 15000, what: 'the waiting review sent' });
      assert.deepEqual(
        JSON.parse(log('POST /api/flashcards/sync')[0].body).cards.map((c) => [c.termKey, c.repetitions, c.interval]),
        [['learn-0::mot0', 1, 1]],
      );
      // The reviewed card is not due again: the session holds the other one only, and the warning went.
      await waitFor(async () => (await textOf('flashcards-progress')) === 'Card 1 / 1', { what: 'the session' });
      assert.equal(await textOf('flashcard-term'), 'mot1');
      await waitFor(async () => (await textOf('flashcards-sync-error')) === null, { what: 'the warning to go' });
      assert.deepEqual(
        (await serverDeck()).map((c) => [c.termKey, c.repetitions]),
        [
          ['learn-0::mot0', 1],
          ['learn-1::mot1', 0],
        ],
      );
    } finally {
      await app.stop();
      app = null;
    }
  });

  test("a late success of an earlier visit's sync keeps the later visit's refused grade; after a restart it is sent", async () => {
    await reset();
    await seed([card(0), card(1), card(2)]);
    const dataHome = path.join(work, 'data-late-success');
    // Every sync is held (its path alone) until the refusal is set for the route with its method: that one
    // then answers the later syncs while the first stays held. The first must be let go within the page's
    // 30 s limit, which the few steps below keep well inside.
    const held = { route: '/api/flashcards/sync', hold: true };
    const refused = { route: 'POST /api/flashcards/sync', status: 500, body: { error: 'sync down' } };
    const syncs = () => log('POST /api/flashcards/sync');
    standin.requests.length = 0;
    await open(dataHome, { fresh: true });
    const storedGrades = async () => {
      const userId = JSON.parse(await script('return localStorage.getItem("tamberlo_auth");')).user.id;
      const text = await script('return localStorage.getItem(arguments[0]);', `tamberlo_flash_pending_${userId}`);
      return JSON.parse(text ?? '[]').map((c) => c.termKey);
    };
    try {
      await showFlashcards();
      await waitFor(async () => (await textOf('flashcards-progress')) === 'Card 1 / 3', { what: 'the first card' });
      fault(held);
      await grade('good');
      await waitFor(() => syncs().length === 1, { what: 'the first sync, held' });
      fault(refused);

      // Away and back: the new visit sends mot0's grade again, refused; mot1's grade is refused too.
      await showFlashcards();
      await waitFor(async () => (await textOf('flashcards-progress')) === 'Card 1 / 2', { what: 'the second visit' });
      assert.equal(await textOf('flashcard-term'), 'mot1');
      await grade('good');
      await waitFor(() => syncs().filter((r) => r.answeredAt !== null).length === 2, { what: 'both refusals' });
      assert.deepEqual(await storedGrades(), ['learn-0::mot0', 'learn-1::mot1']);

      // The first visit's sync goes through at last: mot0's grade leaves the record, mot1's stays.
      standin.faults.delete(refused.route);
      const [first] = syncs();
      standin.faults.delete(held.route);
      await waitFor(() => first.answeredAt !== null, { what: "the first sync's answer" });
      await waitFor(async () => JSON.stringify(await storedGrades()) === '["learn-1::mot1"]', {
        what: 'the record without mot0',
      });
    } finally {
      await app.stop();
      app = null;
    }

    standin.requests.length = 0;
    await open(dataHome, { fresh: false });
    try {
      await showFlashcards();
      await waitFor(() => syncs().length === 1, { timeoutMs: 15000, what: 'the waiting review sent' });
      assert.deepEqual(
        JSON.parse(syncs()[0].body).cards.map((c) => [c.termKey, c.repetitions]),
        [['learn-1::mot1', 1]],
      );
      await waitFor(async () => (await textOf('flashcards-progress')) === 'Card 1 / 1', { what: 'the session' });
      assert.equal(await textOf('flashcard-term'), 'mot2');
      assert.deepEqual(
        (await serverDeck()).map((c) => [c.termKey, c.repetitions]),
        [
          ['learn-0::mot0', 1],
          ['learn-1::mot1', 1],
          ['learn-2::mot2', 0],
        ],
      );
    } finally {
      await app.stop();
      app = null;
    }
  });

  test("each way the pull fails through the shell's fetch reads as one plain text, and Retry loads the deck", async () => {
    await reset();
    await seed([card(0)]);
    await open(path.join(work, 'data-faults'), { fresh: true });
    try {
      for (const [pullFault, reason] of [
        [{ drop: true }, 'The connection to the Tamberlo service was lost'],
        [
          { status: 500, body: '<html><body>Internal Server Error</body></html>', contentType: 'text/html' },
          'The Tamberlo service sent an answer that cannot be read',
        ],
        [{ status: 200, body: {} }, 'The Tamberlo service sent an answer that cannot be read'],
        [{ hang: true }, 'The Tamberlo service is not answering'],
      ]) {
        fault({ route: 'GET /api/flashcards', ...pullFault });
        await showFlashcards();
        await waitFor(async () => (await textOf('flashcards-failure-reason')) !== null, {
          timeoutMs: 45000,
          what: `the failure of ${JSON.stringify(pullFault)}`,
        });
        assert.equal(await textOf('flashcards-failure-reason'), reason);
        assert.equal(await textOf('flashcards-due'), null);
        assert.equal(await textOf('flashcards-sync-error'), null);
        standin.faults.clear();
        await button('Try again');
        await waitFor(async () => (await textOf('flashcards-progress')) === 'Card 1 / 1', { what: 'the deck on Retry' });
      }
    } finally {
      await app.stop();
      app = null;
    }
  });
});
