// The Learn page in Chromium against the stand-in's library: the list with its flags, ages, level hints and
// chips, paging, the detail with speech and collapsible cards, and generation of a missing analysis.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { GENERATED_INSIGHTS, openPage, startLearnHistoryEnvironment, ttsBodies, until } from "./learn-history-env.mjs";
import { suiteEnvironment } from "./harness.mjs";

const NOW = Date.parse("2026-12-16T00:30:00Z");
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

describe("learn page", { timeout: 120_000 }, () => {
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
    env.fault({ route: "POST /api/learn/:id/generate", delayMs: 400 });
    const app = await openPage(env, "Learn", { now: NOW });
    const { page } = app;
    try {
      await page.getByTestId("learn-entry").click();
      await page.getByTestId("analyzing").waitFor();
      assert.equal(await page.getByTestId("analyzing").textContent(), "Linguistic analysis in progress...");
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

  test("a failed generation: the button again, Back shows the failure, a later success clears it", async () => {
    env.library.seed({ learnItems: [item("t-2")] });
    env.fault({ route: "POST /api/learn/:id/generate", status: 500, body: { error: "model unavailable" } });
    const app = await openPage(env, "Learn", { now: NOW });
    const { page } = app;
    try {
      await page.getByTestId("learn-entry").click();
      await page.getByTestId("no-analysis").waitFor();
      assert.match(await page.getByTestId("no-analysis").innerText(), /No analysis available\s+Generate analysis/);
      await page.getByRole("button", { name: "Back" }).click();
      assert.equal(await page.getByTestId("learn-error").textContent(), "Generation failed");

      env.standin.faults.clear();
      // The list is hidden behind the error; a new visit lists it again and generation can be retried.
      await page.getByRole("button", { name: "History", exact: true }).click();
      await page.getByTestId("history-page").waitFor();
      await page.getByRole("button", { name: "Learn", exact: true }).click();
      await page.getByTestId("learn-entry").waitFor();
      env.fault({ route: "POST /api/learn/:id/generate", status: 500 });
      await page.getByTestId("learn-entry").click();
      await page.getByTestId("no-analysis").waitFor();
      env.standin.faults.clear();
      await page.getByRole("button", { name: "Generate analysis" }).click();
      await page.getByTestId("grammar-card").waitFor();
      await page.getByRole("button", { name: "Back" }).click();
      await page.getByTestId("learn-list").waitFor();
      assert.equal(await page.getByTestId("learn-error").count(), 0);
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
