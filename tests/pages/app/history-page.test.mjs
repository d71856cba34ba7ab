// The History page in Chromium against the stand-in's library: the session column with its paging, the
// timeline's card variants, playback languages with their fall-backs, failures with Retry, and answers that
// arrive out of order.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  LONG,
  TEXTS,
  openPage,
  overflowOf,
  requestFailures,
  startLearnHistoryEnvironment,
  ttsBodies,
  until,
} from "./learn-history-env.mjs";
import { suiteEnvironment } from "./harness.mjs";

const minutesAgo = (minutes) => new Date(Date.now() - minutes * 60_000).toISOString();

const session = (id, minutes, values = {}) => ({
  id,
  mode: "translation",
  source_lang: "de",
  target_lang: "it",
  created_at: minutesAgo(minutes),
  ...values,
});
const transcription = (id, sessionId, minutes, values = {}) => ({
  id,
  session_id: sessionId,
  source_text: `source of ${id}`,
  translated_text: null,
  reformulated_source_text: null,
  writing_tone: null,
  writing_format: null,
  explanation: null,
  created_at: minutesAgo(minutes),
  ...values,
});

describe("history page", { timeout: 600_000 }, () => {
  let env;
  suiteEnvironment(startLearnHistoryEnvironment, (started) => (env = started));

  const sourceTexts = (page) => page.getByTestId("source-text").allTextContents();

  /** From now on, every source text the page draws, as "<selected session>:<text>". */
  const recordShownTexts = (page) =>
    page.evaluate(() => {
      window.__seen = [];
      const record = () => {
        const selected = document.querySelector('[data-testid="session-entry"][aria-pressed="true"]')?.dataset.sessionId;
        for (const element of document.querySelectorAll('[data-testid="source-text"]'))
          window.__seen.push(`${selected}:${element.textContent}`);
      };
      new MutationObserver(record).observe(document.body, {
        subtree: true,
        childList: true,
        characterData: true,
        attributes: true,
      });
    });
  const shownTexts = (page) => page.evaluate(() => [...new Set(window.__seen)]);

  test("no sessions: the empty column and the prompt to select one", async () => {
    const app = await openPage(env, "History");
    const { page } = app;
    try {
      await page.getByTestId("no-sessions").waitFor();
      assert.equal(await page.getByTestId("no-sessions").innerText(), "No recording sessions yet.");
      assert.equal(Math.round((await page.getByTestId("no-sessions").locator("img").boundingBox()).height), 80);
      assert.equal(await page.getByTestId("select-session").innerText(), "Select a session to view details");
      assert.equal(await page.getByTestId("history-page-box").textContent(), "Page 1/1");
      assert.equal(await page.getByTestId("history-paging").count(), 0);
      assert.deepEqual(
        env.requests("GET /api/history").map((r) => r.query),
        ["?page=1&limit=10"],
      );
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  test("the first session is selected; its cards in every variant, its languages, the mode chips", async () => {
    env.library.seed({
      sessions: [
        session("s-new", 10, { mode: "translation", source_lang: "fr", target_lang: "en" }),
        session("s-old", 60, { mode: "transcription", source_lang: "es", target_lang: null }),
        session("s-odd", 90, { mode: "dictation", source_lang: "pt", target_lang: null }),
      ],
      transcriptions: [
        transcription("plain", "s-new", 9, { source_text: "Bonjour,\nça va ?" }),
        transcription("reformulated", "s-new", 8, {
          source_text: "euh je voulais dire merci",
          reformulated_source_text: "Je voulais vous remercier.",
          translated_text: "I wanted to thank you.",
          writing_tone: "professional",
          writing_format: "bullet_points",
        }),
        transcription("analysed", "s-new", 7, {
          translated_text: "Analysed.",
          writing_format: "short_message",
          explanation: { grammar: [{ rule: "accord", ok: true }], vocabulary: "merci: thanks", nuances: "" },
        }),
        transcription("other", "s-old", 59),
      ],
    });
    const app = await openPage(env, "History");
    const { page } = app;
    try {
      await page.getByTestId("timeline").waitFor();
      const entries = page.getByTestId("session-entry");
      assert.deepEqual(await entries.evaluateAll((all) => all.map((e) => e.getAttribute("aria-pressed"))), [
        "true",
        "false",
        "false",
      ]);
      assert.deepEqual(await page.getByTestId("mode-chip").allTextContents(), ["Translate", "Transcribe", "Transcribe"]);
      assert.deepEqual(await page.getByTestId("session-langs").allInnerTexts(), ["FR\nEN", "ES", "PT"]);
      assert.deepEqual(await page.getByTestId("session-count").allTextContents(), ["3", "1", "0"]);

      const cards = page.getByTestId("transcription-card");
      assert.equal(await cards.count(), 3);
      // Without reformulation: "Source", no "Original", line breaks kept, no badges.
      const plain = cards.nth(0);
      assert.equal(await plain.getByTestId("source-label").textContent(), "Source");
      assert.equal(await plain.getByTestId("original-block").count(), 0);
      assert.equal(await plain.getByTestId("source-text").innerText(), "Bonjour,\nça va ?");
      assert.equal((await plain.getByTestId("tone-badge").count()) + (await plain.getByTestId("format-badge").count()), 0);
      assert.equal(await plain.getByTestId("translation-block").count(), 0);
      // With reformulation: the original in italics above, the reformulated text under its own label.
      const reformulated = cards.nth(1);
      assert.equal(await reformulated.getByTestId("tone-badge").textContent(), "Professional");
      assert.equal(await reformulated.getByTestId("format-badge").textContent(), "Bullet Points");
      assert.match(await reformulated.getByTestId("original-block").innerText(), /ORIGINAL\s+euh je voulais dire merci/);
      assert.equal(await reformulated.getByTestId("source-label").textContent(), "Reformulated Source");
      assert.equal(await reformulated.getByTestId("source-text").textContent(), "Je voulais vous remercier.");
      assert.equal(await reformulated.getByTestId("translation-text").textContent(), "I wanted to thank you.");
      // The analysis: a list shown as its JSON, a text as it is, an empty text left out.
      const analysed = cards.nth(2);
      assert.equal(await analysed.getByTestId("tone-badge").count(), 0);
      assert.equal(await analysed.getByTestId("format-badge").textContent(), "Short Message");
      assert.equal(
        await analysed.getByTestId("analysis-grammar").locator("p").textContent(),
        '[\n  {\n    "rule": "accord",\n    "ok": true\n  }\n]',
      );
      assert.equal(await analysed.getByTestId("analysis-vocabulary").locator("p").textContent(), "merci: thanks");
      assert.equal(await analysed.getByTestId("analysis-nuances").count(), 0);

      // The selected session's own languages; the reformulated text is what the source button speaks.
      await reformulated.getByTestId("listen-source").click();
      const playing = reformulated.getByTestId("listen-source");
      await until(async () => (await playing.getAttribute("data-playing")) === "true");
      // Emerald with a muted speaker while it plays, once its colour's transition has run.
      assert.deepEqual(
        await playing.evaluate(async (button) => {
          await Promise.allSettled(button.getAnimations().map((animation) => animation.finished));
          return [
            getComputedStyle(button).color,
            button.querySelector("svg").classList.contains("lucide-volume-x"),
            button.title,
          ];
        }),
        ["oklch(0.508 0.118 165.612)", true, "Stop"],
      );
      await reformulated.getByTestId("listen-translation").click();
      await until(() => ttsBodies(env).length === 2);
      assert.deepEqual(ttsBodies(env), [
        { text: "Je voulais vous remercier.", language: "fr" },
        { text: "I wanted to thank you.", language: "en" },
      ]);

      await entries.nth(1).click();
      await until(async () => (await sourceTexts(page)).join() === "source of other");
      assert.deepEqual(await entries.evaluateAll((all) => all.map((e) => e.getAttribute("aria-pressed"))), [
        "false",
        "true",
        "false",
      ]);
      await page.getByTestId("listen-source").click();
      await until(() => ttsBodies(env).length === 3);
      assert.deepEqual(ttsBodies(env)[2], { text: "source of other", language: "es" });

      await entries.nth(2).click();
      await page.getByTestId("no-transcriptions").waitFor();
      assert.equal(await page.getByTestId("no-transcriptions").textContent(), "No transcriptions found for this session.");
      const asked = env.requests().filter((r) => r.path.endsWith("/transcriptions"));
      assert.deepEqual(
        asked.map((r) => r.path),
        ["/api/history/s-new/transcriptions", "/api/history/s-old/transcriptions", "/api/history/s-odd/transcriptions"],
      );
      assert.equal(asked[0].headers.authorization, `Bearer ${app.session.token}`);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  test("page 2 keeps page 1's session on the right, whose speech then falls back to fr and en", async () => {
    const sessions = Array.from({ length: 21 }, (_, i) =>
      session(`p${String(i).padStart(2, "0")}`, 10 + i, { source_lang: "de", target_lang: "it" }),
    );
    env.library.seed({
      sessions,
      transcriptions: [transcription("first", "p00", 9, { source_text: "Guten Tag.", translated_text: "Buongiorno." })],
    });
    const app = await openPage(env, "History");
    const { page } = app;
    const previous = page.getByTestId("history-previous");
    const next = page.getByTestId("history-next");
    try {
      await page.getByTestId("timeline").waitFor();
      assert.equal(await page.getByTestId("history-page-box").textContent(), "Page 1/3");
      assert.deepEqual([await previous.isDisabled(), await next.isDisabled()], [true, false]);
      await page.getByTestId("listen-source").click();
      await until(() => ttsBodies(env).length === 1);
      assert.deepEqual(ttsBodies(env)[0], { text: "Guten Tag.", language: "de" });
      await page.getByTestId("listen-source").click();

      await next.click();
      await until(async () => (await page.getByTestId("history-page-box").textContent()) === "Page 2/3");
      await until(async () => (await page.getByTestId("session-entry").first().getAttribute("data-session-id")) === "p10");
      assert.deepEqual([await previous.isDisabled(), await next.isDisabled()], [false, false]);
      assert.equal(await page.locator('[data-testid="session-entry"][aria-pressed="true"]').count(), 0);
      assert.deepEqual(await sourceTexts(page), ["Guten Tag."]);
      await page.getByTestId("listen-source").click();
      await until(() => ttsBodies(env).length === 2);
      await page.getByTestId("listen-translation").click();
      await until(() => ttsBodies(env).length === 3);
      assert.deepEqual(ttsBodies(env).slice(1), [
        { text: "Guten Tag.", language: "fr" },
        { text: "Buongiorno.", language: "en" },
      ]);
      await next.click();
      await until(async () => (await page.getByTestId("history-page-box").textContent()) === "Page 3/3");
      assert.deepEqual([await previous.isDisabled(), await next.isDisabled()], [false, true]);
      assert.deepEqual(
        env.requests("GET /api/history").map((r) => r.query),
        ["?page=1&limit=10", "?page=2&limit=10", "?page=3&limit=10"],
      );
      assert.equal(await page.getByTestId("history-loading").count(), 0);
    } finally {
      await app.close();
    }
  });

  test("out of order: with A's answer held back and B selected, only B's texts ever show under B", async () => {
    env.library.seed({
      sessions: [session("A", 5), session("B", 50)],
      transcriptions: [
        transcription("a1", "A", 4, { source_text: "text of A" }),
        transcription("b1", "B", 49, { source_text: "text of B" }),
      ],
    });
    env.fault({ route: "GET /api/history/A/transcriptions", hold: true });
    const app = await openPage(env, "History");
    const { page } = app;
    try {
      await page.getByTestId("session-entry").nth(1).waitFor();
      await recordShownTexts(page);
      await until(() => env.requests("GET /api/history/A/transcriptions").length === 1, { what: "A's request, held" });
      await page.getByTestId("session-entry").nth(1).click();
      await until(async () => (await sourceTexts(page)).join() === "text of B");
      const lateAnswer = page.waitForEvent("requestfinished", (request) => request.url().includes("/api/history/A/"));
      env.standin.faults.clear();
      await lateAnswer;
      // Give the late answer time to be read and drawn, if it were taken.
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
      assert.deepEqual(await sourceTexts(page), ["text of B"]);
      assert.deepEqual(await shownTexts(page), ["B:text of B"]);
    } finally {
      await app.close();
    }
  });

  test("failures: the error box, Retry brings the columns back with the selected session's own texts", async () => {
    env.library.seed({
      sessions: [session("A", 5), session("B", 50)],
      transcriptions: [
        transcription("a1", "A", 4, { source_text: "text of A" }),
        transcription("b1", "B", 49, { source_text: "text of B" }),
      ],
    });
    env.fault({ route: "GET /api/history", status: 500, body: { error: "boom" } });
    const app = await openPage(env, "History");
    const { page } = app;
    const errorBox = page.getByTestId("history-error");
    try {
      await errorBox.waitFor();
      assert.match(await errorBox.innerText(), /^Failed to fetch history\s+Retry$/);
      env.standin.faults.clear();
      await page.getByRole("button", { name: "Retry" }).click();
      await until(async () => (await sourceTexts(page)).join() === "text of A");

      env.fault({ route: "GET /api/history/:id/transcriptions", status: 503 });
      await page.getByTestId("session-entry").nth(1).click();
      await errorBox.waitFor();
      assert.match(await errorBox.innerText(), /^Failed to fetch transcriptions/);
      env.standin.faults.clear();
      await recordShownTexts(page);
      await page.getByRole("button", { name: "Retry" }).click();
      await page.getByTestId("history-page").waitFor();
      assert.equal(await page.locator('[data-testid="session-entry"][aria-pressed="true"]').getAttribute("data-session-id"), "B");
      // A's transcriptions, still in memory, never show under B; B's own come back.
      await until(async () => (await sourceTexts(page)).join() === "text of B");
      assert.deepEqual(await shownTexts(page), ["B:text of B"]);
      assert.equal(env.requests("GET /api/history").length, 3);
    } finally {
      await app.close();
    }
  });

  for (const { name, fault, lang, reason } of requestFailures("GET /api/history", { es: "No se pudo cargar el historial" })) {
    test(`the list fails with ${name}: the error box in the interface language, and Retry shows the columns`, async () => {
      env.library.seed({ sessions: [session("A", 5)], transcriptions: [transcription("a1", "A", 4)] });
      env.fault(fault);
      const app = await openPage(env, TEXTS[lang].History, { clock: true, storage: { tamberlo_ui_lang: lang } });
      const { page } = app;
      try {
        if (fault.hang) {
          await until(() => env.requests("GET /api/history").length === 1, { what: "the list request" });
          await page.getByTestId("history-loading").waitFor();
          await page.clock.runFor(30_000);
        }
        const box = page.getByTestId("history-error");
        await box.waitFor();
        assert.equal(await box.locator("p").textContent(), reason);
        env.standin.faults.clear();
        await page.getByRole("button", { name: TEXTS[lang].historyRetry }).click();
        await until(async () => (await sourceTexts(page)).join() === "source of a1", { what: "the timeline" });
      } finally {
        await app.close();
      }
    });
  }

  for (const { name, fault, lang, reason } of requestFailures("GET /api/history/:id/transcriptions", {
    es: "No se pudieron cargar las transcripciones",
  })) {
    test(`a session's transcriptions fail with ${name}: the loading text, then the error box, and Retry`, async () => {
      env.library.seed({ sessions: [session("A", 5)], transcriptions: [transcription("a1", "A", 4)] });
      // Held until the loading text was seen, then the fault itself.
      env.fault(fault.hang ? fault : { route: fault.route, hold: true });
      const app = await openPage(env, TEXTS[lang].History, { clock: fault.hang, storage: { tamberlo_ui_lang: lang } });
      const { page } = app;
      const loadingTexts = {
        en: "Loading transcriptions...",
        fr: "Chargement des transcriptions...",
        es: "Cargando transcripciones...",
      };
      try {
        // While the session loads, the panel says so.
        const loading = page.getByTestId("transcriptions-loading");
        await loading.waitFor();
        assert.equal(await loading.innerText(), loadingTexts[lang]);
        if (fault.hang) await page.clock.runFor(30_000);
        else env.fault(fault);
        const box = page.getByTestId("history-error");
        await box.waitFor();
        assert.equal(await box.locator("p").textContent(), reason);
        env.standin.faults.clear();
        await page.getByRole("button", { name: TEXTS[lang].historyRetry }).click();
        await until(async () => (await sourceTexts(page)).join() === "source of a1", { what: "the timeline" });
      } finally {
        await app.close();
      }
    });
  }

  // Odd sessions as a backend could send them, answered in the list's place: what the column shows of each.
  const ODD_SESSIONS = [
    {
      name: "a missing optional field",
      sessions: [{ id: "o1", created_at: "2026-03-04T17:05:00Z" }],
      shows: [{ mode: "Transcribe", langs: "", count: "0", date: "4 Mar, 17:05" }],
    },
    {
      name: "null where text is expected",
      sessions: [{ id: "o2", mode: null, source_lang: null, target_lang: null, created_at: null }],
      shows: [{ mode: "Transcribe", langs: "", count: "0", date: "Invalid Date" }],
    },
    {
      name: "numbers as text",
      sessions: [
        {
          id: 12,
          mode: "translation",
          source_lang: "de",
          target_lang: 7,
          transcription_count: "3",
          created_at: "2026-03-04T17:05:00Z",
        },
      ],
      shows: [{ mode: "Translate", langs: "DE\n7", count: "3", date: "4 Mar, 17:05" }],
    },
    {
      name: "an unknown extra key",
      sessions: [{ ...session("o4", 5, { created_at: "2026-03-04T17:05:00Z" }), owner: { id: 1 } }],
      shows: [{ mode: "Translate", langs: "DE\nIT", count: "0", date: "4 Mar, 17:05" }],
    },
    {
      name: "an empty object beside a good session",
      sessions: [{}, session("o5", 5, { created_at: "2026-03-04T17:05:00Z" })],
      shows: [{ mode: "Translate", langs: "DE\nIT", count: "0", date: "4 Mar, 17:05" }],
    },
    {
      name: "a list where a session is expected",
      sessions: [[session("o6", 5)], session("o7", 5, { created_at: "2026-03-04T17:05:00Z" })],
      shows: [{ mode: "Translate", langs: "DE\nIT", count: "0", date: "4 Mar, 17:05" }],
    },
  ];

  for (const { name, sessions, shows } of ODD_SESSIONS) {
    test(`odd sessions, ${name}: the column shows what can be read`, async () => {
      env.fault({ route: "GET /api/history", status: 200, body: { sessions, pagination: { pages: 1 } } });
      env.fault({ route: "GET /api/history/:id/transcriptions", status: 200, body: { transcriptions: [] } });
      const app = await openPage(env, "History");
      const { page } = app;
      try {
        await page.getByTestId("no-transcriptions").waitFor();
        const entries = await page.getByTestId("session-entry").evaluateAll((all) =>
          all.map((entry) => ({
            mode: entry.querySelector('[data-testid="mode-chip"]').innerText,
            langs: entry.querySelector('[data-testid="session-langs"]').innerText,
            count: entry.querySelector('[data-testid="session-count"]').innerText,
            date: entry.querySelector('[data-testid="session-date"]').innerText,
          })),
        );
        assert.deepEqual(entries, shows);
        assert.deepEqual(app.errors, []);
      } finally {
        await app.close();
      }
    });
  }

  // Odd transcriptions, answered in the session's place: what its timeline card shows.
  const plain = { id: "t", created_at: "2026-03-04T17:05:00Z", source_text: "Bonjour." };
  const ODD_TRANSCRIPTIONS = [
    {
      name: "missing optional fields",
      transcriptions: [plain],
      shows: { source: "Bonjour.", label: "Source", translation: null, badges: [], analysis: null },
    },
    {
      name: "null where text is expected",
      transcriptions: [{ ...plain, source_text: null, translated_text: null, writing_tone: null, explanation: null }],
      shows: { source: "", label: "Source", translation: null, badges: [], analysis: null },
    },
    {
      name: "numbers as text",
      transcriptions: [{ ...plain, id: 5, source_text: 42, translated_text: 43, writing_tone: 1 }],
      shows: { source: "42", label: "Source", translation: "43", badges: ["1"], analysis: null },
    },
    {
      name: "an unknown extra key",
      transcriptions: [{ ...plain, audio_url: "x", explanation: { grammar: "g", mood: "calm" } }],
      shows: { source: "Bonjour.", label: "Source", translation: null, badges: [], analysis: "ANALYSIS\nGrammar\n\ng" },
    },
    {
      name: "an empty explanation, beside an empty record",
      transcriptions: [{}, { ...plain, explanation: {} }],
      shows: { source: "Bonjour.", label: "Source", translation: null, badges: [], analysis: null },
    },
    {
      name: "lists where records are expected",
      transcriptions: [[plain], { ...plain, explanation: ["grammar"] }],
      shows: { source: "Bonjour.", label: "Source", translation: null, badges: [], analysis: null },
    },
  ];

  for (const { name, transcriptions, shows } of ODD_TRANSCRIPTIONS) {
    test(`odd transcriptions, ${name}: the card shows what can be read`, async () => {
      env.library.seed({ sessions: [session("A", 5)] });
      env.fault({ route: "GET /api/history/A/transcriptions", status: 200, body: { transcriptions } });
      const app = await openPage(env, "History");
      const { page } = app;
      try {
        await page.getByTestId("timeline").waitFor();
        const cards = page.getByTestId("transcription-card");
        assert.equal(await cards.count(), 1);
        const card = cards.first();
        const shown = {
          source: await card.getByTestId("source-text").textContent(),
          label: await card.getByTestId("source-label").textContent(),
          translation: (await card.getByTestId("translation-text").count())
            ? await card.getByTestId("translation-text").textContent()
            : null,
          badges: await card.locator('[data-testid$="-badge"]').allTextContents(),
          analysis: (await card.getByTestId("analysis-block").count())
            ? await card.getByTestId("analysis-block").innerText()
            : null,
        };
        assert.deepEqual(shown, shows);
        assert.deepEqual(app.errors, []);
      } finally {
        await app.close();
      }
    });
  }

  test("French and Spanish: badges from the dictionary (raw for unknown values), dates in the interface language", async () => {
    env.library.seed({
      sessions: [session("A", 5, { created_at: "2026-12-16T13:59:00Z" })],
      transcriptions: [
        transcription("t1", "A", 4, {
          created_at: "2026-12-16T13:59:00Z",
          reformulated_source_text: "Merci.",
          writing_tone: "professional",
          writing_format: "bullet_points",
        }),
        transcription("t2", "A", 3, { writing_tone: "poetic", writing_format: "haiku_form" }),
      ],
    });
    for (const [lang, expected] of [
      ["fr", { badges: ["Professionnel", "Liste à puces", "Poetic", "Haiku form"], date: "16 déc., 13:59" }],
      ["es", { badges: ["Profesional", "Viñetas", "Poetic", "Haiku form"], date: "16 dic, 13:59" }],
    ]) {
      const app = await openPage(env, TEXTS[lang].History, { locale: "en-US", storage: { tamberlo_ui_lang: lang } });
      const { page } = app;
      try {
        await page.getByTestId("timeline").waitFor();
        assert.deepEqual(await page.locator('[data-testid$="-badge"]').allTextContents(), expected.badges);
        assert.equal(await page.getByTestId("timeline-date").first().textContent(), expected.date);
        assert.equal(await page.getByTestId("session-date").textContent(), expected.date);
      } finally {
        await app.close();
      }
    }
  });

  test("long unbroken texts stay inside the timeline; no sideways scroll", async () => {
    env.library.seed({
      sessions: [session("A", 5, { source_lang: LONG.compound, target_lang: LONG.compound })],
      transcriptions: [
        transcription("t1", "A", 4, {
          source_text: LONG.url,
          reformulated_source_text: `${LONG.compound} ${LONG.url}`,
          translated_text: LONG.blob,
          writing_tone: LONG.compound,
          writing_format: LONG.blob,
          explanation: { grammar: LONG.url, vocabulary: [{ note: LONG.blob }], nuances: LONG.compound },
        }),
      ],
    });
    const app = await openPage(env, "History");
    const { page } = app;
    try {
      await page.getByTestId("analysis-block").waitFor();
      assert.deepEqual(await overflowOf(page, '[data-testid="history-page"]'), { wider: [], scrolled: [] });
    } finally {
      await app.close();
    }
  });
});
