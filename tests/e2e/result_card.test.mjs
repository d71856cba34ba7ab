// The result card in the real app under the test session: after a dictation into another application's GTK
// entry, the card's actions type their texts into that entry and save them at the stand-in, and speech plays
// through PulseAudio (the null sink's monitor is recorded and the stand-in's tone looked for).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { speechTone } from '../../standin/routes/text.mjs';
import { waitFor } from './lib/harness.mjs';
import { cardPage, dictations, hearsTone, recordSink } from './lib/result-card.mjs';
import { hotkeyDictation, startDictationRig, withUpload } from './lib/session.mjs';

const TRANSCRIPT = /^\d+\.\d\d s, 440 Hz$/;

describe('the result card in the real app', { timeout: 600_000 }, () => {
  let rig;
  let control;
  let app;
  let target;
  let dir;
  let card;
  let dictation;

  before(async () => {
    rig = await startDictationRig({ name: 'card', toneSeconds: 5, target: 'card-target' });
    ({ control, app, target, dir } = rig);
    card = cardPage(app);
    dictation = dictations({ app, target, tone: rig.tone, uploads: () => control.requests('POST /api/transcribe') });
  });

  after(() => rig?.stop());

  // The stand-in numbers its transcriptions by upload.
  const transcriptionId = async () => `standin-transcription-${(await control.requests('POST /api/transcribe')).length}`;

  test('Edit with blanks at both ends, Apply: the entry receives the untrimmed text, the stand-in the PUT', async () => {
    let previous = target.text();
    await dictation.dictate();
    const transcript = await dictation.typed(previous, 'the transcript');
    assert.match(transcript, TRANSCRIPT);
    await waitFor(() => card.exists('result-card'), { what: 'the result card' });

    await card.press('Edit');
    await waitFor(() => card.exists('source-editor'), { what: 'the editor' });
    const edited = '  Bonjour tout le monde  ';
    await card.fillEditor(edited);
    await dictation.spaced();
    previous = target.text();
    await card.press('Apply');
    assert.equal(await dictation.typed(previous, 'the edited text'), edited);
    const id = await transcriptionId();
    const puts = await control.requests(`PUT /api/transcribe/${id}`);
    assert.equal(puts.length, 1);
    assert.deepEqual(JSON.parse(puts[0].body), { source_text: edited });
    assert.equal(await card.text('result-source'), edited);
  });

  test('Translate with the update refused: the error line with the refusal, the translation typed, no Learning button', async () => {
    await control.fault({
      route: 'PUT /api/transcribe/:id',
      status: 403,
      body: JSON.stringify({ error: 'locked' }),
      contentType: 'application/json',
    });
    try {
      await dictation.spaced();
      const previous = target.text();
      await card.press('Translate');
      const typed = await dictation.typed(previous, 'the translation');
      assert.equal(typed, '[en]   Bonjour tout le monde  ');
      await waitFor(async () => (await card.errorLine()) !== null, { what: 'the error line' });
      assert.equal(await card.errorLine(), 'Translation saved but failed to enable learning: {"error":"locked"}');
      assert.equal(await card.text('result-translation'), typed);
      assert.equal(await card.exists('learning-button'), false);
    } finally {
      await control.clearFaults();
    }
  });

  test('Reformulate, Apply in both view modes; in translation mode a failing translation keeps the old one', async () => {
    // Transcription view mode: the written form replaces the source and is typed.
    await dictation.spaced();
    let previous = target.text();
    await card.press('Reformulate');
    await waitFor(() => card.exists('reformulation-preview'), { what: 'the preview' });
    const written = 'Bonjour tout le monde (written, standard, paragraph)';
    assert.equal(await card.text('preview-reformulated'), written);
    await card.press('Apply');
    assert.equal(await dictation.typed(previous, 'the reformulation'), written);
    assert.equal(await card.text('result-source'), written);
    const id = await transcriptionId();
    await waitFor(
      async () =>
        (await control.requests(`PUT /api/transcribe/${id}`)).some(
          (r) => JSON.parse(r.body).reformulated_source_text === written,
        ),
      {
        what: 'the saved reformulation',
      },
    );

    // Translation view mode, translation failing: the error line, the old translation, the preview as source.
    await app.driver.executeScript(
      'document.querySelectorAll("button").forEach((b) => { if (b.textContent.trim() === "Translation" && b.hasAttribute("aria-pressed")) b.click(); });',
    );
    await waitFor(
      async () =>
        JSON.parse(await app.driver.executeScript('return localStorage.getItem("tamberlo_settings")')).mode === 'translation',
      {
        what: 'translation view mode',
      },
    );
    const oldTranslation = await card.text('result-translation');
    await control.fault({
      route: 'POST /api/transcribe/translate',
      status: 503,
      body: JSON.stringify({ error: 'Translator down' }),
      contentType: 'application/json',
    });
    try {
      await card.press('Reformulate');
      await waitFor(() => card.exists('reformulation-preview'), { what: 'the second preview' });
      const twice = `${written} (written, standard, paragraph)`;
      await card.press('Apply');
      await waitFor(async () => (await card.errorLine()) === 'Translator down', { what: 'the translation failure' });
      await waitFor(() => card.exists('result-card'), { what: 'the card back' });
      assert.equal(await card.text('result-source'), twice);
      assert.equal(await card.text('result-translation'), oldTranslation);
      assert.equal(await card.exists('reformulation-preview'), false);
    } finally {
      await control.clearFaults();
    }

    // Translation view mode, translation working: the new translation typed.
    await dictation.spaced();
    previous = target.text();
    await card.press('Reformulate');
    await waitFor(() => card.exists('reformulation-preview'), { what: 'the third preview' });
    await card.press('Apply');
    const translated = await dictation.typed(previous, 'the translation of the reformulation');
    assert.match(translated, /^\[en\] Bonjour tout le monde( \(written, standard, paragraph\)){3}$/);
    assert.equal(await card.text('result-translation'), translated);
  });

  test('Listen plays the speech through PulseAudio; a second Listen sends no request; Stop and switching', async () => {
    const source = await card.text('result-source');
    const translation = await card.text('result-translation');
    const sourceTone = speechTone(source, 'fr');
    const translationTone = speechTone(translation, 'en');
    assert.notEqual(sourceTone.hz, translationTone.hz);
    const ttsCount = async () => (await control.requests('POST /api/tts')).length;
    const sink = await recordSink(dir);
    try {
      await card.pressTestId('listen-source');
      await waitFor(() => hearsTone(sink.samples(), sourceTone.hz), {
        timeoutMs: 15_000,
        intervalMs: 100,
        what: `the ${sourceTone.hz} Hz speech on the sink`,
      });
      assert.equal(await card.attribute('listen-source', 'aria-label'), 'Stop');
      const [tts] = await control.requests('POST /api/tts');
      assert.deepEqual(JSON.parse(tts.body), { text: source, language: 'fr' });
      // It ends by itself, and the button rests again.
      await waitFor(async () => (await card.attribute('listen-source', 'aria-label')) === 'Listen', {
        timeoutMs: 15_000,
        what: 'the speech to end',
      });
      await waitFor(() => !hearsTone(sink.samples(), sourceTone.hz), {
        timeoutMs: 15_000,
        intervalMs: 100,
        what: 'silence after the speech',
      });

      // Again: from the cache, no second request; pressing the playing button stops it.
      await card.pressTestId('listen-source');
      await waitFor(() => hearsTone(sink.samples(), sourceTone.hz), {
        timeoutMs: 15_000,
        intervalMs: 50,
        what: 'the cached speech',
      });
      assert.equal(await ttsCount(), 1);
      await card.pressTestId('listen-source');
      assert.equal(await card.attribute('listen-source', 'aria-label'), 'Listen');
      await waitFor(() => !hearsTone(sink.samples(), sourceTone.hz, { ms: 200 }), {
        timeoutMs: 15_000,
        intervalMs: 50,
        what: 'the stop to silence it',
      });

      // The other button while one plays switches to the other text and language.
      await card.pressTestId('listen-source');
      await waitFor(() => hearsTone(sink.samples(), sourceTone.hz), {
        timeoutMs: 15_000,
        intervalMs: 50,
        what: 'the source again',
      });
      await card.pressTestId('listen-translation');
      await waitFor(() => hearsTone(sink.samples(), translationTone.hz), {
        timeoutMs: 15_000,
        intervalMs: 50,
        what: `the ${translationTone.hz} Hz translation`,
      });
      assert.equal(await card.attribute('listen-source', 'aria-label'), 'Listen');
      assert.equal(await card.attribute('listen-translation', 'aria-label'), 'Stop');
      assert.deepEqual(JSON.parse((await control.requests('POST /api/tts'))[1].body), { text: translation, language: 'en' });
      // The source stops while the translation goes on.
      await waitFor(
        () =>
          !hearsTone(sink.samples(), sourceTone.hz, { ms: 200 }) && hearsTone(sink.samples(), translationTone.hz, { ms: 200 }),
        {
          timeoutMs: 15_000,
          intervalMs: 50,
          what: 'the translation alone',
        },
      );
      await card.pressTestId('listen-translation');
      assert.equal(await card.attribute('listen-translation', 'aria-label'), 'Listen');
    } finally {
      await sink.stop();
    }
  });

  test("through the shell's fetch every failure reads plainly: a hang, a drop, a 500 with an HTML body, a 200 without its fields", async () => {
    const id = await transcriptionId();
    const FAULTS = [
      // The pages' time limit for a request (30 s): a wait of time is the point here.
      { name: 'a hang', fault: { hang: true }, shown: 'The Tamberlo service is not answering', timeoutMs: 45000 },
      { name: 'a drop', fault: { drop: true }, shown: 'The connection to the Tamberlo service was lost' },
      {
        name: 'a 500 with an HTML body',
        fault: { status: 500, body: '<html><body><h1>500 Internal Server Error</h1></body></html>', contentType: 'text/html' },
        shown: 'The Tamberlo service sent an answer that cannot be read',
      },
      {
        name: 'a 200 without its fields',
        fault: { status: 200, body: '{}', contentType: 'application/json' },
        shown: 'The Tamberlo service sent an answer that cannot be read',
      },
    ];
    const requests = [
      { what: 'Reformulate', route: 'POST /api/transcribe/reformulate', press: () => card.press('Reformulate') },
      { what: 'Learning', route: `POST /api/learn/${id}/generate-stream`, press: () => card.pressTestId('learning-button') },
    ];
    const source = await card.text('result-source');
    const translation = (await card.text('result-translation')) ?? (await card.text('insight-text'));
    for (const request of requests) {
      for (const { name, fault, shown, timeoutMs = 10000 } of FAULTS) {
        const seen = (await control.requests(request.route)).length;
        await control.fault({ route: request.route, ...fault });
        try {
          await request.press();
          await waitFor(async () => (await control.requests(request.route)).length > seen, {
            what: `${request.what}, ${name}: sent`,
          });
          await waitFor(async () => (await card.errorLine()) === shown, {
            timeoutMs,
            what: `${request.what}, ${name}: "${shown}"`,
          });
          assert.equal(await card.text('result-source'), source, `${request.what}, ${name}: the source stays`);
          assert.equal(
            (await card.text('result-translation')) ?? (await card.text('insight-text')),
            translation,
            `${request.what}, ${name}: the translation stays`,
          );
          assert.equal(await card.exists('reformulation-preview'), false);
        } finally {
          await control.clearFaults();
        }
      }
    }
    // Once the backend answers again, the same press works and the line goes.
    await card.press('Reformulate');
    await waitFor(() => card.exists('reformulation-preview'), { what: 'the preview' });
    assert.equal(await card.errorLine(), null);
    await card.press('Cancel');
  });

  /** Opens the editor on the card, puts `text` in it and presses Apply once the repeat window has passed. */
  async function applyEdit(text) {
    await card.press('Edit');
    await waitFor(() => card.exists('source-editor'), { what: 'the editor' });
    await card.fillEditor(text);
    await dictation.spaced();
    const previous = target.text();
    await card.press('Apply');
    return previous;
  }

  test('Edit, Apply while the save hangs: the entry receives the edit at once, the save lands once let go', async () => {
    // Transcription view mode: the editor's main button is Apply.
    await app.driver.executeScript(
      'document.querySelectorAll("button").forEach((b) => { if (b.textContent.trim() === "Transcription" && b.hasAttribute("aria-pressed")) b.click(); });',
    );
    await waitFor(
      async () =>
        JSON.parse(await app.driver.executeScript('return localStorage.getItem("tamberlo_settings")')).mode === 'transcription',
      { what: 'transcription view mode' },
    );
    const id = await transcriptionId();
    const route = `PUT /api/transcribe/${id}`;
    const savesBefore = (await control.requests(route)).length;
    await control.fault({ route: 'PUT /api/transcribe/:id', hold: true });
    try {
      const previous = await applyEdit('Une phrase corrigée');
      const typed = await dictation.typed(previous, 'the edited text');
      assert.equal(typed, 'Une phrase corrigée');
      // Typed while the stand-in still holds the save.
      const saves = await control.requests(route);
      assert.equal(saves.length, savesBefore + 1);
      assert.equal(saves.at(-1).answeredAt ?? null, null, 'the save is still held');
    } finally {
      await control.clearFaults();
    }
    await waitFor(async () => (await control.requests(route)).at(-1).answeredAt, { what: 'the save answered' });
    assert.equal(await card.exists('not-saved'), false);
  });

  test('Edit, Apply with the save refused: typed, the card says not saved; Save again once accepted saves it', async () => {
    const id = await transcriptionId();
    const route = `PUT /api/transcribe/${id}`;
    await control.fault({
      route: 'PUT /api/transcribe/:id',
      status: 500,
      body: JSON.stringify({ error: 'Database unavailable' }),
      contentType: 'application/json',
    });
    try {
      const previous = await applyEdit('Encore une correction');
      await dictation.typed(previous, 'the edited text');
      await waitFor(() => card.exists('not-saved'), { what: 'the not-saved note' });
      assert.equal(await card.text('result-source'), 'Encore une correction');
      assert.match(await card.text('not-saved'), /^Not saved: the Tamberlo service still holds the earlier text\.Save again$/);
    } finally {
      await control.clearFaults();
    }
    const saves = (await control.requests(route)).length;
    await app.driver.findElement(By.xpath('//*[@data-testid="not-saved"]//button')).click();
    await waitFor(async () => !(await card.exists('not-saved')), { what: 'the note to go' });
    const sent = await control.requests(route);
    assert.equal(sent.length, saves + 1);
    assert.equal(JSON.parse(sent.at(-1).body).source_text, 'Encore une correction');
  });

  test('a text the insertion refuses for good is not typed: the card says so and shows it; the next one is typed', async () => {
    // The clipboard takes no text with a NUL character: "type_text" fails, as it would for any broken insertion.
    await control.fault({
      route: 'POST /api/transcribe',
      status: 200,
      body: JSON.stringify({
        session_id: 'nul-session',
        transcription_id: 'nul-transcription',
        source_text: 'Ligne\u0000cachée',
        translated_text: '',
        mode: 'transcription',
      }),
      contentType: 'application/json',
    });
    let previous = target.text();
    try {
      await dictation.dictate();
      await waitFor(() => card.exists('not-typed'), { what: 'the not-typed note' });
    } finally {
      await control.clearFaults();
    }
    assert.equal(await card.text('not-typed'), 'Not typed into your application: copy the text from here.');
    assert.equal((await card.text('result-source')).replace('\u0000', ''), 'Lignecachée');
    assert.equal(await card.errorLine(), null);
    assert.equal(target.text(), previous);

    // The next dictation is typed, and only it: the refused text was never sent again.
    previous = target.text();
    await dictation.dictate();
    assert.match(await dictation.typed(previous, 'the next transcript'), TRANSCRIPT);
    assert.equal(await card.exists('not-typed'), false);
  });

  test('five dictations one right after another are each typed once, in the order dictated', async () => {
    await dictation.spaced();
    const previous = target.text();
    const dictate = hotkeyDictation({ tone: rig.tone, app });
    const uploads = () => control.requests('POST /api/transcribe');
    const dictated = [];
    for (let index = 0; index < 5; index++) {
      await withUpload(uploads, () => dictate({ holdMs: 1000 + 400 * index }), { answered: true });
      // The view takes the next start once this result is shown; its typing may still wait its turn.
      await waitFor(async () => !(await card.exists('processing-box')), { what: 'the result shown' });
      const shown = await card.text('result-source');
      dictated.push(shown);
    }
    for (const text of dictated) assert.match(text, TRANSCRIPT);
    await waitFor(() => target.text() === previous + dictated.join(''), {
      timeoutMs: 30_000,
      what: `each typed once, in order: ${dictated}`,
    });
    assert.equal(await card.exists('not-typed'), false);
  });
});
