// The floating translation panel in the real app: a dictation in translation mode shows it with both texts,
// a word selected in it with a real mouse drag becomes a flashcard (the stand-in sees the pull, the
// translation and the sync; the main window's badge goes up), a passage of the translation is explained, a
// failed request ends in the panel's own text (never the transport's), the panel follows a change of the
// interface language made in the main window, a sign-out with a request in flight empties and hides it, and
// with the panel switched off a new dictation sends it nothing. Screenshots go to $PANEL_SHOTS when set.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { sleep, waitFor, x11 } from './lib/harness.mjs';
import { hotkeyDictation, signIn, startDictationRig, withUpload } from './lib/session.mjs';

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args.map(String));
const PANEL = '^Tamberlo Panel$';
// The suite's fixed answer of the translation route, set again after a test replaced it.
const TRANSLATION = {
  route: 'POST /api/transcribe/translate',
  status: 200,
  body: { source_text: 'Hz', translated_text: 'hertz' },
};
const PREFERENCES = {
  tamberlo_settings: '{"sourceLang":"fr","targetLang":"en","mode":"translation"}',
  tamberlo_translation_panel: '1',
  tamberlo_theme: process.env.PANEL_THEME ?? 'light',
};
const SHOTS = process.env.PANEL_SHOTS;

describe('the floating panel fed by the main page', { timeout: 600_000 }, () => {
  let rig, control, app;
  let dictateOnce;

  before(async () => {
    rig = await startDictationRig({
      name: 'panel-feed',
      toneSeconds: 6,
      // The translation route belongs to another route file; a fixed answer serves this test either way.
      beforeApp: ({ control }) => control.fault(TRANSLATION),
      preferences: PREFERENCES,
      // The stored preferences are in force once the page has pushed them to the native side.
      signInOptions: { afterDefaults: true, mode: 'translation' },
    });
    ({ control, app } = rig);
    dictateOnce = hotkeyDictation({ tone: rig.tone, app });
  });

  after(() => rig?.stop());

  const uploads = () => control.uploads();
  const panelContents = () => app.events().filter((e) => e.event === 'panel-content');

  /** Hotkey, two seconds of tone, hotkey; resolves once the upload reached the stand-in. */
  const dictate = () => withUpload(uploads, () => dictateOnce({ holdMs: 2000 }));

  /** In the panel page: the screen box of `word` inside the element `id`, relative to the window's client area. */
  const wordBox = (id, word) =>
    app.driver.executeScript(
      `const node = document.getElementById(arguments[0]).firstChild;
       const at = node.textContent.indexOf(arguments[1]);
       if (at < 0) return null;
       const range = document.createRange();
       range.setStart(node, at);
       range.setEnd(node, at + arguments[1].length);
       const r = range.getBoundingClientRect();
       return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };`,
      id,
      word,
    );
  /** The element's box once it is laid out on screen (a hidden ancestor leaves it without one), else null. */
  const elementBox = (id) =>
    app.driver.executeScript(
      `const e = document.getElementById(arguments[0]); if (!e) return null;
       const r = e.getBoundingClientRect(); if (r.width === 0 || r.height === 0) return null;
       return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };`,
      id,
    );
  const panelText = (id) =>
    app.driver.executeScript('const e = document.getElementById(arguments[0]); return e.hidden ? null : e.textContent;', id);

  /** A real drag across the word with the mouse, from inside its first character to inside its last. */
  async function dragAcross(window, box) {
    const y = Math.round(window.y + (box.top + box.bottom) / 2);
    await xdotool('mousemove', '--sync', Math.round(window.x + box.left + 1), y);
    await xdotool('mousedown', 1);
    await xdotool('mousemove', '--sync', Math.round(window.x + (box.left + box.right) / 2), y);
    await xdotool('mousemove', '--sync', Math.round(window.x + box.right - 1), y);
    await xdotool('mouseup', 1);
  }
  async function clickOn(window, box) {
    await xdotool(
      'mousemove',
      '--sync',
      Math.round(window.x + (box.left + box.right) / 2),
      Math.round(window.y + (box.top + box.bottom) / 2),
    );
    await xdotool('click', 1);
  }
  const shot = async (name) => {
    if (SHOTS) await run('import', ['-window', 'root', path.join(SHOTS, `${name}.png`)]);
  };

  test('a translated dictation shows the panel with both texts', async () => {
    assert.deepEqual(await x11.findWindows(PANEL), []);
    await dictate();
    const panel = await x11.waitForWindow(PANEL, { timeoutMs: 10000 });
    assert.ok(panel);
    await app.switchToLabel('panel');
    await waitFor(async () => (await panelText('translation')) !== null, { what: 'the translation in the panel' });
    assert.match(await panelText('source'), /^\d+\.\d\d s, 440 Hz$/);
    assert.match(await panelText('translation'), /^\[en\] \d+\.\d\d s, 440 Hz$/);
    assert.equal(await panelText('lang'), 'fr → en');
    const [sent] = panelContents();
    assert.equal(sent.target, 'panel');
    assert.deepEqual(Object.keys(sent.payload), ['source', 'translation', 'sourceLang', 'targetLang']);
    await shot('panel-translation');
  });

  test('a word dragged over in the source pane becomes a flashcard; the badge of the main window goes up', async () => {
    const window = await x11.geometry(await x11.waitForWindow(PANEL));
    await app.switchToLabel('panel');
    const before = (await control.requests()).length;
    await dragAcross(window, await wordBox('source', 'Hz'));
    const add = await waitFor(() => elementBox('add'), { what: 'the panel action bar' });
    assert.equal(await app.driver.executeScript('return window.getSelection().toString();'), 'Hz');
    await clickOn(window, add);
    await waitFor(
      async () =>
        (await app.driver.executeScript('return document.getElementById("toast").textContent;')) === 'Added to your deck ✓',
      {
        what: 'the toast',
      },
    );
    await shot('panel-added');
    const calls = (await control.requests()).slice(before).map((r) => `${r.method} ${r.path}`);
    assert.deepEqual(
      calls.filter((c) => /flashcards|translate/.test(c)),
      ['GET /api/flashcards', 'POST /api/transcribe/translate', 'POST /api/flashcards/sync'],
    );
    const sync = (await control.requests()).filter((r) => r.path === '/api/flashcards/sync').at(-1);
    assert.deepEqual(
      JSON.parse(sync.body).cards.map((c) => [c.termKey, c.term, c.translation, c.isManual]),
      [['manual::fr::hz', 'Hz', 'hertz', true]],
    );
    await app.switchToLabel('main');
    await waitFor(
      () =>
        app.driver.executeScript(
          'const b = document.querySelector(\'[data-testid="due-badge"]\'); return b && b.textContent === "1";',
        ),
      { what: 'the due badge' },
    );
  });

  test('Explain on a passage of the translation shows the explanation card', async () => {
    const window = await x11.geometry(await x11.waitForWindow(PANEL));
    await app.switchToLabel('panel');
    await dragAcross(window, await wordBox('translation', 'Hz'));
    const explain = await waitFor(() => elementBox('explain'), { what: 'the Explain button' });
    await clickOn(window, explain);
    await waitFor(() => elementBox('explanation'), { what: 'the explanation card' });
    const card = await panelText('explanation');
    assert.match(card, /literally: Hz/);
    assert.match(card, /Hz \(alt 1\)/);
    const [asked] = (await control.requests()).filter((r) => r.path === '/api/explain/selection');
    assert.equal(JSON.parse(asked.body).selected_text, 'Hz');
    await shot('panel-explained');
  });

  const toastText = () => app.driver.executeScript('return document.getElementById("toast").textContent;');
  const waitForToast = (text) => waitFor(async () => (await toastText()) === text, { what: `the toast "${text}"` });

  test('a + Flashcard whose sync is held past the answer time shows the failure, and the card is not added after', async () => {
    const window = await x11.geometry(await x11.waitForWindow(PANEL));
    const deckKeys = async () =>
      (await (await fetch(`${rig.backend}/__standin/flashcards/deck`)).json()).cards.map((c) => c.termKey);
    const before = await deckKeys();
    const syncs = () => control.requests('POST /api/flashcards/sync');
    const syncsBefore = (await syncs()).length;
    await control.fault({ route: 'POST /api/transcribe/translate', hold: true });
    await control.fault({ route: 'POST /api/flashcards/sync', hold: true });
    try {
      await app.switchToLabel('panel');
      await dragAcross(window, await wordBox('source', '440'));
      await clickOn(window, await waitFor(() => elementBox('add'), { what: 'the action bar' }));
      const asked = Date.now();
      await waitFor(async () => (await control.requests('POST /api/transcribe/translate')).some((r) => r.answeredAt === null), {
        what: 'the translation held by the stand-in',
      });
      // Half of the panel's 30 s go by in the translation, so the sync starts with a limit of its own still ahead:
      // only the panel's time running out can stop it. The app has no clock to move: this is real time.
      await waitFor(() => Date.now() - asked >= 15_000, { timeoutMs: 20_000, what: 'half of the answer time' });
      await control.fault(TRANSLATION);
      await waitFor(async () => (await syncs()).length === syncsBefore + 1, { what: 'the sync held by the stand-in' });
      await waitFor(async () => (await toastText()) === 'Could not add the card', {
        timeoutMs: 30_000,
        what: 'the failure toast',
      });
      // Let go now, the sync the app gave up on is not carried out: the deck stays as it was.
      await control.clearFaults();
      await control.fault(TRANSLATION);
      await waitFor(async () => (await syncs()).at(-1).abandoned === true, { what: 'the given-up sync let go' });
      assert.deepEqual(await deckKeys(), before);
    } finally {
      await control.clearFaults();
      await control.fault(TRANSLATION);
    }
  });

  test("a + Flashcard whose translation is dropped shows the panel's failure text; the retry adds the card", async () => {
    const window = await x11.geometry(await x11.waitForWindow(PANEL));
    await control.fault({ route: 'POST /api/transcribe/translate', drop: true });
    try {
      await app.switchToLabel('panel');
      await dragAcross(window, await wordBox('source', '440'));
      await clickOn(window, await waitFor(() => elementBox('add'), { what: 'the action bar' }));
      await waitForToast('Could not add the card');
      const body = await app.driver.executeScript('return document.body.innerText;');
      assert.doesNotMatch(body, /curl|Empty reply|Failed to connect|Couldn't connect|Connection reset/i);
      await shot('panel-failed');
    } finally {
      await control.fault(TRANSLATION);
    }
    await dragAcross(window, await wordBox('source', '440'));
    await clickOn(window, await waitFor(() => elementBox('add'), { what: 'the action bar again' }));
    await waitForToast('Added to your deck ✓');
  });

  test('the panel follows the interface language chosen in the main window while it is open', async () => {
    const pressInMain = async (script) => {
      await app.switchToLabel('main');
      await app.driver.executeScript(script);
    };
    const title = async () => {
      await app.switchToLabel('panel');
      return app.driver.executeScript('return document.getElementById("title").textContent;');
    };
    try {
      // The Settings page's language buttons, as the user presses them.
      await pressInMain('document.querySelectorAll("nav button")[4].click();');
      await app.switchToLabel('main');
      await waitFor(() => app.driver.executeScript('return !!document.querySelector(\'[data-testid="settings-page"]\');'), {
        what: 'the settings page',
      });
      await pressInMain('[...document.querySelectorAll("button")].find((b) => b.textContent.includes("Français")).click();');
      await waitFor(async () => (await title()) === 'Traduction', { what: 'the panel in French' });
      await shot('panel-french');
    } finally {
      await pressInMain('[...document.querySelectorAll("button")].find((b) => b.textContent.includes("English")).click();');
      await waitFor(async () => (await title()) === 'Translation', { what: 'the panel in English again' });
      await pressInMain('document.querySelectorAll("nav button")[0].click();');
    }
  });

  test('a sign-out with a + Flashcard in flight: the panel is answered, emptied and hidden, nothing hangs', async () => {
    const window = await x11.geometry(await x11.waitForWindow(PANEL));
    await control.fault({ route: 'POST /api/transcribe/translate', hang: true });
    try {
      await app.switchToLabel('panel');
      await dragAcross(window, await wordBox('source', '440'));
      await clickOn(window, await waitFor(() => elementBox('add'), { what: 'the action bar' }));
      await waitFor(async () => (await control.requests('POST /api/transcribe/translate')).some((r) => r.fault), {
        what: 'the translation held by the stand-in',
      });
      assert.equal(await app.driver.executeScript('return document.getElementById("add").textContent;'), 'Adding…');
      await app.switchToLabel('main');
      await app.driver.executeScript('document.querySelector(\'nav button[aria-label="Logout"]\').click();');
      await waitFor(
        () =>
          app.driver.executeScript('return [...document.querySelectorAll("button")].some((b) => b.textContent === "Log In");'),
        { what: 'the sign-in screen' },
      );
      await waitFor(async () => (await x11.findWindows(PANEL)).length === 0, { what: 'the panel to hide' });
      // The hidden panel holds nothing of the user who left, and waits for nothing.
      await app.switchToLabel('panel');
      const state = await app.driver.executeScript(`return {
        waiting: !document.getElementById('waiting').hidden,
        translation: document.getElementById('translation').hidden,
        bar: document.getElementById('actions').hidden,
        text: document.body.textContent.includes('Hz'),
      };`);
      assert.deepEqual(state, { waiting: true, translation: true, bar: true, text: false });
      const sent = app.events().filter((e) => e.target === 'panel');
      assert.ok(
        sent.some((e) => e.event === 'panel-flashcard-result' && e.payload.status === 'error'),
        'the request in flight was answered with a failure',
      );
      assert.ok(
        sent.some((e) => e.event === 'panel-clear'),
        'the panel was told to drop what it shows',
      );
    } finally {
      await control.fault(TRANSLATION);
    }
    // Signed in again, a dictation fills the panel anew.
    await app.switchToLabel('main');
    await signIn(app, rig.backend, PREFERENCES, { afterDefaults: true, mode: 'translation' });
    await dictate();
    await x11.waitForWindow(PANEL, { timeoutMs: 10000 });
    await app.switchToLabel('panel');
    await waitFor(async () => (await panelText('translation')) !== null, { what: 'the new translation in the panel' });
  });

  test('with the panel switched off it is hidden and a new dictation sends it nothing', async () => {
    await app.switchToLabel('main');
    // What the Settings page's switch does: the stored value, then the panel hidden.
    await app.driver.executeScript('localStorage.setItem("tamberlo_translation_panel", "0");');
    assert.deepEqual(await app.invoke('hide_translation_panel'), { ok: true, value: null });
    await waitFor(async () => (await x11.findWindows(PANEL)).length === 0, { what: 'the panel to hide' });
    const sent = panelContents().length;
    await dictate();
    // Nothing may reach the panel: a negative check, so a wait of time after the upload.
    await sleep(1500);
    assert.equal(panelContents().length, sent);
    assert.deepEqual(await x11.findWindows(PANEL), []);
  });
});
