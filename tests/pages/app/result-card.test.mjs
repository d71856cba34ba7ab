// The result card in Chromium inside the fake shell, against the stand-in: a dictation on the native road gives
// the result, then the user edits, translates, reformulates and listens through what the card shows. Checks the
// texts typed (the fake shell's "type_text"), the requests the stand-in saw, the error line, late answers
// after a new recording, text-only rendering, and screenshots of the card in both themes and three languages.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { speechTone } from "../../../standin/routes/text.mjs";
import { demoSession, until, suiteEnvironment } from "./harness.mjs";
import { openRecorder, RECORDER_SHELL_ANSWERS, startRecorderEnvironment, toneRecording } from "./recorder-env.mjs";

const WAV = toneRecording(2);
const SHOTS = fileURLToPath(new URL("../../../build/screenshots/result-card", import.meta.url));
const TRANSLATION_SETTINGS = JSON.stringify({ sourceLang: "fr", targetLang: "en", mode: "translation" });

// Runs in the page: every start of an audio element, with what it plays.
function mediaTap() {
  window.__plays = [];
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    window.__plays.push({ src: this.src, at: performance.now() });
    return play.call(this);
  };
}

describe("result card", { timeout: 300_000 }, () => {
  let env;
  suiteEnvironment(startRecorderEnvironment, (started) => (env = started));

  async function open({ storage = {}, theme } = {}) {
    const app = await openRecorder(env, {
      session: await demoSession(env),
      shell: {
        answers: { ...RECORDER_SHELL_ANSWERS, start_native_recording: { value: 48000 }, stop_native_recording: WAV },
      },
      storage: { ...(theme ? { tamberlo_theme: theme } : {}), ...storage },
      initScript: mediaTap,
    });
    await app.page.getByTestId("shortcut-hint").waitFor();
    await app.shell.waitForListener("pipeline:state");
    return app;
  }

  /** One dictation on the native road; resolves once its result card shows. */
  async function dictate(app) {
    const results = await app.page.getByTestId("result-source").count();
    await app.recordButton().click();
    await until(async () => /^stop$/i.test(await app.recordButton().innerText()), { what: "recording" });
    await app.recordButton().click();
    await app.page.getByTestId("result-source").waitFor({ timeout: 10_000 });
    await app.untilIdle();
    return results;
  }

  const typedTexts = async (app) => (await app.shell.calls()).filter((c) => c.cmd === "type_text").map((c) => c.args.text);
  const card = (app) => app.page.getByTestId("result-card");
  const button = (app, name) => card(app).getByRole("button", { name, exact: true });
  const lastTranscription = () => [...env.standin.library.transcriptions.values()].at(-1);

  test("Edit with blanks at both ends, Apply: typed and saved untrimmed; blanks only leave Apply disabled", async () => {
    const app = await open();
    const { page } = app;
    try {
      await dictate(app);
      const stored = lastTranscription();
      await button(app, "Edit").click();
      const editor = page.getByTestId("source-editor");
      assert.equal(await editor.inputValue(), "2.00 s, 440 Hz");
      assert.equal(await editor.getAttribute("placeholder"), "Edit source text...");
      // The action bar goes while the editor is open.
      assert.equal(await page.getByTestId("action-bar").count(), 0);
      await editor.fill("   \n  ");
      assert.equal(await button(app, "Apply").isDisabled(), true);
      await editor.fill("  Bonjour à tous  ");
      await button(app, "Apply").click();
      await until(async () => (await typedTexts(app)).length === 2, { what: "the edited text typed" });
      assert.deepEqual(await typedTexts(app), ["2.00 s, 440 Hz", "  Bonjour à tous  "]);
      const [put] = env.requests(`PUT /api/transcribe/${stored.id}`);
      assert.deepEqual(JSON.parse(put.body), { source_text: "  Bonjour à tous  " });
      assert.equal(put.headers.authorization?.startsWith("Bearer "), true);
      assert.equal(lastTranscription().source_text, "  Bonjour à tous  ");
      assert.equal(await page.getByTestId("result-source").textContent(), "  Bonjour à tous  ");
      assert.equal(await page.getByTestId("source-editor").count(), 0);
      assert.deepEqual(await app.problems(), []);
    } finally {
      await app.close();
    }
  });

  test("Translate with the update refused: the error line, the translation shown and typed, no Learning button", async () => {
    const app = await open();
    const { page } = app;
    try {
      await dictate(app);
      env.setFault({ route: "PUT /api/transcribe/:id", status: 409, body: { error: "locked" } });
      const translate = button(app, "Translate");
      assert.equal(await translate.getAttribute("title"), "Translate source text");
      await translate.click();
      await page.getByTestId("result-translation").waitFor();
      assert.equal(await app.errorLine().innerText(), 'Translation saved but failed to enable learning: {"error":"locked"}');
      assert.equal(await page.getByTestId("result-translation").innerText(), "[en] 2.00 s, 440 Hz");
      await until(async () => (await typedTexts(app)).includes("[en] 2.00 s, 440 Hz"), { what: "the translation typed" });
      assert.equal(await page.getByTestId("learning-button").count(), 0);
      // Translated now: the Translate button is gone.
      assert.equal(await button(app, "Translate").count(), 0);
      assert.equal(app.warnings("Failed to save translation to DB:").length, 1);

      // The same with the update accepted offers the Learning button.
      env.standin.faults.clear();
      await dictate(app);
      await button(app, "Translate").click();
      await page.getByTestId("learning-button").waitFor();
      assert.equal(await app.errorLine().count(), 0);
    } finally {
      await app.close();
    }
  });

  test("Reformulate and Apply in transcription mode: the preview, the source replaced, typed and saved", async () => {
    const app = await open({ storage: { tamberlo_writing_tone: "casual", tamberlo_writing_format: "email" } });
    const { page } = app;
    try {
      await dictate(app);
      const reformulate = button(app, "Reformulate");
      assert.equal(await reformulate.getAttribute("title"), "Reformulate oral text to written text");
      await reformulate.click();
      const preview = page.getByTestId("reformulation-preview");
      await preview.waitFor();
      assert.equal(await preview.getByRole("heading").innerText(), "Preview - Compare & Validate");
      assert.equal(await page.getByTestId("preview-original").innerText(), "2.00 s, 440 Hz");
      const written = "2.00 s, 440 Hz (written, casual, email)";
      assert.equal(await page.getByTestId("preview-reformulated").innerText(), written);
      const [asked] = env.requests("POST /api/transcribe/reformulate");
      assert.deepEqual(JSON.parse(asked.body), { text: "2.00 s, 440 Hz", lang: "fr", tone: "casual", format: "email" });

      await preview.getByRole("button", { name: "Apply" }).click();
      await until(async () => (await typedTexts(app)).includes(written), { what: "the reformulation typed" });
      // The preview closes once the typing has succeeded (a failed typing keeps it), so a moment after the text.
      await preview.waitFor({ state: "detached" });
      assert.equal(await page.getByTestId("result-source").innerText(), written);
      await until(() => lastTranscription().reformulated_source_text === written, { what: "the saved reformulation" });
      assert.equal(lastTranscription().source_text, written);
    } finally {
      await app.close();
    }
  });

  test("Reformulate and Apply in translation mode: with a failing translation the old one stays and the preview is the source", async () => {
    const app = await open({ storage: { tamberlo_settings: TRANSLATION_SETTINGS } });
    const { page } = app;
    try {
      await dictate(app);
      assert.equal(await page.getByTestId("result-translation").innerText(), "[en] 2.00 s, 440 Hz");
      // A translated result from the recording offers learning at once.
      await page.getByTestId("learning-button").waitFor();
      const written = "2.00 s, 440 Hz (written, standard, paragraph)";

      env.setFault({ route: "POST /api/transcribe/translate", status: 503, body: { error: "Translator down" } });
      await button(app, "Reformulate").click();
      await page.getByTestId("reformulation-preview").getByRole("button", { name: "Apply" }).click();
      await until(async () => (await app.errorLine().count()) > 0, { what: "the error line" });
      assert.equal(await app.errorLine().innerText(), "Translator down");
      assert.equal(await page.getByTestId("result-source").innerText(), written);
      assert.equal(await page.getByTestId("result-translation").innerText(), "[en] 2.00 s, 440 Hz");
      assert.equal(await page.getByTestId("reformulation-preview").count(), 0);

      env.standin.faults.clear();
      await button(app, "Reformulate").click();
      await page.getByTestId("reformulation-preview").getByRole("button", { name: "Apply" }).click();
      const twice = `${written} (written, standard, paragraph)`;
      await until(async () => (await page.getByTestId("result-translation").innerText()) === `[en] ${twice}`, {
        what: "the new translation",
      });
      await until(async () => (await typedTexts(app)).includes(`[en] ${twice}`), { what: "the new translation typed" });
      const puts = env.requests(`PUT /api/transcribe/${lastTranscription().id}`);
      assert.deepEqual(JSON.parse(puts.at(-1).body), {
        source_text: twice,
        reformulated_source_text: twice,
        translated_text: `[en] ${twice}`,
      });
    } finally {
      await app.close();
    }
  });

  test("a translation still awaited when a new recording starts is dropped: never shown, typed or saved", async () => {
    const app = await open();
    const { page } = app;
    try {
      await dictate(app);
      const first = lastTranscription();
      env.setFault({ route: "POST /api/transcribe/translate", delayMs: 1500 });
      await button(app, "Translate").click();
      await dictate(app);
      await until(() => env.requests("POST /api/transcribe/translate")[0]?.answeredAt, {
        what: "the late translation",
        timeout: 8000,
      });
      // Give a late answer every chance to land.
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
      assert.equal(await page.getByTestId("result-translation").count(), 0);
      assert.deepEqual(await typedTexts(app), ["2.00 s, 440 Hz", "2.00 s, 440 Hz"]);
      assert.equal(env.requests(`PUT /api/transcribe/${first.id}`).length, 0);
      assert.equal(await app.errorLine().count(), 0);
      assert.equal(await button(app, "Translate").isEnabled(), true);
    } finally {
      await app.close();
    }
  });

  test("backend texts are drawn as text, never as markup", async () => {
    const app = await open();
    const { page } = app;
    try {
      await dictate(app);
      const markup = '<img src=x onerror="window.__owned=1"><b>bold</b>';
      await button(app, "Edit").click();
      await page.getByTestId("source-editor").fill(markup);
      await button(app, "Apply").click();
      await until(async () => (await page.getByTestId("result-source").count()) === 1, { what: "the edited source" });
      await button(app, "Translate").click();
      await page.getByTestId("result-translation").waitFor();
      assert.equal(await page.getByTestId("result-translation").innerText(), `[en] ${markup}`);
      assert.equal(await page.getByTestId("result-source").innerText(), markup);
      assert.equal(await card(app).locator("img, b").count(), 0);
      assert.equal(await page.evaluate(() => window.__owned ?? null), null);
    } finally {
      await app.close();
    }
  });

  test("Listen: one speech request per text and language, the playing button stops, the other switches", async () => {
    const app = await open({ storage: { tamberlo_settings: TRANSLATION_SETTINGS } });
    const { page } = app;
    const plays = () => page.evaluate(() => window.__plays);
    try {
      await dictate(app);
      const source = page.getByTestId("listen-source");
      const translation = page.getByTestId("listen-translation");
      assert.equal(await source.getAttribute("title"), "Listen");
      await source.click();
      await until(async () => (await plays()).length === 1, { what: "the source speech to start" });
      assert.equal(await source.getAttribute("aria-label"), "Stop");
      const [tts] = env.requests("POST /api/tts");
      assert.deepEqual(JSON.parse(tts.body), { text: "2.00 s, 440 Hz", language: "fr" });
      assert.deepEqual(tts.text, { language: "fr", ...speechTone("2.00 s, 440 Hz", "fr") });

      // The other button switches to its text, in the target language.
      await translation.click();
      await until(async () => (await plays()).length === 2, { what: "the translation speech" });
      assert.equal(await source.getAttribute("aria-label"), "Listen");
      assert.equal(await translation.getAttribute("aria-label"), "Stop");
      assert.deepEqual(JSON.parse(env.requests("POST /api/tts")[1].body), { text: "[en] 2.00 s, 440 Hz", language: "en" });
      const paused = () => page.evaluate(() => [...document.querySelectorAll("audio")].length);
      assert.equal(await paused(), 0, "speech plays without an element in the document");

      await translation.click();
      assert.equal(await translation.getAttribute("aria-label"), "Listen");
      // Again: from the cache, no request.
      await source.click();
      await until(async () => (await plays()).length === 3, { what: "the source speech again" });
      assert.equal(env.requests("POST /api/tts").length, 2);
      assert.equal((await plays())[2].src, (await plays())[0].src);
      await source.click();
    } finally {
      await app.close();
    }
  });

  test("a speech fetch overtaken by Stop is cached but not started", async () => {
    const app = await open();
    const { page } = app;
    const plays = () => page.evaluate(() => window.__plays.length);
    try {
      await dictate(app);
      env.setFault({ route: "POST /api/tts", delayMs: 800 });
      const source = page.getByTestId("listen-source");
      await source.click();
      assert.equal(await source.getAttribute("aria-label"), "Stop");
      await source.click();
      assert.equal(await source.getAttribute("aria-label"), "Listen");
      await until(() => env.requests("POST /api/tts")[0]?.answeredAt, { what: "the speech answer" });
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
      assert.equal(await plays(), 0);
      env.standin.faults.clear();
      await source.click();
      await until(async () => (await plays()) === 1, { what: "the cached speech" });
      assert.equal(env.requests("POST /api/tts").length, 1);
      assert.deepEqual(await app.problems(), []);
    } finally {
      await app.close();
    }
  });

  test("screenshots: the card in light and dark, in English, French and Spanish", async () => {
    mkdirSync(SHOTS, { recursive: true });
    for (const theme of ["light", "dark"]) {
      for (const lang of ["en", "fr", "es"]) {
        const app = await open({ theme, storage: { tamberlo_settings: TRANSLATION_SETTINGS, tamberlo_ui_lang: lang } });
        const { page } = app;
        try {
          await page.setViewportSize({ width: 1100, height: 900 });
          // A result of the native pipeline, with texts as a user would dictate them.
          await app.shell.emit("pipeline:result", {
            sessionId: "s-shot",
            transcriptionId: "t-shot",
            sourceText: "Je voudrais réserver une table pour deux personnes ce soir,\nvers vingt heures si possible.",
            translatedText: "I would like to book a table for two this evening,\naround eight o'clock if possible.",
            mode: "translation",
            pasted: true,
          });
          await page.getByTestId("learning-button").waitFor();
          await page.getByTestId("listen-translation").click();
          // With a margin: the copied badge sits on the card's top edge.
          const box = await card(app).boundingBox();
          await page.screenshot({
            path: join(SHOTS, `card-${theme}-${lang}.png`),
            clip: { x: box.x - 16, y: box.y - 16, width: box.width + 32, height: box.height + 32 },
          });
          if (lang === "en") {
            await page.getByTestId("listen-translation").click();
            await card(app)
              .getByRole("button")
              .filter({ hasText: /reformulate/i })
              .click();
            await page.getByTestId("reformulation-preview").waitFor();
            await page.getByTestId("copied").waitFor({ state: "detached" });
            await card(app).screenshot({ path: join(SHOTS, `preview-${theme}.png`) });
            await page.getByTestId("reformulation-preview").getByRole("button", { name: "Cancel" }).click();
            await button(app, "Edit").click();
            await card(app).screenshot({ path: join(SHOTS, `editor-${theme}.png`) });
          }
          const dark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
          assert.equal(dark, theme === "dark");
        } finally {
          await app.close();
        }
      }
    }
  });
});
