// The Flashcards page in Chromium against the stand-in: sessions, grading with its previews, the review sync
// with failures and retries, the import from the Learn items, a token refresh in the middle of a session, and
// the states of the page. Screenshots of the states go to $FLASHCARDS_SHOTS when it is set.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, test } from "node:test";
import { chromium } from "playwright-core";
import { parseFault } from "../../../standin/lib/faults.mjs";
import { LAUNCH, demoSession, openApp, serveRendererAndStandin, until } from "./harness.mjs";

const SHOTS = process.env.FLASHCARDS_SHOTS;
const DAY = 86_400_000;

export function deckCard(i, fields = {}) {
  return {
    termKey: `learn-${i}::mot${i}`,
    learnItemId: `learn-${i}`,
    term: `mot${i}`,
    translation: `word${i}`,
    definition: `definition ${i}`,
    register: i % 2 === 0 ? "formal" : "",
    sourceLang: "fr",
    targetLang: "en",
    easeFactor: 2.5,
    interval: 0,
    repetitions: 0,
    nextReviewAt: 1000 + i,
    lastReviewedAt: 0,
    topics: "work,travel,food,music",
    isManual: false,
    deleted: false,
    clientUpdatedAt: 1,
    ...fields,
  };
}

describe("Flashcards page", { timeout: 600_000 }, () => {
  let served, browser;
  const env = () => ({ browser, origin: served.pages.origin, backend: served.backend });
  const standin = () => served.standin;
  const post = (path, body) =>
    fetch(`${served.backend}${path}`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
  const seed = (cards) => post("/__standin/flashcards/seed", { cards });
  const serverDeck = async () => (await (await fetch(`${served.backend}/__standin/flashcards/deck`)).json()).cards;
  const fault = (value) => standin().faults.set(parseFault(value).fault);
  const log = (key) => standin().requests.filter((r) => `${r.method} ${r.path}` === key);
  const syncedKeys = () => log("POST /api/flashcards/sync").map((r) => JSON.parse(r.body).cards.map((c) => c.termKey));

  before(async () => {
    served = await serveRendererAndStandin();
    browser = await chromium.launch(LAUNCH);
    // The Learn list is the stand-in's own, served from its library: each test seeds the items it needs.
    if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    await served?.pages.close();
    await served?.standin.close();
  });
  beforeEach(async () => {
    standin().library.clear();
    standin().faults.clear();
    await post("/__standin/flashcards/reset", {});
    standin().requests.length = 0;
  });

  /** Signed in as the demo user, on the Flashcards page once it has loaded. */
  async function openFlashcards({ storage = {}, clock = false, label = "Flashcards", loaded = true } = {}) {
    const session = await demoSession(env());
    const app = await openApp(env(), { storage: { tamberlo_auth: JSON.stringify(session), ...storage }, path: "/__seed" });
    if (clock) await app.page.clock.install();
    await app.page.goto(`${served.pages.origin}/index.html`);
    await app.page.getByRole("button", { name: label }).click();
    if (loaded) await app.page.getByRole("heading", { name: label }).waitFor();
    return { ...app, session };
  }
  const text = (page, id) => page.getByTestId(id).innerText();
  async function gradeCurrent(page, grade) {
    await page.getByTestId("flashcard").click();
    await page.getByRole("button", { name: new RegExp(`^${grade}`) }).click();
  }
  const shot = async (page, name) => {
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/${name}.png` });
  };

  test("23 due cards: a session of 20, then a new session of the 3 left; the badge follows", async () => {
    await seed(Array.from({ length: 23 }, (_, i) => deckCard(i)));
    const app = await openFlashcards();
    const { page } = app;
    try {
      await until(async () => (await text(page, "flashcards-progress")) === "Card 1 / 20", { what: "first card" });
      assert.equal(await text(page, "flashcards-due"), "23 due");
      assert.equal(await text(page, "flashcards-total"), "23 cards");
      assert.equal(await page.getByTestId("due-badge").innerText(), "23");
      // The oldest first, with at most three topics and the register.
      assert.equal(await text(page, "flashcard-term"), "mot0");
      assert.match(await text(page, "flashcard"), /Formal\s+work\s+travel\s+food\s+mot0\s+Show answer/);
      await shot(page, "card-front");
      await page.getByTestId("flashcard").click();
      assert.equal(await text(page, "flashcard-translation"), "word0");
      assert.equal(await text(page, "flashcard-definition"), "definition 0");
      await shot(page, "card-revealed");
      await page.getByRole("button", { name: /^Good/ }).click();
      for (let i = 1; i < 20; i++) {
        await until(async () => (await text(page, "flashcard-term")) === `mot${i}`, { what: `card ${i}` });
        await gradeCurrent(page, "Good");
      }
      await page.getByText("Session complete!").waitFor();
      assert.match(await text(page, "flashcards-done"), /20 cards reviewed/);
      assert.equal(await text(page, "flashcards-due"), "3 due");
      assert.equal(await page.getByTestId("due-badge").innerText(), "3");
      await until(() => log("POST /api/flashcards/sync").length === 20, { what: "20 syncs" });
      await shot(page, "session-complete");
      await page.getByRole("button", { name: "New session" }).click();
      assert.equal(await text(page, "flashcards-progress"), "Card 1 / 3");
      assert.equal(await text(page, "flashcard-term"), "mot20");
      const stored = await serverDeck();
      assert.equal(stored.filter((c) => c.repetitions === 1 && c.interval === 1).length, 20);
      assert.deepEqual(await app.problems(), []);
    } finally {
      await app.close();
    }
  });

  test("two failed syncs then one that goes through: the third sends all three cards in grade order", async () => {
    await seed(Array.from({ length: 4 }, (_, i) => deckCard(i)));
    fault({ route: "POST /api/flashcards/sync", status: 500, body: { error: "down" } });
    const app = await openFlashcards();
    const { page } = app;
    try {
      await until(async () => (await text(page, "flashcards-progress")) === "Card 1 / 4");
      await gradeCurrent(page, "Good");
      await page.getByTestId("flashcards-sync-error").waitFor();
      assert.equal(await text(page, "flashcards-sync-error"), "Sync failed — reviews will retry on next action.");
      await gradeCurrent(page, "Hard");
      await until(() => log("POST /api/flashcards/sync").length === 2);
      await shot(page, "sync-warning");
      standin().faults.clear();
      await gradeCurrent(page, "Easy");
      await until(() => log("POST /api/flashcards/sync").length === 3);
      assert.deepEqual(syncedKeys(), [
        ["learn-0::mot0"],
        ["learn-0::mot0", "learn-1::mot1"],
        ["learn-0::mot0", "learn-1::mot1", "learn-2::mot2"],
      ]);
      await page.getByTestId("flashcards-sync-error").waitFor({ state: "detached" });
      const stored = Object.fromEntries((await serverDeck()).map((c) => [c.term, c.interval]));
      assert.deepEqual(stored, { mot0: 1, mot1: 0, mot2: 1, mot3: 0 });
    } finally {
      await app.close();
    }
  });

  test("a 2xx sync answer that is not JSON counts as failed and is sent again", async () => {
    await seed([deckCard(0), deckCard(1)]);
    fault({ route: "POST /api/flashcards/sync", status: 204 });
    const app = await openFlashcards();
    const { page } = app;
    try {
      await until(async () => (await text(page, "flashcards-progress")) === "Card 1 / 2");
      await gradeCurrent(page, "Good");
      await page.getByTestId("flashcards-sync-error").waitFor();
      standin().faults.clear();
      await gradeCurrent(page, "Good");
      await until(() => log("POST /api/flashcards/sync").length === 2);
      assert.deepEqual(syncedKeys()[1], ["learn-0::mot0", "learn-1::mot1"]);
      await page.getByTestId("flashcards-sync-error").waitFor({ state: "detached" });
    } finally {
      await app.close();
    }
  });

  test("a token refresh mid-session neither reloads the deck nor moves the session; the retry uses the new token", async () => {
    await seed(Array.from({ length: 3 }, (_, i) => deckCard(i)));
    fault({ route: "POST /api/flashcards/sync", status: 503 });
    const app = await openFlashcards({ clock: true });
    const { page, session } = app;
    try {
      await until(async () => (await text(page, "flashcards-progress").catch(() => "")) === "Card 1 / 3");
      await gradeCurrent(page, "Good");
      await page.getByTestId("flashcards-sync-error").waitFor();
      assert.equal(await text(page, "flashcards-progress"), "Card 2 / 3");
      // Twelve minutes on: the access token is refreshed and the App's session changes.
      await page.clock.runFor(720_000);
      await until(() => log("POST /api/auth/refresh").length === 1, { what: "token refresh" });
      const fresh = await until(async () => {
        const stored = JSON.parse(await app.item("tamberlo_auth"));
        return stored.token !== session.token && stored.token;
      });
      await until(() => log("GET /api/flashcards").some((r) => r.headers.authorization === `Bearer ${fresh}`), {
        what: "reminder pull",
      });
      assert.equal(await text(page, "flashcards-progress"), "Card 2 / 3");
      assert.equal(await text(page, "flashcard-term"), "mot1");
      assert.equal(await page.getByTestId("flashcards-sync-error").count(), 1);
      standin().faults.clear();
      await gradeCurrent(page, "Good");
      await until(() => log("POST /api/flashcards/sync").length === 2);
      const retry = log("POST /api/flashcards/sync")[1];
      assert.deepEqual(
        JSON.parse(retry.body).cards.map((c) => [c.termKey, c.repetitions]),
        [
          ["learn-0::mot0", 1],
          ["learn-1::mot1", 1],
        ],
      );
      assert.equal(retry.headers.authorization, `Bearer ${fresh}`);
      assert.equal(await text(page, "flashcard-term"), "mot2");
      await page.getByTestId("flashcards-sync-error").waitFor({ state: "detached" });
    } finally {
      await app.close();
    }
  });

  test("previews on a new card, and a card graded Again offers a new session once it is due", async () => {
    await seed([deckCard(0)]);
    const app = await openFlashcards({ clock: true });
    const { page } = app;
    try {
      await until(async () => (await text(page, "flashcards-progress").catch(() => "")) === "Card 1 / 1");
      await page.getByTestId("flashcard").click();
      const previews = await page
        .locator("[data-grade]")
        .evaluateAll((buttons) => buttons.map((b) => b.innerText.replace(/\s+/g, " ")));
      assert.deepEqual(previews, ["Again 1 min", "Hard 1 min", "Good 1 d", "Easy 1 d"]);
      await page.getByRole("button", { name: /^Again/ }).click();
      await page.getByText("Session complete!").waitFor();
      assert.equal(await text(page, "flashcards-due"), "0 due");
      assert.equal(await page.getByRole("button", { name: "New session" }).count(), 0);
      await page.clock.runFor(61_000);
      await page.getByRole("button", { name: "New session" }).waitFor();
      assert.equal(await text(page, "flashcards-due"), "1 due");
      await page.getByRole("button", { name: "New session" }).click();
      assert.equal(await text(page, "flashcards-progress"), "Card 1 / 1");
    } finally {
      await app.close();
    }
  });

  test("the newest Learn items' vocabulary joins the deck once; deleted cards stay out", async () => {
    await seed([
      deckCard(0, { termKey: "t1::maison", term: "maison", deleted: true }),
      deckCard(1, { nextReviewAt: Date.now() + 5 * DAY }),
    ]);
    standin().library.seed({
      learnItems: [
        {
          id: "t1",
          source_lang: "fr",
          target_lang: "en",
          learning_insights: {
            difficulty: "A2",
            topics: ["home"],
            vocabulary: [
              { term: "maison", translation: "house", definition: "", register: "", collocations: [] },
              { term: "jardin", translation: "garden", definition: "a plot", register: "standard", collocations: [] },
              { term: "jardin", translation: "garden", definition: "a plot", register: "standard", collocations: [] },
            ],
          },
        },
        { id: "t2", source_lang: "fr", target_lang: "en", learning_insights: null },
      ],
    });
    const app = await openFlashcards();
    const { page } = app;
    try {
      await until(async () => (await text(page, "flashcards-progress").catch(() => "")) === "Card 1 / 1");
      assert.equal(await text(page, "flashcard-term"), "jardin");
      assert.equal(await text(page, "flashcards-total"), "2 cards");
      const [learn] = log("GET /api/learn");
      assert.equal(learn.query, "?page=1&limit=15");
      assert.deepEqual(syncedKeys(), [["t1::jardin"]]);
      await app.close();
      // A second visit imports nothing more.
      const again = await openFlashcards();
      try {
        await until(async () => (await text(again.page, "flashcards-progress").catch(() => "")) === "Card 1 / 1");
        assert.equal(log("GET /api/learn").length, 2);
        assert.deepEqual(syncedKeys(), [["t1::jardin"]]);
      } finally {
        await again.close();
      }
    } finally {
      await app.close();
    }
  });

  test("a failed import sync leaves the deck as pulled, without the warning", async () => {
    await seed([deckCard(1)]);
    standin().library.seed({
      learnItems: [
        {
          id: "t1",
          source_lang: "fr",
          target_lang: "en",
          learning_insights: {
            difficulty: "A2",
            topics: [],
            vocabulary: [{ term: "chat", translation: "cat", definition: "", register: "", collocations: [] }],
          },
        },
      ],
    });
    fault({ route: "POST /api/flashcards/sync", status: 500 });
    const app = await openFlashcards();
    try {
      await until(async () => (await text(app.page, "flashcards-progress").catch(() => "")) === "Card 1 / 1");
      assert.equal(await text(app.page, "flashcard-term"), "mot1");
      assert.equal(await app.page.getByTestId("flashcards-sync-error").count(), 0);
    } finally {
      await app.close();
    }
  });

  test("states: no cards yet, all caught up, a card in French and in Spanish", async () => {
    let app = await openFlashcards();
    try {
      await app.page.getByText("No cards yet").waitFor();
      assert.equal(await app.page.getByTestId("flashcards-sync-error").count(), 0);
      assert.equal(await text(app.page, "flashcards-total"), "0 cards");
      await shot(app.page, "empty");
    } finally {
      await app.close();
    }
    await seed([deckCard(1, { nextReviewAt: Date.now() + DAY })]);
    app = await openFlashcards({ storage: { tamberlo_theme: "dark", tamberlo_ui_lang: "fr" }, label: "Fiches" });
    try {
      await app.page.getByText("Vous êtes à jour").waitFor();
      assert.equal(await text(app.page, "flashcards-due"), "0 à réviser");
      assert.equal(await text(app.page, "flashcards-total"), "1 fiche");
      await shot(app.page, "caught-up-dark-fr");
    } finally {
      await app.close();
    }
    await seed([deckCard(2, { definition: "un mot de la leçon" })]);
    app = await openFlashcards({ storage: { tamberlo_theme: "dark", tamberlo_ui_lang: "es" }, label: "Fichas" });
    try {
      await app.page.getByText("Mostrar respuesta").click();
      const previews = await app.page
        .locator("[data-grade]")
        .evaluateAll((buttons) => buttons.map((b) => b.innerText.replace(/\s+/g, " ")));
      assert.deepEqual(previews, ["Otra vez 1 min", "Difícil 1 min", "Bien 1 d", "Fácil 1 d"]);
      assert.equal(await text(app.page, "flashcards-progress"), "Ficha 1 / 1");
      // One of each: the singular, as Spanish has it.
      assert.equal(await text(app.page, "flashcards-due"), "1 pendiente");
      assert.equal(await text(app.page, "flashcards-total"), "2 fichas");
      await shot(app.page, "card-revealed-dark-es");
      await app.page.getByRole("button", { name: /^Bien/ }).click();
      await app.page.getByTestId("flashcards-done").waitFor();
      assert.match(await text(app.page, "flashcards-done"), /1 ficha repasada/);
    } finally {
      await app.close();
    }
  });

  test("the register chip reads in the interface language for the registers the dictionary knows", async () => {
    await seed([
      deckCard(0, { register: "formal", topics: "" }),
      deckCard(1, { register: "informal", topics: "" }),
      deckCard(2, { register: "slang", topics: "" }),
    ]);
    const app = await openFlashcards({ storage: { tamberlo_ui_lang: "fr" }, label: "Fiches" });
    const { page } = app;
    try {
      const seen = [];
      for (let i = 0; i < 3; i++) {
        await until(async () => (await text(page, "flashcard-term").catch(() => "")) === `mot${i}`, { what: `card ${i}` });
        seen.push(await text(page, "flashcard-register"));
        await gradeCurrent(page, "Bien");
      }
      assert.deepEqual(seen, ["Soutenu", "Familier", "slang"]);
    } finally {
      await app.close();
    }
  });

  // What the page shows for each way the pull can fail: its own failure, the reason in the interface language,
  // no chips that would count a deck it does not have, no sync warning (no review waits), and Retry loads it.
  const PULL_FAILURES = [
    {
      name: "a hang, past the time limit",
      fault: { route: "GET /api/flashcards", hang: true },
      lang: "fr",
      reason: "Le service Tamberlo ne répond pas",
    },
    {
      name: "a dropped connection",
      fault: { route: "GET /api/flashcards", drop: true },
      lang: "en",
      reason: "Cannot reach the Tamberlo service",
    },
    {
      name: "a 500 with an HTML body",
      fault: {
        route: "GET /api/flashcards",
        status: 500,
        body: "<html><h1>Internal error</h1></html>",
        contentType: "text/html",
      },
      lang: "es",
      reason: "El servicio de Tamberlo envió una respuesta ilegible",
    },
    {
      name: "a 500 with the backend's own text",
      fault: { route: "GET /api/flashcards", status: 500, body: { error: "deck store offline" } },
      lang: "en",
      reason: "deck store offline",
    },
    {
      name: "a 200 without cards",
      fault: { route: "GET /api/flashcards", status: 200, body: {} },
      lang: "fr",
      reason: "Le service Tamberlo a envoyé une réponse illisible",
    },
  ];
  const LABELS = {
    en: ["Flashcards", "Your flashcards could not be loaded.", "Try again"],
    fr: ["Fiches", "Vos fiches n'ont pas pu être chargées.", "Réessayer"],
    es: ["Fichas", "No se pudieron cargar tus fichas.", "Reintentar"],
  };

  for (const { name, fault: pullFault, lang, reason } of PULL_FAILURES) {
    test(`a failed pull (${name}): the failure with Retry, no chips, no warning`, async () => {
      await seed([deckCard(0), deckCard(1)]);
      fault(pullFault);
      const [label, title, retry] = LABELS[lang];
      const hang = pullFault.hang === true;
      const app = await openFlashcards({ storage: { tamberlo_ui_lang: lang }, label, clock: hang, loaded: !hang });
      const { page } = app;
      try {
        if (hang) {
          // Chromium holds the page's pull behind the reminder's of the same URL; both wait past their limit.
          await until(() => log("GET /api/flashcards").length >= 1, { what: "a pull" });
          await page.getByTestId("flashcards-loading").waitFor();
          await page.clock.runFor(30_000);
        }
        const failure = page.getByTestId("flashcards-load-failed");
        await failure.waitFor();
        assert.match(await failure.innerText(), new RegExp(`^${title}\\s+${reason}\\s+${retry}$`));
        assert.equal(await page.getByTestId("flashcards-due").count(), 0);
        assert.equal(await page.getByTestId("flashcards-total").count(), 0);
        assert.equal(await page.getByTestId("flashcards-empty").count(), 0);
        assert.equal(await page.getByTestId("flashcards-sync-error").count(), 0);
        assert.ok(app.consoleMessages.some((m) => m.type === "error" && m.text.startsWith("Flashcards load error:")));
        if (lang === "en" && !pullFault.drop) await shot(page, "pull-failed");
        standin().faults.clear();
        await page.getByRole("button", { name: retry }).click();
        await until(async () => (await text(page, "flashcards-progress").catch(() => "")).endsWith(" 1 / 2"), {
          what: "the deck",
        });
        assert.equal(await page.getByTestId("flashcards-load-failed").count(), 0);
      } finally {
        await app.close();
      }
    });
  }

  test("a success while an earlier grade still waits keeps the warning; it goes when nothing waits", async () => {
    await seed(Array.from({ length: 3 }, (_, i) => deckCard(i)));
    const app = await openFlashcards();
    const { page } = app;
    const warning = page.getByTestId("flashcards-sync-error");
    try {
      await until(async () => (await text(page, "flashcards-progress").catch(() => "")) === "Card 1 / 3");
      // The first grade's sync is held back here and goes through once the second's has failed.
      let releaseFirst = () => {};
      const firstHeld = new Promise((resolve) => (releaseFirst = resolve));
      let seeFirst = () => {};
      const firstSeen = new Promise((resolve) => (seeFirst = resolve));
      await page.route(
        "**/api/flashcards/sync",
        async (route) => {
          seeFirst(route.request());
          await firstHeld;
          await route.continue();
        },
        { times: 1 },
      );
      await gradeCurrent(page, "Good");
      const firstSync = await firstSeen;
      fault({ route: "POST /api/flashcards/sync", status: 500 });
      await gradeCurrent(page, "Good");
      await warning.waitFor();
      standin().faults.clear();
      const firstAnswered = page.waitForEvent("requestfinished", (request) => request === firstSync);
      releaseFirst();
      await firstAnswered;
      // The late success must not hide that mot1's grade still waits.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      assert.equal(await warning.count(), 1, "the warning stays while a review waits");
      await gradeCurrent(page, "Good");
      await warning.waitFor({ state: "detached" });
      assert.deepEqual(syncedKeys()[2], ["learn-1::mot1", "learn-2::mot2"]);
    } finally {
      await app.close();
    }
  });

  test("a grade whose sync fails survives leaving the page and a reload, and is sent at the next visit", async () => {
    await seed([deckCard(0), deckCard(1)]);
    fault({ route: "POST /api/flashcards/sync", status: 500 });
    const app = await openFlashcards();
    const { page, session } = app;
    const key = `tamberlo_flash_pending_${session.user.id}`;
    try {
      await until(async () => (await text(page, "flashcards-progress").catch(() => "")) === "Card 1 / 2");
      await gradeCurrent(page, "Easy");
      await page.getByTestId("flashcards-sync-error").waitFor();
      assert.deepEqual(
        JSON.parse(await app.item(key)).map((c) => [c.termKey, c.interval]),
        [["learn-0::mot0", 1]],
      );

      // Away and back, still failing: the card keeps its local schedule and the warning shows at once.
      await page.getByRole("button", { name: "Recorder" }).click();
      await page.getByRole("button", { name: "Flashcards" }).click();
      await until(async () => (await text(page, "flashcards-progress").catch(() => "")) === "Card 1 / 1");
      assert.equal(await text(page, "flashcard-term"), "mot1");
      assert.equal(await text(page, "flashcards-due"), "1 due");
      assert.equal(await page.getByTestId("flashcards-sync-error").count(), 1);
      await until(() => log("POST /api/flashcards/sync").length === 2, { what: "the load's retry" });

      // A reload with the backend healthy: the load sends the waiting grade, and then nothing waits.
      standin().faults.clear();
      await page.reload();
      await page.getByRole("button", { name: "Flashcards" }).click();
      await until(() => log("POST /api/flashcards/sync").length === 3, { what: "the sync of the waiting grade" });
      assert.deepEqual(syncedKeys()[2], ["learn-0::mot0"]);
      await until(async () => (await app.item(key)) === null, { what: "the stored grade to go" });
      await page.getByTestId("flashcards-sync-error").waitFor({ state: "detached" });
      const stored = Object.fromEntries((await serverDeck()).map((c) => [c.term, c.interval]));
      assert.deepEqual(stored, { mot0: 1, mot1: 0 });
    } finally {
      await app.close();
    }
  });

  test("a late success of an earlier visit's sync leaves a later visit's refused grade stored; it is sent after a reload", async () => {
    await seed([deckCard(0), deckCard(1), deckCard(2)]);
    // Every sync is held (its path alone) until the refusal below is set for the route with its method, which
    // then answers the later syncs while the first one stays held.
    const held = { route: "/api/flashcards/sync", hold: true };
    const refused = { route: "POST /api/flashcards/sync", status: 500, body: { error: "down" } };
    fault(held);
    const app = await openFlashcards({ clock: true });
    const { page, session } = app;
    const key = `tamberlo_flash_pending_${session.user.id}`;
    const storedGrades = async () => JSON.parse((await app.item(key)) ?? "[]").map((c) => [c.termKey, c.repetitions]);
    try {
      await until(async () => (await text(page, "flashcards-progress").catch(() => "")) === "Card 1 / 3");
      await gradeCurrent(page, "Good");
      await until(() => log("POST /api/flashcards/sync").length === 1, { what: "the first sync, held" });
      fault(refused);

      // Away and back: the new visit sends mot0's grade again (refused), then mot1's grade is refused too.
      await page.getByRole("button", { name: "Recorder" }).click();
      await page.getByRole("button", { name: "Flashcards" }).click();
      await until(async () => (await text(page, "flashcards-progress").catch(() => "")) === "Card 1 / 2");
      await until(() => log("POST /api/flashcards/sync").length === 2, { what: "the new visit's resend" });
      assert.equal(await text(page, "flashcard-term"), "mot1");
      await gradeCurrent(page, "Good");
      await until(() => log("POST /api/flashcards/sync").filter((r) => r.answeredAt !== null).length === 2, {
        what: "both refusals",
      });
      assert.deepEqual(syncedKeys().slice(1), [["learn-0::mot0"], ["learn-0::mot0", "learn-1::mot1"]]);
      assert.deepEqual(await storedGrades(), [
        ["learn-0::mot0", 1],
        ["learn-1::mot1", 1],
      ]);

      // The first visit's sync goes through at last: it takes mot0's grade out of the record, and only that.
      standin().faults.delete(refused.route);
      const [first] = log("POST /api/flashcards/sync");
      standin().faults.delete(held.route);
      await until(() => first.answeredAt !== null, { what: "the first sync's answer" });
      await until(async () => JSON.stringify(await storedGrades()) === JSON.stringify([["learn-1::mot1", 1]]), {
        what: "the record without mot0",
      });

      // The app is quit and opened again: mot1's review reaches the backend.
      await page.reload();
      await page.getByRole("button", { name: "Flashcards" }).click();
      await until(() => log("POST /api/flashcards/sync").length === 4, { what: "the waiting grade sent" });
      assert.deepEqual(syncedKeys()[3], ["learn-1::mot1"]);
      await until(async () => (await app.item(key)) === null, { what: "the record emptied" });
      const stored = Object.fromEntries((await serverDeck()).map((c) => [c.term, c.repetitions]));
      assert.deepEqual(stored, { mot0: 1, mot1: 1, mot2: 0 });
    } finally {
      await app.close();
    }
  });

  // Odd decks as a backend could send them, answered in the pull's place: what the page shows of each.
  const fullCard = deckCard(0, { topics: "", register: "" });
  const ODD_DECKS = [
    {
      name: "a card missing its optional fields",
      cards: [{ termKey: "t1::chat", term: "chat", translation: "cat", sourceLang: "fr", targetLang: "en" }],
      shows: { progress: "Card 1 / 1", term: "chat", front: /^chat\s+Show answer$/ },
    },
    {
      name: "null where text is expected",
      cards: [{ ...fullCard, topics: null, register: null, definition: null, translation: null }],
      shows: { progress: "Card 1 / 1", term: "mot0", front: /^mot0\s+Show answer$/ },
    },
    {
      name: "numbers as text and text as numbers",
      cards: [{ ...fullCard, term: 42, topics: 7, interval: "6", repetitions: "2", easeFactor: "2.5" }],
      shows: { progress: "Card 1 / 1", term: "42", front: /^7\s+42\s+Show answer$/, good: "Good 15 d" },
    },
    {
      name: "an unknown extra key",
      cards: [{ ...fullCard, serverRevision: 12, tags: ["a"] }],
      shows: { progress: "Card 1 / 1", term: "mot0", carried: { serverRevision: 12, tags: ["a"] } },
    },
    {
      name: "an empty object beside a good card",
      cards: [{}, fullCard],
      shows: { progress: "Card 1 / 1", term: "mot0" },
    },
    {
      name: "a list where a card is expected",
      cards: [[fullCard], fullCard],
      shows: { progress: "Card 1 / 1", term: "mot0" },
    },
  ];

  for (const { name, cards, shows } of ODD_DECKS) {
    test(`an odd deck, ${name}: ${shows.front ? "the card shows" : "the readable card shows"} and can be reviewed`, async () => {
      fault({ route: "GET /api/flashcards", status: 200, body: { cards } });
      const app = await openFlashcards();
      const { page } = app;
      try {
        await until(async () => (await text(page, "flashcards-progress").catch(() => "")) === shows.progress, {
          what: shows.progress,
        });
        assert.equal(await text(page, "flashcard-term"), shows.term);
        if (shows.front) assert.match(await text(page, "flashcard"), shows.front);
        await page.getByTestId("flashcard").click();
        if (shows.good)
          assert.equal((await page.getByRole("button", { name: /^Good/ }).innerText()).replace(/\s+/g, " "), shows.good);
        await page.getByRole("button", { name: /^Good/ }).click();
        await page.getByTestId("flashcards-done").waitFor();
        await until(() => log("POST /api/flashcards/sync").length === 1);
        const [sent] = JSON.parse(log("POST /api/flashcards/sync")[0].body).cards;
        assert.equal(sent.repetitions > 0, true);
        for (const [field, value] of Object.entries(shows.carried ?? {})) assert.deepEqual(sent[field], value, field);
        assert.deepEqual(await app.problems(), []);
      } finally {
        await app.close();
      }
    });
  }

  test("long unbroken texts stay inside the card; the page does not scroll sideways", async () => {
    const long = "https://example.test/" + "unbrokenpathsegment".repeat(12);
    await seed([
      deckCard(0, {
        term: "Donaudampfschifffahrtselektrizitätenhauptbetriebswerkbauunterbeamtengesellschaft",
        translation: long,
        definition: long,
        register: long,
        topics: `${long},${long}`,
      }),
    ]);
    const app = await openFlashcards();
    const { page } = app;
    try {
      await page.getByTestId("flashcard").click();
      await page.getByTestId("flashcard-definition").waitFor();
      const widths = await page.evaluate(() => {
        const card = document.querySelector('[data-testid="flashcard"]');
        const box = card.getBoundingClientRect();
        const wider = [...card.querySelectorAll("*")]
          .filter((el) => el.getBoundingClientRect().right > box.right + 0.5 || el.scrollWidth > el.clientWidth + 1)
          .map((el) => `${el.dataset.testid ?? el.tagName} ${Math.round(el.getBoundingClientRect().width)}`);
        const root = document.scrollingElement;
        const frames = [...document.querySelectorAll("*")].filter(
          (el) => getComputedStyle(el).overflowX !== "visible" && el.scrollWidth > el.clientWidth + 1,
        );
        return { wider, pageScroll: root.scrollWidth - root.clientWidth, frames: frames.map((el) => el.className) };
      });
      assert.deepEqual(widths, { wider: [], pageScroll: 0, frames: [] });
      await shot(page, "long-texts");
    } finally {
      await app.close();
    }
  });
});
