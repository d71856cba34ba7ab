// The recordings the native side holds for the page's uploads, counted through the http plug-in in the real
// app: dictations whose upload fails leave only the one offered for Retry, a success leaves none, and a
// sign-out gives back what the page can no longer send (the recording offered for Retry, or the one whose
// upload it interrupted).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { waitFor } from './lib/harness.mjs';
import { hotkeyDictation, signIn, startDictationRig } from './lib/session.mjs';

const REFUSED = { route: 'POST /api/transcribe', status: 500, body: { error: 'Backend down' } };
const DROPPED = { route: 'POST /api/transcribe', drop: true };
const FAILURES = [
  { fault: REFUSED, shown: 'Backend down' },
  { fault: DROPPED, shown: 'The connection to the Tamberlo service was lost' },
];

describe('recordings held for the page', { timeout: 600_000 }, () => {
  let rig;
  let app;
  let control;
  let target;
  let dictate;

  before(async () => {
    rig = await startDictationRig({ name: 'held', toneSeconds: 4, target: 'held-target' });
    ({ app, control, target } = rig);
    dictate = hotkeyDictation({ tone: rig.tone, app });
  });

  after(() => rig?.stop());

  /** How many held bytes the main window has not released, as the plug-in counts them. */
  async function heldCount() {
    const answer = await app.invoke('plugin:http|held_count');
    assert.equal(answer.ok, true, `held_count: ${answer.error}`);
    return answer.value;
  }

  const pageText = (selector) =>
    app.driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', selector);
  const retryShown = async () => (await pageText('[data-testid="retry-upload"]')) !== null;

  /** A dictation whose upload fails as `failure` says: answers once its error line and Retry show. */
  async function failedDictation({ fault, shown }, what) {
    await control.fault(fault);
    await dictate({ holdMs: 600 });
    await waitFor(retryShown, { timeoutMs: 15000, what: `${what}: Retry` });
    assert.equal(await pageText('[role="alert"]'), shown, what);
  }

  async function logOut() {
    await app.driver.executeScript('document.querySelector(\'button[aria-label="Logout"]\').click();');
    await waitFor(
      () =>
        app.driver.executeScript(
          "return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Log In');",
        ),
      { what: 'the sign-in screen' },
    );
  }

  test('ten failed uploads, then one that succeeds: at most the recording offered for Retry is held', async () => {
    assert.equal(await heldCount(), 0);
    for (let i = 0; i < 10; i++) {
      await failedDictation(FAILURES[i % FAILURES.length], `dictation ${i + 1}`);
      assert.equal(await heldCount(), 1, `after failed dictation ${i + 1}`);
    }
    await control.clearFaults();
    const before = target.text();
    await dictate({ holdMs: 600 });
    await waitFor(() => target.text().length > before.length, { timeoutMs: 15000, what: 'the successful dictation typed' });
    assert.match(target.text().slice(before.length), /^\d+\.\d\d s, 440 Hz$/);
    await waitFor(async () => (await heldCount()) === 0, { what: 'nothing held after the success' });
    assert.equal(await retryShown(), false);
  });

  test('a sign-out gives back the recording offered for Retry, and the one whose upload it interrupted', async () => {
    await failedDictation(FAILURES[0], 'the dictation before the sign-out');
    assert.equal(await heldCount(), 1);
    await logOut();
    await waitFor(async () => (await heldCount()) === 0, { what: 'the kept recording given back' });

    await signIn(app, rig.backend);
    const uploadsBefore = (await control.uploads()).length;
    await control.fault({ route: 'POST /api/transcribe', hold: true });
    await dictate({ holdMs: 600 });
    await waitFor(async () => (await control.uploads()).length > uploadsBefore, { timeoutMs: 15000, what: 'the held upload' });
    assert.equal(await heldCount(), 1);
    await logOut();
    // The held upload now meets the refusal, after the view has gone.
    await control.fault(REFUSED);
    await waitFor(async () => (await control.uploads())[uploadsBefore].answeredAt, { what: 'the upload answered' });
    await waitFor(async () => (await heldCount()) === 0, { what: 'the interrupted recording given back' });
  });
});
