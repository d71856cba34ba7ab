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
import { charPoint, openRecorder, RECORDER_SHELL_ANSWERS, startRecorderEnvironment, toneRecording } from "./recorder-env.mjs";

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

describe("result card", { timeout: 600_000 }, () => {
  let env;
  suiteEnvironment(startRecorderEnvironment, (started) => (env = started));

  async function open({ storage = {}, theme, clock = false, answers = {} } = {}) {
    const app = await openRecorder(env, {
      session: await demoSession(env),
      shell: {
        answers: {
          ...RECORDER_SHELL_ANSWERS,
          start_native_recording: { value: 48000 },
          stop_native_recording: WAV,
          ...answers,
        },
      },
      storage: { ...(theme ? { tamberlo_theme: theme } : {}), ...storage },
      initScript: mediaTap,
      clock,
    });
    await app.page.getByTestId("shortcut-hint").waitFor();
    await app.shell.waitForListener("pipeline:state");
    return app;
  }

  /** One dictation on the native road, in any interface language; resolves once its result card shows. */
  async function dictate(app) {
    const { page } = app;
    const record = page.getByTestId("record-button");
    await record.click();
    await page.getByTestId("rec-badge").waitFor();
    await record.click();
    await page.getByTestId("rec-badge").waitFor({ state: "detached" });
    await page.getByTestId("result-source").waitFor({ timeout: 10_000 });
    await until(() => record.isEnabled(), { what: "the record button free again" });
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

  test("Edit, Apply with the save held: typed at once; refused: the card says not saved, Save again saves it", async () => {
    const app = await open();
    const { page } = app;
    const route = () => `PUT /api/transcribe/${lastTranscription().id}`;
    const notSaved = page.getByTestId("not-saved");
    try {
      await dictate(app);
      const stored = lastTranscription();
      env.setFault({ route: "PUT /api/transcribe/:id", hold: true });
      await button(app, "Edit").click();
      await page.getByTestId("source-editor").fill("Bonjour à tous");
      await button(app, "Apply").click();
      // Typed while the stand-in still holds the save.
      await until(async () => (await typedTexts(app)).includes("Bonjour à tous"), { what: "the edit typed" });
      await until(() => env.requests(route()).length === 1, { what: "the save at the stand-in" });
      assert.equal(env.requests(route())[0].answeredAt ?? null, null, "the save is still held");
      assert.equal(await notSaved.count(), 0);

      // The held save meets a refusal.
      env.setFault({ route: "PUT /api/transcribe/:id", status: 500, body: { error: "Database unavailable" } });
      await notSaved.waitFor();
      assert.equal(await notSaved.innerText(), "Not saved: the Tamberlo service still holds the earlier text.\nSave again");
      assert.equal(await page.getByTestId("result-source").innerText(), "Bonjour à tous");
      assert.equal(stored.source_text, "2.00 s, 440 Hz", "the backend keeps the old text");
      assert.equal(app.warnings("Failed to save edit to DB:").length, 1);

      // Refused again: the mark stays. Then accepted: the backend holds the edit, the mark goes.
      await notSaved.getByRole("button", { name: "Save again" }).click();
      await until(() => env.requests(route()).length === 2 && env.requests(route())[1].answeredAt, { what: "the second save" });
      await notSaved.getByRole("button", { name: "Save again" }).waitFor();
      assert.equal(await notSaved.getByRole("button", { name: "Save again" }).isEnabled(), true);
      env.standin.faults.clear();
      await notSaved.getByRole("button", { name: "Save again" }).click();
      await notSaved.waitFor({ state: "detached" });
      const saves = env.requests(route()).map((r) => JSON.parse(r.body));
      assert.deepEqual(saves, [
        { source_text: "Bonjour à tous" },
        { source_text: "Bonjour à tous" },
        { source_text: "Bonjour à tous" },
      ]);
      assert.equal(lastTranscription().source_text, "Bonjour à tous");
      // Typed once: saving again never types.
      assert.deepEqual(await typedTexts(app), ["2.00 s, 440 Hz", "Bonjour à tous"]);
    } finally {
      await app.close();
    }
  });

  test("Translate and the preview's Apply with their saves refused: marked not saved, and Save again sends what the card shows", async () => {
    const app = await open({ storage: { tamberlo_ui_lang: "fr" } });
    const { page } = app;
    const notSaved = page.getByTestId("not-saved");
    try {
      await dictate(app);
      const id = lastTranscription().id;
      env.setFault({ route: "PUT /api/transcribe/:id", status: 500, body: "Internal Server Error", contentType: "text/plain" });
      await button(app, "Traduire").click();
      await notSaved.waitFor();
      assert.equal(await notSaved.locator("span").innerText(), "Non enregistré\u00a0: le service Tamberlo garde l'ancien texte.");
      assert.equal(
        await app.errorLine().innerText(),
        "Traduction enregistrée, mais l'apprentissage n'a pas pu être activé\u00a0: Internal Server Error",
      );
      await button(app, "Reformuler").click();
      await page.getByTestId("reformulation-preview").getByRole("button", { name: "Appliquer" }).click();
      await page.getByTestId("reformulation-preview").waitFor({ state: "detached" });
      const written = "2.00 s, 440 Hz (written, standard, paragraph)";
      await until(
        () => env.requests(`PUT /api/transcribe/${id}`).length === 2 && env.requests(`PUT /api/transcribe/${id}`)[1].answeredAt,
        {
          what: "the reformulation's save",
        },
      );
      await notSaved.waitFor();
      env.standin.faults.clear();
      await notSaved.getByRole("button", { name: "Réenregistrer" }).click();
      await notSaved.waitFor({ state: "detached" });
      // One request with every field the backend refused, as the card shows them now.
      assert.deepEqual(JSON.parse(env.requests(`PUT /api/transcribe/${id}`).at(-1).body), {
        translated_text: "[en] 2.00 s, 440 Hz",
        source_text: written,
        reformulated_source_text: written,
      });
      assert.equal(lastTranscription().translated_text, "[en] 2.00 s, 440 Hz");
      assert.equal(lastTranscription().source_text, written);
      // The translation is the backend's now: learning is offered, and the line about it has gone.
      await page.getByTestId("learning-button").waitFor();
      assert.equal(await app.errorLine().count(), 0);
    } finally {
      await app.close();
    }
  });

  test("typing that fails: the card says not typed and keeps the text; the next result that is typed has no mark", async () => {
    const app = await open({ answers: { type_text: { error: "key press: no display" } } });
    const { page } = app;
    const notTyped = page.getByTestId("not-typed");
    try {
      await dictate(app);
      await notTyped.waitFor();
      assert.equal(await notTyped.innerText(), "Not typed into your application: copy the text from here.");
      assert.equal(await page.getByTestId("result-source").innerText(), "2.00 s, 440 Hz");
      assert.equal(await page.getByTestId("copied").count(), 0);
      // Not a failure of the recording: no error line beside the card.
      assert.equal(await app.errorLine().count(), 0);
      // Never tried again.
      assert.equal((await typedTexts(app)).length, 1);

      await app.shell.answer("type_text", { value: true });
      await dictate(app);
      await page.getByTestId("copied").waitFor();
      assert.equal(await notTyped.count(), 0);
      assert.equal((await typedTexts(app)).length, 2);
    } finally {
      await app.close();
    }
  });

  test("typing the guard keeps refusing past 30 s: not typed, nothing sent after, and the French card says so", async () => {
    // Another program's insertions keep the native repeat guard closed.
    const app = await open({ clock: true, storage: { tamberlo_ui_lang: "fr" }, answers: { type_text: { value: false } } });
    const { page } = app;
    const notTyped = page.getByTestId("not-typed");
    try {
      await dictate(app);
      const readyAt = await page.evaluate(() => Date.now());
      await page.clock.fastForward(29_000);
      assert.equal(await notTyped.count(), 0, "still within its time");
      await page.clock.fastForward(1_500);
      await notTyped.waitFor();
      assert.equal(await notTyped.innerText(), "Non saisi dans votre application\u00a0: copiez le texte depuis cette carte.");
      const tries = (await app.shell.calls()).filter((c) => c.cmd === "type_text").length;
      assert.ok(tries > 1, `${tries} tries`);
      // The guard opens long after: the stale text is not typed into whatever has the focus then.
      await app.shell.answer("type_text", { value: true });
      await page.clock.fastForward(10_000);
      assert.equal((await app.shell.calls()).filter((c) => c.cmd === "type_text").length, tries);
      assert.ok((await page.evaluate(() => Date.now())) - readyAt >= 40_000);
      assert.equal(await page.getByTestId("result-source").innerText(), "2.00 s, 440 Hz");
    } finally {
      await app.close();
    }
  });

  test("a failed Listen's error line goes when Apply of an edit succeeds", async () => {
    const app = await open();
    const { page } = app;
    try {
      await dictate(app);
      env.setFault({ route: "POST /api/tts", status: 500, body: { error: "Voice unavailable" } });
      await page.getByTestId("listen-source").click();
      await until(async () => (await app.errorLine().count()) > 0, { what: "the speech failure" });
      assert.equal(await app.errorLine().innerText(), "Voice unavailable");
      await button(app, "Edit").click();
      await page.getByTestId("source-editor").fill("Bonjour");
      await button(app, "Apply").click();
      await until(async () => (await page.getByTestId("result-source").count()) === 1, { what: "the edit applied" });
      assert.equal(await app.errorLine().count(), 0);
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
      // Drawn plain or with the marks of its automatic insights, whichever has come by then.
      const translation = page.locator('[data-testid="result-translation"], [data-testid="insight-text"]');
      await until(async () => (await translation.innerText()) === `[en] ${twice}`, { what: "the new translation" });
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
      // Held until the next dictation has started.
      env.setFault({ route: "POST /api/transcribe/translate", hold: true });
      await button(app, "Translate").click();
      await dictate(app);
      env.standin.faults.clear();
      await until(() => env.requests("POST /api/transcribe/translate")[0]?.answeredAt, { what: "the late translation" });
      // The second result is typed once the repeat guard's window of the first has passed.
      await until(async () => (await typedTexts(app)).length === 2, { what: "the second result typed" });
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

  // Every request of the card, each fault of the stand-in on its route: the failure on the error line in the
  // interface language (French here), the result as it was, and the same press working once the fault is gone.
  // The time limit runs on the page's fake clock.
  const REQUEST_TIME_LIMIT_MS = 30_000;
  const FAULTS = [
    { name: "a hang", fault: { hang: true }, shown: "Le service Tamberlo ne répond pas" },
    { name: "a drop", fault: { drop: true }, shown: "Impossible de joindre le service Tamberlo" },
    {
      name: "a 500 with an HTML body",
      fault: { status: 500, body: "<html><body>Internal Server Error</body></html>", contentType: "text/html" },
      shown: "Le service Tamberlo a envoyé une réponse illisible",
    },
    {
      name: "a 200 without the expected fields",
      fault: { status: 200, body: {} },
      shown: "Le service Tamberlo a envoyé une réponse illisible",
    },
  ];
  const press = (app, name) => button(app, name).click();
  const CARD_REQUESTS = [
    {
      action: "Translate",
      route: () => "POST /api/transcribe/translate",
      press: (app) => press(app, "Traduire"),
      succeeded: (app) => app.page.getByTestId("result-translation").waitFor(),
    },
    {
      action: "Reformulate",
      route: () => "POST /api/transcribe/reformulate",
      press: (app) => press(app, "Reformuler"),
      succeeded: (app) => app.page.getByTestId("reformulation-preview").waitFor(),
    },
    {
      action: "Listen",
      route: () => "POST /api/tts",
      press: (app) => app.page.getByTestId("listen-source").click(),
      succeeded: (app) => until(() => app.page.evaluate(() => window.__plays.length === 1), { what: "the speech" }),
    },
    {
      action: "Learning",
      translated: true,
      route: () => `POST /api/learn/${lastTranscription().id}/generate-stream`,
      press: (app) => app.page.getByTestId("learning-button").click(),
      succeeded: (app) =>
        until(async () => (await app.page.getByTestId("learning-button").innerText()) === "Généré\u00a0!", {
          what: "Generated!",
        }),
    },
    {
      action: "Retranslate",
      translated: true,
      prepare: async (app) => {
        await press(app, "Modifier");
        await app.page.getByTestId("source-editor").fill("Bonsoir à tous");
      },
      route: () => "POST /api/transcribe/translate",
      press: (app) => press(app, "Retraduire"),
      succeeded: (app) =>
        until(async () => (await app.page.getByTestId("result-translation").innerText()) === "[en] Bonsoir à tous", {
          what: "the retranslation",
        }),
    },
    {
      // On a failure the written form becomes the source (its translation stays), so each try reformulates first.
      action: "Apply of the preview",
      translated: true,
      each: async (app) => {
        await press(app, "Reformuler");
        await app.page.getByTestId("reformulation-preview").waitFor();
      },
      route: () => "POST /api/transcribe/translate",
      press: (app) => app.page.getByTestId("reformulation-preview").getByRole("button", { name: "Appliquer" }).click(),
      keeps: ["translation"],
      succeeded: (app) => app.page.getByTestId("reformulation-preview").waitFor({ state: "detached" }),
    },
  ];

  for (const request of CARD_REQUESTS) {
    test(`${request.action} that fails says so in the interface language; the same press then works`, async () => {
      const app = await open({
        clock: true,
        storage: { tamberlo_ui_lang: "fr", ...(request.translated ? { tamberlo_settings: TRANSLATION_SETTINGS } : {}) },
      });
      const { page } = app;
      const errorText = () =>
        app
          .errorLine()
          .innerText()
          .catch(() => null);
      /** What the card holds: its source (or the editor's text) and its translation, however drawn. */
      const held = () =>
        page.evaluate(() => ({
          source: document.querySelector('[data-testid="result-source"]')?.textContent ?? null,
          editor: document.querySelector('[data-testid="source-editor"]')?.value ?? null,
          translation:
            document.querySelector('[data-testid="result-translation"], [data-testid="insight-text"]')?.textContent ?? null,
        }));
      try {
        await dictate(app);
        if (request.translated) await page.getByTestId("learning-button").waitFor();
        await request.prepare?.(app);
        for (const { name, fault, shown } of FAULTS) {
          await request.each?.(app);
          const before = await held();
          const route = request.route();
          const seen = env.requests(route).length;
          env.setFault({ route, ...fault });
          await request.press(app);
          await until(() => env.requests(route).length > seen, { what: `${name}: the request` });
          if (fault.hang) await page.clock.fastForward(REQUEST_TIME_LIMIT_MS);
          await until(async () => (await errorText()) === shown, { timeout: 10_000, what: `${name}: "${shown}"` });
          await page.getByTestId("result-card").waitFor();
          const after = await held();
          for (const part of request.keeps ?? ["source", "editor", "translation"])
            assert.equal(after[part], before[part], `${name}: the ${part} stays as it was`);
          env.standin.faults.clear();
        }
        await request.each?.(app);
        await request.press(app);
        await request.succeeded(app);
        if (request.action !== "Listen") assert.equal(await app.errorLine().count(), 0, "a success clears the line");
        // Nothing empty was saved on the way.
        const saves = env.requests(`PUT /api/transcribe/${lastTranscription().id}`).map((r) => JSON.parse(r.body));
        assert.ok(
          saves.every((body) => Object.keys(body).length > 0 && Object.values(body).every((text) => text !== "")),
          JSON.stringify(saves),
        );
        assert.deepEqual(app.pageErrors, []);
      } finally {
        await app.close();
      }
    });
  }

  test("the card's tooltips and its Authentication required read in the interface language", async () => {
    for (const [lang, translate, reformulate, signedOut] of [
      ["fr", "Traduire le texte source", "Reformuler le texte oral en texte écrit", "Authentification requise"],
      ["es", "Traducir el texto de origen", "Reformular el texto oral como texto escrito", "Se requiere autenticación"],
    ]) {
      const app = await open({ storage: { tamberlo_ui_lang: lang } });
      try {
        await dictate(app);
        const bar = app.page.getByTestId("action-bar").getByRole("button");
        assert.deepEqual(await bar.evaluateAll((buttons) => buttons.map((b) => b.title)), [translate, reformulate]);
        await app.page.evaluate(() => localStorage.removeItem("tamberlo_auth"));
        await bar.first().click();
        await until(async () => (await app.errorLine().count()) > 0, { what: "the error line" });
        assert.equal(await app.errorLine().innerText(), signedOut);
      } finally {
        await app.close();
      }
    }
  });

  test("a double click on the preview's Apply types the text once and saves it once", async () => {
    // The typing takes a moment, as the native side's does: the second click comes while it runs.
    const app = await open({ answers: { type_text: { value: true, delayMs: 400 } } });
    const { page } = app;
    try {
      await dictate(app);
      await button(app, "Reformulate").click();
      const preview = page.getByTestId("reformulation-preview");
      await preview.waitFor();
      const written = await page.getByTestId("preview-reformulated").innerText();
      await preview.getByRole("button", { name: "Apply" }).dblclick();
      await preview.waitFor({ state: "detached" });
      assert.deepEqual(
        (await typedTexts(app)).filter((text) => text === written),
        [written],
      );
      await until(() => lastTranscription().reformulated_source_text === written, { what: "the save" });
      const saves = env
        .requests(`PUT /api/transcribe/${lastTranscription().id}`)
        .filter((r) => JSON.parse(r.body).reformulated_source_text);
      assert.equal(saves.length, 1);
    } finally {
      await app.close();
    }
  });

  test("editor and preview are never open together: Edit during a slow Reformulate, and no Edit beside a preview", async () => {
    const app = await open();
    const { page } = app;
    try {
      await dictate(app);
      // Held until the editor is open.
      env.setFault({ route: "POST /api/transcribe/reformulate", hold: true });
      await button(app, "Reformulate").click();
      await button(app, "Edit").click();
      await page.getByTestId("source-editor").waitFor();
      env.standin.faults.clear();
      await until(() => env.requests("POST /api/transcribe/reformulate")[0]?.answeredAt, {
        what: "the late reformulation",
      });
      // Give the late answer every chance to land.
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
      assert.equal(await page.getByTestId("reformulation-preview").count(), 0);
      assert.equal(await page.getByTestId("source-editor").count(), 1);

      await button(app, "Cancel").click();
      await button(app, "Reformulate").click();
      await page.getByTestId("reformulation-preview").waitFor();
      assert.equal(await button(app, "Edit").count(), 0, "no Edit while the preview is open");
      await page.getByTestId("reformulation-preview").getByRole("button", { name: "Cancel" }).click();
      await button(app, "Edit").waitFor();
    } finally {
      await app.close();
    }
  });

  test("an edit of the source while Learning streams: the stream goes on, Generated! shows, no stale error beside it", async () => {
    const app = await open({ storage: { tamberlo_settings: TRANSLATION_SETTINGS } });
    const { page } = app;
    const marks = page.locator("[data-mark]");
    try {
      await dictate(app);
      // The automatic request marks the translation first.
      await until(async () => (await marks.count()) > 0, { timeout: 10_000, what: "the automatic insights" });
      const all = await marks.count();
      const route = `POST /api/learn/${lastTranscription().id}/generate-stream`;

      // A failure first: its line must not stay beside the later success.
      env.setFault({
        route,
        status: 200,
        contentType: "text/event-stream",
        body: 'data: {"type":"error","data":{"message":"Model overloaded"}}\n',
      });
      await page.getByTestId("learning-button").click();
      await until(
        async () =>
          (await app
            .errorLine()
            .innerText()
            .catch(() => "")) === "Model overloaded",
        { what: "the failure" },
      );
      env.standin.faults.clear();

      // The view shows the transcription; the stream's items come one by one.
      await page.getByRole("button", { name: "Transcription", exact: true }).first().click();
      await fetch(`${env.backend}/__standin/insights/config`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ itemDelayMs: 300 }),
      });
      await page.getByTestId("learning-button").click();
      await until(async () => (await marks.count()) < all, { what: "the stream's first items" });
      await button(app, "Edit").click();
      await page.getByTestId("source-editor").fill("Une autre phrase");
      await button(app, "Apply").click();
      await until(async () => (await page.getByTestId("learning-button").innerText()) === "Generated!", {
        timeout: 10_000,
        what: "Generated!",
      });
      assert.equal(await marks.count(), all, "every item of the stream arrived");
      assert.equal(await page.getByTestId("result-source").innerText(), "Une autre phrase");
      assert.equal(await app.errorLine().count(), 0);
    } finally {
      await fetch(`${env.backend}/__standin/insights/reset`, { method: "POST" });
      await app.close();
    }
  });

  /** A result as the desktop pipeline delivers it. */
  const pipelineResult = (app, values) =>
    app.shell.emit("pipeline:result", {
      sessionId: "s-1",
      transcriptionId: "t-1",
      sourceText: "source",
      translatedText: "",
      mode: "translation",
      pasted: true,
      ...values,
    });

  test("Listen with an empty source sends nothing; the translation's Listen still speaks", async () => {
    const app = await open();
    const { page } = app;
    try {
      await pipelineResult(app, { sourceText: "", translatedText: "Hello there" });
      await page.getByTestId("listen-source").click();
      await page.getByTestId("listen-translation").click();
      await until(() => env.requests("POST /api/tts").length === 1, { what: "the translation's speech" });
      assert.deepEqual(JSON.parse(env.requests("POST /api/tts")[0].body), { text: "Hello there", language: "en" });
      assert.equal(await page.getByTestId("listen-source").getAttribute("aria-label"), "Listen");
    } finally {
      await app.close();
    }
  });

  test("the translation keeps its weight and its lines when its first marks arrive", async () => {
    const app = await open();
    const { page } = app;
    const TEXT = "The weather was lovely today, and the cat sat on the mat in the sun.";
    try {
      env.standin.library.seed({ learnItems: [{ id: "t-weight", translated_text: TEXT }] });
      await pipelineResult(app, { transcriptionId: "t-weight", translatedText: TEXT });
      const plain = page.getByTestId("result-translation");
      await plain.waitFor();
      const look = (locator) =>
        locator.evaluate((p) => ({ weight: getComputedStyle(p).fontWeight, height: p.getBoundingClientRect().height }));
      const before = await look(plain);
      await page.getByTestId("insight-text").waitFor({ timeout: 10_000 });
      const after = await look(page.getByTestId("insight-text"));
      assert.deepEqual(after, before);
    } finally {
      await app.close();
    }
  });

  test("long unbroken texts stay inside the card: a dictated address, a long compound, a long error", async () => {
    const app = await open({ storage: { tamberlo_settings: TRANSLATION_SETTINGS } });
    const { page } = app;
    const URL_TEXT = `https://example.com/${"verylongpathsegment".repeat(12)}?query=${"value".repeat(20)}`;
    const COMPOUND = "Donaudampfschifffahrtsgesellschaftskapitän";
    const LONG_ERROR = "E".repeat(600);
    /** Elements of the recorder view wider than their own box, and whether the page scrolls sideways. */
    const overflow = () =>
      page.evaluate(() => {
        const layer = document.querySelector('[data-testid="recorder-layer"]');
        const wide = [...layer.querySelectorAll("*")]
          .filter((e) => e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX !== "hidden")
          .map((e) => `${e.tagName.toLowerCase()}[${e.dataset.testid ?? ""}] ${e.scrollWidth}/${e.clientWidth}`);
        return { wide, sideways: layer.scrollWidth > layer.clientWidth || document.documentElement.scrollWidth > innerWidth };
      });
    try {
      await page.setViewportSize({ width: 900, height: 800 });
      await pipelineResult(app, { sourceText: URL_TEXT, translatedText: `${COMPOUND} ${COMPOUND}${COMPOUND}` });
      await page.getByTestId("result-translation").waitFor();
      assert.deepEqual(await overflow(), { wide: [], sideways: false }, "the result");
      await button(app, "Reformulate").click();
      await page.getByTestId("reformulation-preview").waitFor();
      assert.deepEqual(await overflow(), { wide: [], sideways: false }, "the preview");
      await page.getByTestId("reformulation-preview").getByRole("button", { name: "Cancel" }).click();
      env.setFault({ route: "POST /api/transcribe/reformulate", status: 500, body: { error: LONG_ERROR } });
      await button(app, "Reformulate").click();
      await until(
        async () =>
          (await app
            .errorLine()
            .innerText()
            .catch(() => "")) === LONG_ERROR,
        { what: "the long error" },
      );
      assert.deepEqual(await overflow(), { wide: [], sideways: false }, "the error line");
      await button(app, "Edit").click();
      assert.deepEqual(await overflow(), { wide: [], sideways: false }, "the editor");
    } finally {
      await app.close();
    }
  });

  test("a card that fails to draw shows its own failure; the recorder goes on and the next result shows", async () => {
    const app = await open();
    const { page } = app;
    try {
      await app.shell.waitForListener("pipeline:result");
      // Forced in the test alone: a source text that throws when the card turns it into text.
      await page.evaluate(() =>
        window.__fakeShell.emit("pipeline:result", {
          sessionId: "s",
          transcriptionId: "t",
          sourceText: {
            toJSON() {
              throw new Error("forced render error");
            },
          },
          translatedText: "",
          mode: "transcription",
          pasted: false,
        }),
      );
      const failure = page.getByRole("alert").filter({ hasText: "This page could not be shown." });
      await failure.waitFor();
      assert.ok(app.consoleMessages.some((m) => m.type === "error" && m.text.startsWith("[ResultCard] Render error:")));
      assert.equal(await page.getByTestId("recorder-layer").count(), 1);
      await dictate(app);
      assert.equal(await page.getByTestId("result-source").innerText(), "2.00 s, 440 Hz");
      assert.equal(await failure.count(), 0);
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
      // Held until after the second click.
      env.setFault({ route: "POST /api/tts", hold: true });
      const source = page.getByTestId("listen-source");
      await source.click();
      assert.equal(await source.getAttribute("aria-label"), "Stop");
      await source.click();
      assert.equal(await source.getAttribute("aria-label"), "Listen");
      env.standin.faults.clear();
      await until(() => env.requests("POST /api/tts")[0]?.answeredAt, { what: "the speech answer" });
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
      assert.equal(await plays(), 0);
      await source.click();
      await until(async () => (await plays()) === 1, { what: "the cached speech" });
      assert.equal(env.requests("POST /api/tts").length, 1);
      assert.deepEqual(await app.problems(), []);
    } finally {
      await app.close();
    }
  });

  test("screenshots: the card saying a text was not typed and an edit was not saved, in light and dark, in English and French", async () => {
    mkdirSync(SHOTS, { recursive: true });
    for (const theme of ["light", "dark"]) {
      for (const [lang, editLabel, applyLabel] of [
        ["en", "Edit", "Apply"],
        ["fr", "Modifier", "Appliquer"],
      ]) {
        const app = await open({
          theme,
          storage: { tamberlo_ui_lang: lang },
          answers: { type_text: { error: "key press: no display" } },
        });
        const { page } = app;
        try {
          await page.setViewportSize({ width: 900, height: 1000 });
          await dictate(app);
          env.setFault({ route: "PUT /api/transcribe/:id", status: 500, body: { error: "Database unavailable" } });
          await button(app, editLabel).click();
          await page.getByTestId("source-editor").fill("Je voudrais réserver une table pour deux personnes ce soir.");
          await button(app, applyLabel).click();
          await page.getByTestId("not-saved").waitFor();
          await page.getByTestId("not-typed").waitFor();
          await card(app).screenshot({ path: join(SHOTS, `not-typed-not-saved-${theme}-${lang}.png`) });
        } finally {
          env.standin.faults.clear();
          await app.close();
        }
      }
    }
  });

  test("screenshots: the recorder with a result, its insights, the explainer, the preview and the editor, in light and dark, in English, French and Spanish", async () => {
    mkdirSync(SHOTS, { recursive: true });
    const SOURCE = "Je voudrais réserver une table pour deux personnes ce soir,\nvers vingt heures si possible.";
    const TRANSLATION = "I would like to book a table for two this evening,\naround eight o'clock if possible.";
    const INSIGHTS = {
      grammar: [
        {
          name: "Conditional of politeness",
          category: "mood",
          marker: "would like",
          rule: "The conditional softens a request.",
          pattern: "subject + would like + to + verb",
          equivalent: "je voudrais + [infinitif]",
          examples: [],
          target_highlight: "would like to book",
        },
      ],
      vocabulary: [
        {
          term: "soir",
          translation: "evening",
          definition: "The end of the day.",
          register: "standard",
          collocations: ["this evening"],
          usage_note: "Also: tonight.",
        },
        { term: "vers", translation: "around", definition: "Close to a time.", register: "informal", collocations: [] },
      ],
      difficulty: "A2",
      topics: ["restaurant"],
    };
    /** A real drag over the first occurrence of `passage` in the explainer's text. */
    const selectPassage = async (page, passage) => {
      const at = await page
        .getByTestId("selection-explainer")
        .evaluate((root, wanted) => root.textContent.indexOf(wanted), passage);
      const from = await charPoint(page, at, "left");
      const to = await charPoint(page, at + passage.length - 1, "right");
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(to.x, to.y, { steps: 6 });
      await page.mouse.up();
    };
    for (const theme of ["light", "dark"]) {
      for (const lang of ["en", "fr", "es"]) {
        env.standin.library.seed({ learnItems: [{ id: "t-shot", translated_text: TRANSLATION, learning_insights: INSIGHTS }] });
        const app = await open({ theme, storage: { tamberlo_settings: TRANSLATION_SETTINGS, tamberlo_ui_lang: lang } });
        const { page } = app;
        const shot = (name, clip) =>
          page.screenshot({ path: join(SHOTS, `${name}-${theme}-${lang}.png`), ...(clip ? { clip } : {}) });
        const around = async (locator, margin = 16) => {
          const b = await locator.boundingBox();
          return {
            x: Math.max(0, b.x - margin),
            y: Math.max(0, b.y - margin),
            width: b.width + 2 * margin,
            height: b.height + 2 * margin,
          };
        };
        try {
          await page.setViewportSize({ width: 1100, height: 1000 });
          // A result of the native pipeline, with texts as a user would dictate them.
          await app.shell.emit("pipeline:result", {
            sessionId: "s-shot",
            transcriptionId: "t-shot",
            sourceText: SOURCE,
            translatedText: TRANSLATION,
            mode: "translation",
            pasted: true,
          });
          await page.getByTestId("learning-button").waitFor();
          await until(async () => (await page.locator("[data-mark]").count()) === 3, { timeout: 10_000, what: "the marks" });
          await page.getByTestId("copied").waitFor({ state: "detached" });
          await shot("recorder");
          await page.locator("[data-mark]").first().hover();
          await until(
            async () =>
              (await page
                .getByTestId("insight-tooltip")
                .evaluate((e) => getComputedStyle(e).opacity)
                .catch(() => "0")) === "1",
            { what: "the tooltip" },
          );
          await shot("insight", await around(card(app), 140));
          await page.mouse.move(5, 500);

          await selectPassage(page, "book a table");
          await page.getByTestId("explain-button").waitFor();
          await shot("explain-button", await around(card(app), 40));
          await page.getByTestId("explain-button").click();
          const explanation = page.getByTestId("explanation-card");
          await until(async () => (await explanation.evaluate((e) => getComputedStyle(e).opacity).catch(() => "0")) === "1", {
            what: "the explanation",
          });
          await shot("explainer", await around(card(app), 160));
          await page.keyboard.press("Escape");

          await card(app).getByTestId("action-bar").getByRole("button").last().click();
          await page.getByTestId("reformulation-preview").waitFor();
          await shot("preview", await around(card(app)));
          await page.getByTestId("reformulation-preview").getByRole("button").first().click();
          await card(app).getByTestId("source-block").getByRole("button").last().click();
          await page.getByTestId("source-editor").waitFor();
          await shot("editor", await around(card(app)));
          const dark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
          assert.equal(dark, theme === "dark");
        } finally {
          await app.close();
        }
      }
    }
  });
});
