// The Learn page in Chromium against the stand-in's library: the list with its flags, ages, level hints and
// chips, paging, the detail with speech and collapsible cards, and generation of a missing analysis.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  GENERATED_INSIGHTS,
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

const NOW = Date.parse("2026-12-16T00:30:00Z");
// The page's limits: an ordinary request, and a generation (a model's analysis of the whole text).
const REQUEST_LIMIT_MS = 30_000;
const GENERATION_LIMIT_MS = 180_000;
const HOUR = 3_600_000;
const at = (msAgo) => new Date(NOW - msAgo).toISOString();

const item = (id, values = {}) => ({
  id,
  source_lang: "fr",
  target_lang: "en",
  source_text: `Texte ${id}`,
  translated_text: `Text ${id}`,
  created_at: at(2 * HOUR),
  learning_insights: null,
  ...values,
});

const oneRuleTwoWords = {
  grammar: [GENERATED_INSIGHTS.grammar[0]],
  vocabulary: GENERATED_INSIGHTS.vocabulary,
  difficulty: "B2",
  topics: ["travel"],
};

describe("learn page", { timeout: 600_000 }, () => {
  let env;
  suiteEnvironment(startLearnHistoryEnvironment, (started) => (env = started));

  const entryTexts = (page) =>
    page.getByTestId("learn-entry").evaluateAll((entries) =>
      entries.map((entry) => ({
        langs: entry.querySelector('[data-testid="entry-langs"]').textContent,
        time: entry.querySelector('[data-testid="entry-time"]').textContent,
        level: entry.querySelector('[data-testid="level-badge"]')?.textContent ?? null,
        chips: [...entry.querySelectorAll('[data-testid$="-chip"]')].map((chip) => chip.textContent),
        available: entry.querySelector('[data-testid="analysis-available"]')?.textContent ?? null,
      })),
    );

  test("entries: flags or codes, ages in the pinned zone, level badges with their hints, chips", async () => {
    env.library.seed({
      learnItems: [
        item("week", { source_lang: "de", target_lang: "it", created_at: at(7 * 24 * HOUR) }),
        item("thirty-hours", {
          source_lang: "sv",
          target_lang: "xx",
          created_at: at(30 * HOUR),
          learning_insights: { ...oneRuleTwoWords, difficulty: "X9", grammar: [], topics: [] },
        }),
        item("ninety", { created_at: at(90 * 60_000), learning_insights: oneRuleTwoWords }),
        item("future", { created_at: at(-3 * HOUR), source_text: "Une ligne.\nDeux lignes.\nTrois lignes.\nQuatre lignes." }),
        item("broken", { created_at: "yesterday-ish" }),
      ],
    });
    // Newest first: the future item, then 90 min, 30 h, a week; the invalid date last.
    const app = await openPage(env, "Learn", { now: NOW, timezoneId: "America/New_York" });
    const { page } = app;
    try {
      await page.getByTestId("learn-list").waitFor();
      assert.deepEqual(await entryTexts(page), [
        {
          langs: "🇫🇷 → 🇬🇧",
          time: "Less than 1h ago",
          level: null,
          chips: [],
          available: "Analysis available — click to generate",
        },
        { langs: "🇫🇷 → 🇬🇧", time: "1h ago", level: "B2", chips: ["📐 1 rule", "📚 2 keywords", "travel"], available: null },
        { langs: "sv → xx", time: "1d ago", level: "X9", chips: ["📚 2 keywords"], available: null },
        // 00:30 UTC a week ago was still the 8th in New York.
        { langs: "🇩🇪 → 🇮🇹", time: "8 Dec", level: null, chips: [], available: "Analysis available — click to generate" },
        { langs: "🇫🇷 → 🇬🇧", time: "Invalid Date", level: null, chips: [], available: "Analysis available — click to generate" },
      ]);
      // The text is cut to two lines.
      const clamp = await page
        .getByTestId("entry-text")
        .first()
        .evaluate((el) => getComputedStyle(el).webkitLineClamp);
      assert.equal(clamp, "2");

      await page.getByTestId("level-badge").first().hover();
      const hint = page.getByRole("tooltip");
      assert.equal(await hint.textContent(), "Upper Intermediate - You can discuss complex topics with confidence.");
      const [badgeBox, hintBox] = [await page.getByTestId("level-badge").first().boundingBox(), await hint.boundingBox()];
      assert.ok(hintBox.x + hintBox.width <= badgeBox.x - 6, "the hint stands to the badge's left");
      assert.equal(Math.round(hintBox.width), 280);
      assert.equal(await hint.evaluate((el) => getComputedStyle(el).pointerEvents), "none");
      await page.getByTestId("level-badge").nth(1).hover();
      assert.equal(await page.getByRole("tooltip").textContent(), "cefr.X9");
      const colours = await page
        .getByTestId("level-badge")
        .evaluateAll((badges) => badges.map((b) => getComputedStyle(b).backgroundColor));
      assert.equal(colours[0], colours[1], "an unknown level takes B1/B2's blue");

      const [get] = env.requests("GET /api/learn");
      assert.equal(get.query, "?page=1&limit=15");
      assert.equal(get.headers.authorization, `Bearer ${app.session.token}`);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  test("three pages: the buttons, the queries, and an error that a later load clears", async () => {
    env.library.seed({
      learnItems: Array.from({ length: 31 }, (_, i) =>
        item(`i${String(i).padStart(2, "0")}`, { created_at: at((i + 1) * HOUR) }),
      ),
    });
    const app = await openPage(env, "Learn", { now: NOW });
    const { page } = app;
    const previous = page.getByRole("button", { name: "Previous" });
    const next = page.getByRole("button", { name: "Next" });
    const number = page.getByTestId("learn-page-number");
    try {
      await page.getByTestId("learn-list").waitFor();
      assert.equal(await number.textContent(), "1 / 3");
      assert.deepEqual([await previous.isDisabled(), await next.isDisabled()], [true, false]);
      assert.equal(await page.getByTestId("learn-entry").count(), 15);

      await next.click();
      await until(async () => (await number.textContent()) === "2 / 3");
      await page.getByTestId("learn-list").waitFor();
      assert.deepEqual([await previous.isDisabled(), await next.isDisabled()], [false, false]);
      assert.equal(await page.getByTestId("entry-text").first().textContent(), "Texte i15");
      assert.deepEqual(
        env.requests("GET /api/learn").map((r) => r.query),
        ["?page=1&limit=15", "?page=2&limit=15"],
      );

      env.fault({ route: "GET /api/learn", status: 500, body: { error: "database down" } });
      await next.click();
      await page.getByTestId("learn-error").waitFor();
      assert.equal(await page.getByTestId("learn-error").textContent(), "Failed to fetch");
      assert.deepEqual([await previous.isDisabled(), await next.isDisabled()], [false, true]);

      env.standin.faults.clear();
      await previous.click();
      await page.getByTestId("learn-list").waitFor();
      assert.equal(await page.getByTestId("learn-error").count(), 0, "the error went with the successful load");
      assert.equal(await number.textContent(), "2 / 3");
    } finally {
      await app.close();
    }
  });

  test("an item without insights: one POST, the cards, the chips; reopening sends nothing", async () => {
    env.library.seed({ learnItems: [item("t-1", { source_text: "J'ai mangé une pomme.", translated_text: "I ate an apple." })] });
    // Held until the analysing text was read.
    env.fault({ route: "POST /api/learn/:id/generate", hold: true });
    const app = await openPage(env, "Learn", { now: NOW });
    const { page } = app;
    try {
      await page.getByTestId("learn-entry").click();
      assert.equal(await page.getByTestId("analyzing").textContent(), "Linguistic analysis in progress...");
      env.standin.faults.clear();
      await page.getByTestId("grammar-card").waitFor();
      const [post] = env.requests("POST /api/learn/t-1/generate");
      assert.equal(post.headers.authorization, `Bearer ${app.session.token}`);
      assert.equal(post.bodyLength, 0);
      assert.equal(post.headers["content-type"], undefined);

      assert.equal(await page.getByTestId("grammar-card").count(), 1);
      assert.equal(await page.getByTestId("vocabulary-card").count(), 2);
      const rule = page.getByTestId("grammar-card");
      assert.match(await rule.innerText(), /Passé composé\s+TENSE/);
      const ruleBody = await rule.getByTestId("card-body").innerText();
      for (const text of [
        "MARKER",
        "ai mangé",
        "avoir + participe passé",
        "'ate' (simple past)",
        '"J\'ai mangé une pomme."',
        '"Nous avons fini."',
      ]) {
        assert.ok(ruleBody.includes(text), `${text} in ${ruleBody}`);
      }
      const slang = page.getByTestId("vocabulary-card").nth(1);
      assert.match(await slang.innerText(), /bouffer\s*→\s*to eat\s*INFORMAL/);
      assert.equal(await slang.getByText("Collocations").count(), 0);
      assert.equal(await slang.getByText("Note").count(), 0);
      assert.equal(await page.getByTestId("vocabulary-card").first().getByText("Feminine noun.").count(), 1);
      assert.equal(await page.getByTestId("detail-langs").textContent(), "🇫🇷 → 🇬🇧");
      assert.deepEqual(await page.getByTestId("topic-chip").allTextContents(), ["food", "daily life"]);

      // The cards open and close on their header.
      await rule.getByRole("button").click();
      assert.equal(await rule.getByTestId("card-body").count(), 0);
      assert.equal(await rule.getByRole("button").getAttribute("aria-expanded"), "false");
      await rule.getByRole("button").click();
      assert.equal(await rule.getByTestId("card-body").count(), 1);

      await page.getByRole("button", { name: "Back" }).click();
      assert.deepEqual(await page.getByTestId("learn-entry").locator('[data-testid$="-chip"]').allTextContents(), [
        "📐 1 rule",
        "📚 2 keywords",
        "food",
        "daily life",
      ]);
      assert.equal(await page.getByTestId("level-badge").textContent(), "A2");
      await page.getByTestId("learn-entry").click();
      await page.getByTestId("grammar-card").waitFor();
      await page.getByRole("button", { name: "Back" }).click();
      assert.equal(env.requests().filter((r) => r.method === "POST" && r.path.includes("/generate")).length, 1);
      assert.equal(env.requests("GET /api/learn").length, 1, "going back does not reload the list");
    } finally {
      await app.close();
    }
  });

  test("a failed generation: its text and the button in the detail; Back returns to the list where it was", async () => {
    env.library.seed({
      learnItems: Array.from({ length: 15 }, (_, i) =>
        item(`t-${String(i).padStart(2, "0")}`, { created_at: at((i + 1) * HOUR) }),
      ),
    });
    env.fault({ route: "POST /api/learn/:id/generate", status: 500, body: { error: "model unavailable" } });
    const app = await openPage(env, "Learn", { now: NOW });
    const { page } = app;
    const area = page.getByTestId("learn-list-area");
    try {
      await page.getByTestId("learn-list").waitFor();
      await area.evaluate((el) => (el.scrollTop = el.scrollHeight));
      const scrolled = await area.evaluate((el) => el.scrollTop);
      assert.ok(scrolled > 200, `the list scrolls (${scrolled})`);
      await page.getByTestId("learn-entry").last().click();
      await page.getByTestId("no-analysis").waitFor();
      assert.match(
        await page.getByTestId("no-analysis").innerText(),
        /^No analysis available\s+Generation failed\s+Generate analysis$/,
      );
      await page.getByRole("button", { name: "Back" }).click();
      await page.getByTestId("learn-list").waitFor();
      assert.equal(await page.getByTestId("learn-error").count(), 0);
      assert.equal(await area.evaluate((el) => el.scrollTop), scrolled, "the list is where it was");

      // The same item again, the backend healthy: the analysis, and the failure is gone.
      env.standin.faults.clear();
      await page.getByTestId("learn-entry").last().click();
      await page.getByTestId("grammar-card").waitFor();
      assert.equal(await page.getByTestId("generation-error").count(), 0);
      await page.getByRole("button", { name: "Back" }).click();
      await page.getByTestId("learn-list").waitFor();
      assert.deepEqual(await page.getByTestId("learn-entry").last().locator('[data-testid$="-chip"]').allTextContents(), [
        "📐 1 rule",
        "📚 2 keywords",
        "food",
        "daily life",
      ]);
    } finally {
      await app.close();
    }
  });

  test("a generation under way when the page is left is joined when the item is opened again: one POST", async () => {
    env.library.seed({ learnItems: [item("t-9", { source_text: "J'ai mangé une pomme.", translated_text: "I ate an apple." })] });
    // Long enough to outlast the way to History and back on a loaded machine.
    env.fault({ route: "POST /api/learn/:id/generate", delayMs: 8000 });
    const app = await openPage(env, "Learn", { now: NOW });
    const { page } = app;
    try {
      await page.getByTestId("learn-entry").click();
      await page.getByTestId("analyzing").waitFor();
      await page.getByRole("button", { name: "History", exact: true }).click();
      await page.getByTestId("history-page").waitFor();
      await page.getByRole("button", { name: "Learn", exact: true }).click();
      await page.getByTestId("learn-entry").click();
      await page.getByTestId("analyzing").waitFor();
      await page.getByTestId("grammar-card").waitFor({ timeout: 20_000 });
      assert.equal(env.requests("POST /api/learn/t-9/generate").length, 1);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  test("a slow generation outlasts the ordinary limit; opening the item again meanwhile joins it: one POST", async () => {
    env.library.seed({ learnItems: [item("s-1")] });
    env.fault({ route: "POST /api/learn/:id/generate", hold: true });
    const app = await openPage(env, "Learn", { clock: true });
    const { page } = app;
    try {
      await page.getByTestId("learn-entry").click();
      await until(() => env.requests("POST /api/learn/s-1/generate").length === 1, { what: "the generation" });
      await page.clock.runFor(REQUEST_LIMIT_MS * 2);
      assert.equal(await page.getByTestId("analyzing").count(), 1);
      assert.equal(await page.getByTestId("generation-error").count(), 0);
      // Back and open again, as a user who tries once more: the generation under way is joined.
      await page.getByRole("button", { name: "Back" }).click();
      await page.getByTestId("learn-entry").click();
      await page.getByTestId("analyzing").waitFor();
      env.standin.faults.clear();
      await page.getByTestId("grammar-card").waitFor();
      assert.equal(env.requests().filter((r) => r.method === "POST" && r.path.includes("/generate")).length, 1);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  test("an id with a slash, a question mark or a hash reaches the generation as one path segment", async () => {
    const ids = ["lesson/12", "what?now", "part#2"];
    env.library.seed({ learnItems: ids.map((id, i) => item(id, { source_text: `Texte ${i}`, created_at: at((i + 1) * HOUR) })) });
    const app = await openPage(env, "Learn", { now: NOW });
    const { page } = app;
    try {
      for (const [i, id] of ids.entries()) {
        await page
          .getByTestId("learn-entry")
          .filter({ hasText: `Texte ${i}` })
          .click();
        await page.getByTestId("grammar-card").waitFor();
        await page.getByRole("button", { name: "Back" }).click();
        await page.getByTestId("learn-list").waitFor();
        assert.equal(env.library.learnItems.get(id).learning_insights?.difficulty, "A2", `${id} generated`);
      }
      const posts = env.requests().filter((r) => r.method === "POST" && r.path.endsWith("/generate"));
      assert.deepEqual(
        posts.map((r) => [r.path, r.query]),
        ids.map((id) => [`/api/learn/${encodeURIComponent(id)}/generate`, ""]),
      );
    } finally {
      await app.close();
    }
  });

  for (const { name, fault, lang, reason } of requestFailures("GET /api/learn", { es: "Error al cargar" })) {
    test(`the list fails with ${name}: its text in the interface language, and Retry lists it`, async () => {
      env.library.seed({ learnItems: [item("r-1")] });
      env.fault(fault);
      const app = await openPage(env, TEXTS[lang].Learn, { clock: true, storage: { tamberlo_ui_lang: lang } });
      const { page } = app;
      try {
        if (fault.hang) {
          await until(() => env.requests("GET /api/learn").length === 1, { what: "the list request" });
          await page.getByTestId("learn-loading").waitFor();
          await page.clock.runFor(30_000);
        }
        await page.getByTestId("learn-error").waitFor();
        assert.equal(await page.getByTestId("learn-error").textContent(), reason);
        env.standin.faults.clear();
        await page.getByRole("button", { name: TEXTS[lang].retry }).click();
        await page.getByTestId("learn-entry").waitFor();
        assert.equal(await page.getByTestId("learn-error").count(), 0);
      } finally {
        await app.close();
      }
    });
  }

  test("a refused list in French: the page's own text for it, with Retry", async () => {
    env.fault({ route: "GET /api/learn", status: 503, body: { error: "database down" } });
    const app = await openPage(env, "Apprentissage", { storage: { tamberlo_ui_lang: "fr" } });
    try {
      await app.page.getByTestId("learn-error").waitFor();
      assert.equal(await app.page.getByTestId("learn-error").textContent(), "Échec du chargement");
      assert.equal(await app.page.getByRole("button", { name: "Réessayer" }).count(), 1);
    } finally {
      await app.close();
    }
  });

  for (const { name, fault, lang, reason } of requestFailures("POST /api/learn/:id/generate", { es: "Error en la generación" })) {
    test(`a generation that fails with ${name}: the detail says why in the interface language`, async () => {
      env.library.seed({ learnItems: [item("g-1")] });
      env.fault(fault);
      const app = await openPage(env, TEXTS[lang].Learn, { clock: true, storage: { tamberlo_ui_lang: lang } });
      const { page } = app;
      try {
        await page.getByTestId("learn-entry").click();
        if (fault.hang) {
          await until(() => env.requests("POST /api/learn/g-1/generate").length === 1, { what: "the generation" });
          await page.getByTestId("analyzing").waitFor();
          // Past the limit of ordinary requests a generation is still waited for; it fails at its own.
          await page.clock.runFor(REQUEST_LIMIT_MS + 1000);
          assert.equal(await page.getByTestId("analyzing").count(), 1);
          assert.equal(await page.getByTestId("generation-error").count(), 0);
          await page.clock.runFor(GENERATION_LIMIT_MS - REQUEST_LIMIT_MS - 1000);
        }
        await page.getByTestId("generation-error").waitFor();
        assert.equal(await page.getByTestId("generation-error").textContent(), reason);
        assert.equal(await page.getByTestId("analyzing").count(), 0);
        env.standin.faults.clear();
        await page.getByTestId("no-analysis").getByRole("button").click();
        await page.getByTestId("grammar-card").waitFor();
      } finally {
        await app.close();
      }
    });
  }

  // Odd learn items as a backend could send them, answered in the list's place: what the list shows of each.
  const LISTED = (value) => ({ items: [value], pagination: { pages: 1 } });
  const ODD_ITEMS = [
    {
      name: "a missing optional field",
      answer: LISTED({ id: "o-1", source_text: "Sans date.", translated_text: "Undated." }),
      shows: [{ text: "Sans date.", time: "Invalid Date", langs: " → ", chips: [], available: true }],
    },
    {
      name: "null where text is expected",
      answer: LISTED({ id: "o-2", source_lang: null, source_text: null, created_at: null, learning_insights: null }),
      shows: [{ text: "", time: "Invalid Date", langs: " → ", chips: [], available: true }],
    },
    {
      name: "numbers as text",
      answer: LISTED({ id: 7, source_lang: "fr", target_lang: "en", source_text: 12, created_at: at(2 * HOUR) }),
      shows: [{ text: "12", time: "2h ago", langs: "🇫🇷 → 🇬🇧", chips: [], available: true }],
    },
    {
      name: "an unknown extra key, and insights with one",
      answer: LISTED({
        ...item("o-4"),
        mood: "happy",
        learning_insights: { ...GENERATED_INSIGHTS, topics: ["x"], extra: { deep: true } },
      }),
      shows: [
        { text: "Texte o-4", time: "2h ago", langs: "🇫🇷 → 🇬🇧", chips: ["📐 1 rule", "📚 2 keywords", "x"], available: false },
      ],
    },
    {
      name: "an empty object beside a good item",
      answer: { items: [{}, item("o-5")], pagination: { pages: 1 } },
      shows: [{ text: "Texte o-5", time: "2h ago", langs: "🇫🇷 → 🇬🇧", chips: [], available: true }],
    },
    {
      name: "lists where objects are expected",
      answer: { items: [[item("o-6")], item("o-7", { learning_insights: [] })], pagination: [] },
      shows: [{ text: "Texte o-7", time: "2h ago", langs: "🇫🇷 → 🇬🇧", chips: [], available: true }],
    },
  ];

  for (const { name, answer, shows } of ODD_ITEMS) {
    test(`odd learn items, ${name}: the list shows what can be read`, async () => {
      env.fault({ route: "GET /api/learn", status: 200, body: answer });
      const app = await openPage(env, "Learn", { now: NOW });
      const { page } = app;
      try {
        await page.getByTestId("learn-list").waitFor();
        const entries = await entryTexts(page);
        const texts = await page.getByTestId("entry-text").allTextContents();
        assert.deepEqual(
          entries.map((entry, index) => ({
            text: texts[index],
            time: entry.time,
            langs: entry.langs,
            chips: entry.chips,
            available: entry.available !== null,
          })),
          shows,
        );
        // The items are not in the stand-in's library, so their generation is answered 404: Chromium says so.
        await page.getByTestId("learn-entry").first().click();
        await page.getByTestId("learn-detail").waitFor();
        assert.deepEqual(
          app.errors.filter((error) => !error.includes("404")),
          [],
        );
      } finally {
        await app.close();
      }
    });
  }

  test("long unbroken texts stay inside the list and the detail; no sideways scroll", async () => {
    env.library.seed({
      learnItems: [
        item("long", {
          source_text: `${LONG.url} ${LONG.compound}`,
          translated_text: LONG.blob,
          learning_insights: {
            ...GENERATED_INSIGHTS,
            topics: [LONG.compound],
            grammar: [
              { ...GENERATED_INSIGHTS.grammar[0], name: LONG.compound, category: "syntax", rule: LONG.url, pattern: LONG.blob },
            ],
            vocabulary: [{ ...GENERATED_INSIGHTS.vocabulary[0], term: LONG.compound, translation: LONG.url }],
          },
        }),
      ],
    });
    const app = await openPage(env, "Learn", { now: NOW });
    const { page } = app;
    try {
      await page.getByTestId("learn-list").waitFor();
      assert.deepEqual(await overflowOf(page, '[data-testid="learn-page"]'), { wider: [], scrolled: [] });
      await page.getByTestId("learn-entry").click();
      await page.getByTestId("vocabulary-card").waitFor();
      assert.deepEqual(await overflowOf(page, '[data-testid="learn-detail"]'), { wider: [], scrolled: [] });
      // The long rule name wraps beside its category, which stays on one line and whole.
      const badge = await page.getByTestId("category-badge").evaluate((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const name = el.previousElementSibling;
        const nameRange = document.createRange();
        nameRange.selectNodeContents(name);
        return {
          text: el.innerText,
          lines: range.getClientRects().length,
          whole: el.scrollWidth <= el.clientWidth,
          nameWraps: nameRange.getClientRects().length > 1,
        };
      });
      assert.deepEqual(badge, { text: "SYNTAX", lines: 1, whole: true, nameWraps: true });
    } finally {
      await app.close();
    }
  });

  test("the detail: language names, the long date, both texts spoken with their ids' buttons", async () => {
    env.library.seed({
      learnItems: [
        item("t-3", {
          source_lang: "es",
          target_lang: "sv",
          source_text: "Hola.",
          translated_text: "Hej.",
          created_at: "2026-03-04T17:05:00Z",
          learning_insights: oneRuleTwoWords,
        }),
      ],
    });
    const app = await openPage(env, "Learn", { now: NOW, timezoneId: "Europe/Paris" });
    const { page } = app;
    try {
      await page.getByTestId("learn-entry").click();
      await page.getByTestId("learn-detail").waitFor();
      assert.equal(await page.getByTestId("detail-langs").textContent(), "🇪🇸 → ");
      assert.equal(await page.getByTestId("detail-date").textContent(), "4 March 2026 at 18:05");
      assert.match(await page.getByTestId("detail-original").innerText(), /ORIGINAL\s+Spanish/);
      assert.match(await page.getByTestId("detail-translation").innerText(), /TRANSLATION\s+lang\.sv/);

      const source = page.getByTestId("listen-source");
      const translation = page.getByTestId("listen-translation");
      assert.equal(await source.getAttribute("title"), "Listen");
      await source.click();
      await until(async () => (await source.getAttribute("data-playing")) === "true");
      assert.equal(await source.getAttribute("title"), "Stop");
      // Emerald with a muted speaker while it plays, once its colour's transition has run.
      assert.deepEqual(
        await source.evaluate(async (button) => {
          await Promise.allSettled(button.getAnimations().map((animation) => animation.finished));
          return [getComputedStyle(button).color, button.querySelector("svg").classList.contains("lucide-volume-x")];
        }),
        ["oklch(0.508 0.118 165.612)", true],
      );
      // Pressing the playing one stops it.
      await source.click();
      await until(async () => (await source.getAttribute("data-playing")) === "false");
      await translation.click();
      await until(async () => (await translation.getAttribute("data-playing")) === "true");
      assert.equal(await source.getAttribute("data-playing"), "false");
      // The tone is short: the button comes back by itself when it ends.
      await until(async () => (await translation.getAttribute("data-playing")) === "false", { timeout: 10_000 });
      assert.deepEqual(ttsBodies(env), [
        { text: "Hola.", language: "es" },
        { text: "Hej.", language: "sv" },
      ]);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  test("dates and counts in the interface language, not the environment's; the symbols from the bundled font", async () => {
    env.library.seed({
      learnItems: [
        item("fr-1", { created_at: "2026-03-04T17:05:00Z", learning_insights: { ...oneRuleTwoWords, topics: [] } }),
        item("fr-2", { created_at: at(8 * 24 * HOUR) }),
      ],
    });
    const app = await openPage(env, "Apprentissage", { now: NOW, locale: "en-US", storage: { tamberlo_ui_lang: "fr" } });
    const { page } = app;
    try {
      await page.getByTestId("learn-list").waitFor();
      assert.deepEqual(await page.getByTestId("entry-time").allTextContents(), ["8 déc.", "4 mars"]);
      assert.deepEqual(await page.getByTestId("learn-entry").last().locator('[data-testid$="-chip"]').allTextContents(), [
        "📐 1 règle",
        "📚 2 mots-clés",
      ]);
      const font = await page.evaluate(async () => {
        await document.fonts.ready;
        return [...document.fonts].filter((face) => face.family.includes("Tamberlo Emoji")).map((face) => face.status);
      });
      assert.deepEqual(font, ["loaded"]);
      await page.getByTestId("learn-entry").last().click();
      assert.equal(await page.getByTestId("detail-date").textContent(), "4 mars 2026 à 17:05");
    } finally {
      await app.close();
    }
  });

  test("no items: the mascot and the invitation; no paging footer", async () => {
    const app = await openPage(env, "Learn", { now: NOW });
    const { page } = app;
    try {
      await page.getByTestId("learn-empty").waitFor();
      assert.match(
        await page.getByTestId("learn-empty").innerText(),
        /No translations\s+Make translations to see your lessons here/,
      );
      const image = page.getByTestId("learn-empty").locator("img");
      assert.equal(await image.getAttribute("draggable"), "false");
      assert.equal(Math.round((await image.boundingBox()).height), 96);
      assert.ok(await image.evaluate((img) => img.complete && img.naturalWidth > 0), "the picture loads under the policy");
      assert.equal(await page.getByTestId("learn-paging").count(), 0);
    } finally {
      await app.close();
    }
  });
});
