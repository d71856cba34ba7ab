// The translation of a result as a learner uses it, in Chromium inside the fake shell: the insights that the
// recorder asks for on its own two seconds after a translated result, drawn as marks with their tooltips, and
// the selection explainer driven by real mouse drags (which passages qualify, the request and its failures,
// dismissal, placement near the window's edges, late answers, "Save to learning").
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { demoSession, until, suiteEnvironment } from "./harness.mjs";
import { charPoint, openRecorder, RECORDER_SHELL_ANSWERS, startRecorderEnvironment, toneRecording } from "./recorder-env.mjs";

const TEXT = "The cat sat on a  mat, and the weather was lovely today.";
/** A translation long enough for its first line to be scrolled to the window's top edge. */
const LONG_TEXT = `${TEXT}\n${Array.from({ length: 40 }, (_, i) => `Line ${i + 2} of a long dictation.`).join("\n")}`;
const INSIGHTS = {
  grammar: [
    {
      name: "Simple past",
      category: "tense",
      marker: "sat",
      rule: "A finished action in the past.",
      pattern: "subject + past form",
      equivalent: "passé composé: 'est assis'",
      examples: [],
      target_highlight: "the cat sat",
    },
  ],
  vocabulary: [
    {
      term: "temps",
      translation: "weather",
      definition: "The state of the air outside.",
      register: "standard",
      collocations: ["nice weather", "weather forecast"],
      usage_note: "Uncountable.",
    },
    { term: "joli", translation: "lovely", definition: "Very pleasant.", register: "slangy", collocations: [] },
  ],
  difficulty: "A2",
  topics: ["daily life"],
};

// The result's automatic insights request fires two seconds after it is shown; on a slow machine that falls
// inside a test whose stand-in holds no learn item for it, and Chromium logs the 404 answer of that request.
// The page itself stays silent about it, which is what these checks are about.
const problemsBesideAutomaticInsights = async (app) =>
  (await app.problems()).filter(
    (problem) => problem !== "Failed to load resource: the server responded with a status of 404 (Not Found)",
  );

describe("insights and the selection explainer", { timeout: 600_000 }, () => {
  let env;
  suiteEnvironment(startRecorderEnvironment, (started) => (env = started));
  beforeEach(async () => {
    env.standin.library.clear();
    await fetch(`${env.backend}/__standin/insights/reset`, { method: "POST" });
  });

  /** The main page with a translated result of `text` for transcription `id` on screen. */
  async function withResult({ id = "tr-1", text = TEXT, viewport, storage } = {}) {
    const session = await demoSession(env);
    const app = await openRecorder(env, {
      session,
      storage,
      shell: {
        answers: {
          ...RECORDER_SHELL_ANSWERS,
          start_native_recording: { value: 48000 },
          stop_native_recording: toneRecording(1),
        },
      },
    });
    if (viewport) await app.page.setViewportSize(viewport);
    await app.page.getByTestId("record-button").waitFor();
    await app.shell.waitForListener("pipeline:result");
    const shownAt = Date.now();
    await app.shell.emit("pipeline:result", {
      runId: "r",
      sessionId: "s",
      transcriptionId: id,
      sourceText: "source",
      translatedText: text,
      mode: "translation",
      pasted: false,
    });
    await app.page.getByTestId("selection-explainer").waitFor();
    // The card is taller than the window: the translation is scrolled into view, as a user would.
    await app.page.getByTestId("selection-explainer").evaluate((e) => e.scrollIntoView({ block: "center" }));
    return { app, page: app.page, session, shownAt };
  }

  /** A real drag over the passage [start, end) of the text; `midway` runs with the button held halfway. */
  async function drag(page, start, end, to, midway) {
    const from = await charPoint(page, start, "left");
    const target = to ?? (await charPoint(page, end - 1, "right"));
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move((from.x + target.x) / 2, target.y, { steps: 4 });
    await midway?.();
    await page.mouse.move(target.x, target.y, { steps: 4 });
    await page.mouse.up();
  }
  const select = (page, passage, occurrence = 0) => {
    let at = -1;
    for (let i = 0; i <= occurrence; i++) at = TEXT.indexOf(passage, at + 1);
    assert.ok(at >= 0, passage);
    return drag(page, at, at + passage.length);
  };
  /** Two animation frames: whatever a mouse release or an answer starts has been drawn. */
  const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const box = (locator) => locator.evaluate((e) => e.getBoundingClientRect().toJSON());
  const explainRequests = () => env.requests("POST /api/explain");
  /** Scrolls the page's content until the element's top is `gap` px under the visible top of its scroller. */
  const scrollToTop = (locator, gap) =>
    locator.evaluate((e, gap) => {
      let scroller = e.parentElement;
      while (
        scroller &&
        !(scroller.scrollHeight > scroller.clientHeight && /(auto|scroll)/.test(getComputedStyle(scroller).overflowY))
      ) {
        scroller = scroller.parentElement;
      }
      scroller ??= document.scrollingElement;
      scroller.scrollTop += e.getBoundingClientRect().top - scroller.getBoundingClientRect().top - gap;
      return scroller.getBoundingClientRect().top;
    }, gap);

  test("the automatic request 2 s after the result marks rules and vocabulary; hovering shows their details", async () => {
    env.standin.library.seed({ learnItems: [{ id: "tr-1", translated_text: TEXT, learning_insights: INSIGHTS }] });
    const { app, page, session, shownAt } = await withResult();
    const marks = page.locator("[data-mark]");
    await until(async () => (await marks.count()) === 3, { timeout: 10_000, what: "three marks" });
    assert.deepEqual(await marks.allInnerTexts(), ["The cat sat", "weather", "lovely"]);
    assert.deepEqual(await marks.evaluateAll((m) => m.map((e) => e.dataset.mark)), ["grammar", "vocabulary", "vocabulary"]);
    // The text keeps its own capitals and every character, marks included.
    assert.equal(await page.getByTestId("insight-text").innerText(), TEXT);

    const streams = env.requests("POST /api/learn/tr-1/generate-stream");
    assert.equal(streams.length, 1);
    assert.equal(streams[0].headers.authorization, `Bearer ${session.token}`);
    assert.ok(streams[0].headAt - shownAt >= 1950, `sent ${Math.round(streams[0].headAt - shownAt)} ms after the result`);

    await marks.nth(0).hover();
    const tooltip = page.getByTestId("insight-tooltip");
    await tooltip.waitFor();
    const grammarText = await tooltip.innerText();
    for (const part of [
      "TENSE",
      "Simple past",
      "MARKER",
      "sat",
      "RULE",
      "A finished action in the past.",
      "PATTERN",
      "EQUIVALENT",
      "passé composé: 'est assis'",
    ]) {
      assert.ok(grammarText.includes(part), `${part} in ${grammarText}`);
    }
    await marks.nth(1).hover();
    await until(async () => (await tooltip.innerText()).includes("temps"), { what: "vocabulary tooltip" });
    const vocabularyText = await tooltip.innerText();
    for (const part of [
      "STANDARD",
      "temps",
      "→",
      "weather",
      "DEFINITION",
      "COLLOCATIONS",
      "nice weather",
      "NOTE",
      "Uncountable.",
    ]) {
      assert.ok(vocabularyText.includes(part), `${part} in ${vocabularyText}`);
    }
    // A register outside the list shows its key; an item without collocations or note has no such rows.
    await marks.nth(2).hover();
    await until(async () => (await tooltip.innerText()).toLowerCase().includes("register.slangy"), { what: "unknown register" });
    assert.ok(!(await tooltip.innerText()).includes("COLLOCATIONS"));
    await page.mouse.move(5, 5);
    await until(async () => (await tooltip.count()) === 0, { what: "tooltip gone" });
    assert.deepEqual(await problemsBesideAutomaticInsights(app), []);
    await app.close();
  });

  test("odd insight records are read one by one: the readable ones are marked, the others skipped, nothing breaks", async () => {
    const rule = INSIGHTS.grammar[0];
    env.standin.library.seed({
      learnItems: [
        {
          id: "tr-1",
          translated_text: TEXT,
          learning_insights: {
            // A list where an item is expected, a text, null; a rule with null and odd fields and an extra key.
            grammar: [null, "a rule", [rule], { ...rule, marker: null, examples: "none", confidence: 0.3 }],
            // Null where text is expected, a number as the register; a number as the translation; an empty item.
            vocabulary: [
              { term: "temps", translation: "weather", definition: null, register: 5, collocations: null },
              { translation: 42 },
              {},
            ],
            difficulty: null,
            topics: "daily",
          },
        },
      ],
    });
    const { app, page } = await withResult();
    const marks = page.locator("[data-mark]");
    await until(async () => (await marks.count()) === 2, { timeout: 10_000, what: "two marks" });
    await until(() => env.requests("POST /api/learn/tr-1/generate-stream")[0]?.insightsStream?.finished, {
      what: "the whole stream",
    });
    await settle(page);
    assert.deepEqual(await marks.allInnerTexts(), ["The cat sat", "weather"]);
    await marks.nth(0).hover();
    const tooltip = page.getByTestId("insight-tooltip");
    await until(async () => (await tooltip.innerText().catch(() => "")).includes("Simple past"), { what: "the rule's tooltip" });
    await marks.nth(1).hover();
    await until(async () => (await tooltip.innerText()).includes("temps"), { what: "the word's tooltip" });
    assert.ok((await tooltip.innerText()).toLowerCase().includes("register.5"), "an unknown register shows its key");
    assert.deepEqual(app.pageErrors, []);
    await app.close();
  });

  test("should the marks fail to draw, the translation shows plain and the recorder goes on", async () => {
    const FORCED = "The cat sat FORCE-RENDER-ERROR on the mat.";
    env.standin.library.seed({ learnItems: [{ id: "tr-1", translated_text: FORCED, learning_insights: INSIGHTS }] });
    const session = await demoSession(env);
    // Forced in the test alone: the marks' search through the text throws for this one text.
    const breakMarks = () => {
      const lower = String.prototype.toLowerCase;
      String.prototype.toLowerCase = function () {
        if (this.includes("FORCE-RENDER-ERROR")) throw new Error("forced render error");
        return lower.call(this);
      };
    };
    const app = await openRecorder(env, {
      session,
      initScript: breakMarks,
      shell: {
        answers: { ...RECORDER_SHELL_ANSWERS, start_native_recording: { value: 48000 }, stop_native_recording: toneRecording(1) },
      },
    });
    const { page } = app;
    try {
      await app.shell.waitForListener("pipeline:result");
      await app.shell.emit("pipeline:result", {
        sessionId: "s",
        transcriptionId: "tr-1",
        sourceText: "source",
        translatedText: FORCED,
        mode: "translation",
        pasted: false,
      });
      await until(() => env.requests("POST /api/learn/tr-1/generate-stream")[0]?.answeredAt, {
        timeout: 10_000,
        what: "the insights",
      });
      await until(() => app.consoleMessages.some((m) => m.text.startsWith("[Explainer] Render error:")), {
        what: "the render error logged",
      });
      assert.equal(await page.getByTestId("result-translation").innerText(), FORCED);
      assert.equal(await page.getByTestId("selection-explainer").count(), 0);
      assert.equal(await page.getByRole("button", { name: "Edit" }).count(), 1, "the rest of the card stays");
      // The recorder still records.
      await page.getByTestId("record-button").click();
      await page.getByTestId("rec-badge").waitFor();
      await page.getByTestId("record-button").click();
      await until(
        async () =>
          (await page
            .getByTestId("result-source")
            .innerText()
            .catch(() => "")) === "1.00 s, 440 Hz",
        {
          timeout: 10_000,
          what: "the next result",
        },
      );
    } finally {
      await app.close();
    }
  });

  test("a result of another transcription drops the earlier insights and gets its own request", async () => {
    const other = "Another day, another weather report.";
    const otherInsights = {
      ...INSIGHTS,
      grammar: [],
      vocabulary: [{ term: "rapport", translation: "report", definition: "d", register: "formal", collocations: [] }],
    };
    env.standin.library.seed({
      learnItems: [
        { id: "tr-1", translated_text: TEXT, learning_insights: INSIGHTS },
        { id: "tr-2", translated_text: other, learning_insights: otherInsights },
      ],
    });
    const { app, page } = await withResult();
    const marks = page.locator("[data-mark]");
    await until(async () => (await marks.count()) === 3, { timeout: 10_000, what: "the first result's marks" });
    // Watch every frame from now on: the old marks must never be drawn over the new text.
    await page.evaluate(() => {
      window.__staleFrames = 0;
      const check = () => {
        const text = document.querySelector('[data-testid="selection-explainer"]')?.textContent ?? "";
        if (
          text.startsWith("Another") &&
          document.querySelector("[data-mark]") &&
          !document.querySelector("[data-mark]").textContent.includes("report")
        )
          window.__staleFrames++;
        window.__frameCheck = requestAnimationFrame(check);
      };
      check();
    });
    await app.shell.emit("pipeline:result", {
      runId: "r2",
      sessionId: "s",
      transcriptionId: "tr-2",
      sourceText: "x",
      translatedText: other,
      mode: "translation",
      pasted: false,
    });
    await until(async () => (await marks.allInnerTexts()).join() === "report", {
      timeout: 10_000,
      what: "the second result's mark",
    });
    assert.equal(await page.evaluate(() => window.__staleFrames), 0);
    assert.equal(env.requests("POST /api/learn/tr-2/generate-stream").length, 1);
    assert.equal(env.requests("POST /api/learn/tr-1/generate-stream").length, 1);
    await app.close();
  });

  test("tooltip placement: near the left edge it stays 8 px inside; near the top it opens below", async () => {
    const first = { term: "le", translation: "The", definition: "The article.", register: "standard", collocations: [] };
    const insights = { ...INSIGHTS, grammar: [], vocabulary: [first] };
    env.standin.library.seed({ learnItems: [{ id: "tr-1", translated_text: LONG_TEXT, learning_insights: insights }] });
    const { app, page } = await withResult({ text: LONG_TEXT, viewport: { width: 520, height: 900 } });
    const mark = page.locator("[data-mark]").first();
    await mark.waitFor({ timeout: 10_000 });
    // The first mark sits near the left edge, low enough for the tooltip to fit above it.
    await page.evaluate(() => window.scrollTo(0, 0));
    await mark.hover();
    const tooltip = page.getByTestId("insight-tooltip");
    await until(async () => (await tooltip.evaluate((e) => getComputedStyle(e).opacity)) === "1", { what: "tooltip shown" });
    const markBox = await box(mark);
    let placed = await box(tooltip);
    if (markBox.top - 12 - placed.height >= 8) {
      assert.equal(await tooltip.getAttribute("data-placement"), "above");
      assert.ok(Math.abs(placed.bottom - (markBox.top - 12)) < 1, `bottom ${placed.bottom} vs ${markBox.top - 12}`);
    }
    assert.ok(Math.abs(placed.left - 8) < 1, `left edge at ${placed.left}`);
    assert.ok(placed.width <= 0.9 * 520 + 1);

    // Near the top: a low window scrolled until the mark is a few pixels from its top edge.
    await page.mouse.move(5, 5);
    await page.setViewportSize({ width: 520, height: 400 });
    await until(async () => (await tooltip.count()) === 0, { what: "tooltip gone" });
    const scrollerTop = await scrollToTop(mark, 4);
    const nearTop = await box(mark);
    assert.ok(nearTop.top - scrollerTop < 10, `mark at ${nearTop.top}, content from ${scrollerTop}`);
    await mark.hover();
    await until(async () => (await tooltip.getAttribute("data-placement")) === "below", { what: "tooltip below" });
    placed = await box(tooltip);
    const markNow = await box(mark);
    assert.ok(Math.abs(placed.top - (markNow.bottom + 12)) < 1, `top ${placed.top} vs ${markNow.bottom + 12}`);
    const arrow = await box(page.getByTestId("insight-tooltip-arrow"));
    assert.ok(arrow.top < placed.top, "the arrow sticks out of the top edge");
    await app.close();
  });

  test("which selections qualify, and the button 8 px above the passage", async () => {
    const { app, page } = await withResult();
    const button = page.getByTestId("explain-button");
    // One character; two blanks and a letter; a drag from the translation to the source text above it.
    await select(page, "c");
    await settle(page);
    assert.equal(await button.count(), 0, "one character");
    await drag(page, TEXT.indexOf(" a  "), TEXT.indexOf(" a  ") + 4);
    await settle(page);
    assert.equal(await button.count(), 0, "blanks and a letter");
    const source = await box(page.getByTestId("result-source"));
    await drag(page, TEXT.indexOf("weather"), 0, { x: source.left + 5, y: source.top + source.height / 2 });
    await settle(page);
    assert.equal(await button.count(), 0, "ends outside");
    // A plain click clears that selection (a press inside it would drag the selected text instead).
    await page.mouse.click(source.left + 5, source.top + source.height / 2);

    await select(page, "the weather");
    await button.waitFor();
    const passage = await page.evaluate(() => window.getSelection().getRangeAt(0).getBoundingClientRect().toJSON());
    const placed = await box(button);
    assert.ok(Math.abs((placed.left + placed.right) / 2 - (passage.left + passage.width / 2)) < 1.5, "centred on the passage");
    assert.ok(Math.abs(placed.bottom - (passage.top - 8)) < 1, `bottom ${placed.bottom} vs ${passage.top - 8}`);
    assert.equal((await button.innerText()).trim(), "Explain");

    // A plain click inside the text leaves no selection and changes nothing; Escape closes.
    const inside = await charPoint(page, TEXT.indexOf("lovely"));
    await page.mouse.click(inside.x, inside.y);
    await settle(page);
    assert.equal(await button.count(), 1);
    await page.keyboard.press("Escape");
    await until(async () => (await button.count()) === 0, { what: "button gone" });
    assert.equal(explainRequests().length, 0);
    assert.deepEqual(await problemsBesideAutomaticInsights(app), []);
    await app.close();
  });

  test("explaining: the request, the card with its rows, and dismissal by inside and outside presses", async () => {
    const { app, page, session } = await withResult({ id: "id/with space" });
    await select(page, "the weather");
    await page.getByTestId("explain-button").click();
    const card = page.getByTestId("explanation-card");
    await card.waitFor();
    const [request] = explainRequests();
    assert.equal(request.headers["content-type"], "application/json");
    assert.equal(request.headers.authorization, `Bearer ${session.token}`);
    assert.deepEqual(JSON.parse(request.body), { transcription_id: "id/with space", selected_text: "the weather" });
    assert.equal(await page.evaluate(() => window.getSelection().isCollapsed), true, "the selection is cleared");
    assert.equal(await page.getByTestId("cefr-badge").innerText(), "A2");
    assert.equal(await page.getByTestId("explained-passage").innerText(), '"the weather"');
    const text = await card.innerText();
    for (const row of ["LITERAL", "the / weather", "STRUCTURE", "WHY", "ALTERNATIVES", "THE WEATHER"])
      assert.ok(text.includes(row), row);
    assert.equal(await page.getByTestId("explain-button").count(), 0);

    // Pressing inside the card keeps it; a press elsewhere (the navigation rail) closes it.
    await card.getByText("the / weather").click();
    await settle(page);
    assert.equal(await card.count(), 1);
    await page.getByRole("button", { name: "History" }).click();
    await until(async () => (await card.count()) === 0, { what: "card closed" });
    assert.deepEqual(await problemsBesideAutomaticInsights(app), []);
    await app.close();
  });

  test("failures: a readable text for every way the request fails; an answer with some rows; no token sends nothing", async () => {
    const { app, page } = await withResult();
    const unreadable = "The Tamberlo service sent an answer that cannot be read";
    const cases = [
      { fault: { status: 400, body: { error: "Passage too long" } }, error: "Passage too long" },
      { fault: { status: 500, body: {} }, error: "Server error: 500" },
      { fault: { status: 502, body: "<html><body>Bad gateway</body></html>", contentType: "text/html" }, error: unreadable },
      { fault: { drop: true }, error: "Cannot reach the Tamberlo service" },
      { fault: { status: 200, body: {} }, error: unreadable },
      { fault: { status: 200, body: { explanation: [] } }, error: unreadable },
      { fault: { status: 200, body: "<html>OK</html>", contentType: "text/html" }, error: unreadable },
      // Odd records that can be read: a missing optional field, null where text is expected, numbers as text,
      // unknown extra keys; each row only when its value is there.
      { fault: { status: 200, body: { explanation: { level: "C2", literal: "only this" } } }, rows: ["LITERAL"] },
      { fault: { status: 200, body: { explanation: { level: null, literal: null, explanation: "why" } } }, rows: ["WHY"] },
      {
        fault: { status: 200, body: { explanation: { level: 2, structure: 5, alternatives: [3, null] } } },
        rows: ["STRUCTURE", "ALTERNATIVES"],
        texts: ["5", "3"],
      },
      { fault: { status: 200, body: { explanation: { literal: "l", confidence: 1 }, model: "x" } }, rows: ["LITERAL"] },
      { fault: { status: 200, body: { explanation: {} } }, rows: [] },
    ];
    for (const { fault, error, rows, texts = [] } of cases) {
      env.setFault({ route: "POST /api/explain", ...fault });
      await select(page, "lovely today");
      await page.getByTestId("explain-button").click();
      if (error) {
        const bubble = page.getByTestId("explain-error");
        await bubble.waitFor();
        assert.equal(await bubble.innerText(), error);
        assert.equal(await page.getByTestId("explain-button").count(), 1, "the button stays under the bubble");
        assert.equal(app.lines("Selection explanation error:").length > 0, true);
        await bubble.click();
        await until(async () => (await bubble.count()) + (await page.getByTestId("explain-button").count()) === 0, {
          what: "reset",
        });
      } else {
        const card = page.getByTestId("explanation-card");
        await card.waitFor();
        const text = await card.innerText();
        for (const label of ["LITERAL", "STRUCTURE", "WHY", "ALTERNATIVES"])
          assert.equal(text.includes(label), rows.includes(label), label);
        for (const part of texts) assert.ok(text.includes(part), `${part} in ${text}`);
        // The header is always there: the badge (red for C2, slate for no level), the passage, save and close.
        const badge = page.getByTestId("cefr-badge");
        assert.match(await badge.getAttribute("class"), fault.body.explanation.level === "C2" ? /text-red-/ : /text-slate-/);
        assert.equal(await page.getByTestId("explained-passage").innerText(), '"lovely today"');
        assert.equal(await page.getByTestId("save-to-learning").count(), 1);
        await page.getByTestId("close-explanation").click();
        await until(async () => (await card.count()) === 0, { what: "card closed" });
      }
    }
    assert.ok(explainRequests().length >= cases.length);
    env.standin.faults.clear();
    const sent = explainRequests().length;
    await page.evaluate(() => localStorage.removeItem("tamberlo_auth"));
    await select(page, "lovely today");
    await page.getByTestId("explain-button").click();
    await until(async () => (await page.getByTestId("explain-error").count()) === 1, { what: "auth error" });
    assert.equal(await page.getByTestId("explain-error").innerText(), "Authentication required");
    assert.equal(explainRequests().length, sent, "no request without a token");
    await app.close();
  });

  test("an explanation that never comes ends in its failure text at the time limit, in the interface language", async () => {
    const session = await demoSession(env);
    const app = await openRecorder(env, {
      session,
      clock: true,
      storage: { tamberlo_ui_lang: "es" },
      shell: {
        answers: { ...RECORDER_SHELL_ANSWERS, start_native_recording: { value: 48000 }, stop_native_recording: toneRecording(1) },
      },
    });
    const { page } = app;
    try {
      await app.shell.waitForListener("pipeline:result");
      await app.shell.emit("pipeline:result", {
        sessionId: "s",
        transcriptionId: "tr-1",
        sourceText: "source",
        translatedText: TEXT,
        mode: "translation",
        pasted: false,
      });
      await page.getByTestId("selection-explainer").waitFor();
      await page.getByTestId("selection-explainer").evaluate((e) => e.scrollIntoView({ block: "center" }));
      env.setFault({ route: "POST /api/explain", hang: true });
      await select(page, "lovely today");
      await page.getByTestId("explain-button").click();
      await page.getByTestId("explain-loading").waitFor();
      await until(() => explainRequests().length === 1, { what: "the request" });
      await page.clock.fastForward(30_000);
      await page.getByTestId("explain-error").waitFor();
      assert.equal(await page.getByTestId("explain-error").innerText(), "El servicio de Tamberlo no responde");
      assert.equal(await page.getByTestId("explain-loading").count(), 0);
    } finally {
      await app.close();
    }
  });

  test("the card's close button is named in each language; the Explain button's arrow sits 4 px below it", async () => {
    for (const [lang, close] of [
      ["en", "Close"],
      ["fr", "Fermer"],
      ["es", "Cerrar"],
    ]) {
      const { app, page } = await withResult({ storage: { tamberlo_ui_lang: lang } });
      await select(page, "the weather");
      const button = page.getByTestId("explain-button");
      await button.waitFor();
      const [edge, arrow] = [await box(button), await box(page.getByTestId("explain-arrow"))];
      // The square turned 45 degrees: its centre is the centre of its bounding box.
      assert.ok(
        Math.abs((arrow.top + arrow.bottom) / 2 - (edge.bottom + 4)) < 0.6,
        `arrow centre ${(arrow.top + arrow.bottom) / 2} vs ${edge.bottom + 4}`,
      );
      assert.ok(Math.abs((arrow.left + arrow.right) / 2 - (edge.left + edge.right) / 2) < 0.6, "centred under the button");
      await button.click();
      const closer = page.getByTestId("close-explanation");
      await closer.waitFor();
      assert.equal(await closer.getAttribute("aria-label"), close);
      assert.equal(await closer.getAttribute("title"), close);
      await page.getByRole("button", { name: close, exact: true }).click();
      await until(async () => (await page.getByTestId("explanation-card").count()) === 0, { what: "closed by its name" });
      await app.close();
    }
  });

  test("a scroll that moves the passage closes the button and the card; a scroll inside the card does not", async () => {
    const { app, page } = await withResult({ text: LONG_TEXT, viewport: { width: 700, height: 600 } });
    const layer = page.getByTestId("recorder-layer");
    // The first line of the text (the passages) well inside the window.
    await scrollToTop(page.getByTestId("selection-explainer"), 150);
    const wheelOver = async (locator, dy) => {
      const area = await box(locator);
      await page.mouse.move(area.left + area.width / 2, area.top + area.height / 2);
      await page.mouse.wheel(0, dy);
    };
    await select(page, "the weather");
    await page.getByTestId("explain-button").waitFor();
    const before = await layer.evaluate((e) => e.scrollTop);
    // The wheel over the passage, where the drag ended.
    await page.mouse.wheel(0, 120);
    await until(() => layer.evaluate((e, top) => e.scrollTop !== top, before), { what: "the page scrolled" });
    await until(async () => (await page.getByTestId("explain-button").count()) === 0, { what: "the button closed on scroll" });
    assert.equal(await page.evaluate(() => window.getSelection().isCollapsed), true, "its passage is no longer selected");

    // An explanation whose rows need scrolling of their own.
    env.setFault({
      route: "POST /api/explain",
      status: 200,
      body: { explanation: { level: "B1", explanation: Array.from({ length: 80 }, (_, i) => `Reason ${i}.`).join("\n") } },
    });
    await scrollToTop(page.getByTestId("selection-explainer"), 150);
    await select(page, "the weather");
    await page.getByTestId("explain-button").click();
    const card = page.getByTestId("explanation-card");
    await card.waitFor();
    const rows = card.locator(".overflow-y-auto");
    await wheelOver(rows, 200);
    await until(() => rows.evaluate((e) => e.scrollTop > 0), { what: "the card's rows scrolled" });
    await settle(page);
    assert.equal(await card.count(), 1, "the card stays while its own rows scroll");
    await page.mouse.move(5, 300);
    await layer.evaluate((e) => e.scrollBy(0, 80));
    await until(async () => (await card.count()) === 0, { what: "the card closed when the page scrolled" });
    await app.close();
  });

  test("Escape while the explanation is awaited drops it and leaves nothing selected", async () => {
    const { app, page } = await withResult();
    // Held until after the Escape.
    env.setFault({ route: "POST /api/explain", hold: true });
    await select(page, "the weather");
    await page.getByTestId("explain-button").click();
    await page.getByTestId("explain-loading").waitFor();
    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate(() => window.getSelection().isCollapsed), true, "nothing stays selected");
    env.standin.faults.clear();
    await until(() => explainRequests()[0]?.answeredAt, { what: "the late answer" });
    await settle(page);
    await settle(page);
    assert.equal(await page.getByTestId("explanation-card").count(), 0);
    assert.equal(await page.getByTestId("explain-button").count(), 0);
    assert.equal(await page.evaluate(() => window.getSelection().isCollapsed), true);
    await app.close();
  });

  test("long texts stay inside the card and the error bubble", async () => {
    const { app, page } = await withResult({ viewport: { width: 700, height: 900 } });
    const long = "Rindfleischetikettierungsüberwachungsaufgabenübertragungsgesetz".repeat(3);
    env.setFault({
      route: "POST /api/explain",
      status: 200,
      body: { explanation: { level: "C1", literal: long, structure: long, explanation: long, alternatives: [long, "short"] } },
    });
    await select(page, "lovely today");
    await page.getByTestId("explain-button").click();
    const card = page.getByTestId("explanation-card");
    await card.waitFor();
    const inside = (locator) =>
      locator.evaluate((root) => {
        const outer = root.getBoundingClientRect();
        return [...root.querySelectorAll("*")]
          .filter((e) => {
            const b = e.getBoundingClientRect();
            return b.width > 0 && (b.left < outer.left - 1 || b.right > outer.right + 1);
          })
          .map((e) => e.tagName);
      });
    assert.deepEqual(await inside(card), []);
    await page.getByTestId("close-explanation").click();
    env.setFault({ route: "POST /api/explain", status: 500, body: { error: "X".repeat(600) } });
    await select(page, "lovely today");
    await page.getByTestId("explain-button").click();
    const bubble = page.getByTestId("explain-error");
    await bubble.waitFor();
    const placed = await box(bubble);
    assert.ok(placed.width <= 400 + 1 && placed.left >= 0 && placed.right <= 700, `bubble ${placed.left}..${placed.right}`);
    assert.deepEqual(await inside(bubble), []);

    // A mark's details with long words of their own.
    await bubble.click();
    await app.close();
    const compound = "Kraftfahrzeughaftpflichtversicherung";
    const text = `The ${compound} was lovely today.`;
    env.standin.library.seed({
      learnItems: [
        {
          id: "tr-1",
          translated_text: text,
          learning_insights: {
            grammar: [],
            vocabulary: [
              { term: long, translation: compound, definition: long, register: "formal", collocations: [long], usage_note: long },
            ],
            difficulty: "C1",
            topics: [],
          },
        },
      ],
    });
    const marked = await withResult({ text, viewport: { width: 700, height: 900 } });
    const mark = marked.page.locator("[data-mark]").first();
    await mark.waitFor({ timeout: 10_000 });
    await mark.hover();
    const tooltip = marked.page.getByTestId("insight-tooltip");
    await tooltip.waitFor();
    assert.deepEqual(await inside(tooltip), []);
    await marked.app.close();
  });

  test("card placement: near the top it hangs below the passage; near the sides it stays 8 px inside", async () => {
    const { app, page } = await withResult({ text: LONG_TEXT, viewport: { width: 560, height: 420 } });
    // The passage near the left edge, with the page scrolled so the text is close to the top.
    // Not closer: a drag right at the scroller's edge scrolls the content under the pointer.
    await scrollToTop(page.getByTestId("selection-explainer"), 40);
    await select(page, "The cat");
    const passage = await page.evaluate(() => window.getSelection().getRangeAt(0).getBoundingClientRect().toJSON());
    await page.getByTestId("explain-button").click();
    const card = page.getByTestId("explanation-card");
    await until(async () => (await card.count()) === 1 && (await card.evaluate((e) => getComputedStyle(e).opacity)) === "1", {
      what: "card shown",
    });
    assert.equal(await card.getAttribute("data-placement"), "below");
    const placed = await box(card);
    assert.ok(Math.abs(placed.top - (passage.top - 8 + 40)) < 1, `top ${placed.top} vs ${passage.top - 8 + 40}`);
    assert.ok(placed.left >= 8 - 0.5 && placed.right <= 560 - 8 + 0.5, `card ${placed.left}..${placed.right}`);
    const arrow = await box(page.getByTestId("explanation-arrow"));
    assert.ok(arrow.top < placed.top, "arrow on the top edge");
    await page.keyboard.press("Escape");

    // In a tall window, lower down, a passage at the right end: the card stands above, its right edge 8 px inside.
    await page.setViewportSize({ width: 560, height: 900 });
    await scrollToTop(page.getByTestId("selection-explainer"), 400);
    await select(page, "today.");
    const lower = await page.evaluate(() => window.getSelection().getRangeAt(0).getBoundingClientRect().toJSON());
    await page.getByTestId("explain-button").click();
    await until(async () => (await card.count()) === 1 && (await card.evaluate((e) => getComputedStyle(e).opacity)) === "1", {
      what: "card shown",
    });
    const above = await box(card);
    assert.equal(await card.getAttribute("data-placement"), "above");
    assert.ok(Math.abs(above.bottom - (lower.top - 8)) < 1, `bottom ${above.bottom} vs ${lower.top - 8}`);
    assert.ok(above.right <= 560 - 8 + 0.5 && above.left >= 8 - 0.5, `card ${above.left}..${above.right}`);
    await app.close();
  });

  for (const how of ["Escape", "a navigation click", "starting a recording"]) {
    test(`a late answer after ${how} draws nothing and breaks nothing`, async () => {
      const { app, page } = await withResult();
      // Held until after the reset.
      env.setFault({ route: "POST /api/explain", hold: true });
      await select(page, "the weather");
      await page.getByTestId("explain-button").click();
      await page.getByTestId("explain-loading").waitFor();
      if (how === "Escape") await page.keyboard.press("Escape");
      else if (how === "a navigation click") await page.getByRole("button", { name: "History" }).click();
      else await app.recordButton().click();
      env.standin.faults.clear();
      await until(() => explainRequests()[0]?.answeredAt, { what: "the answer sent" });
      await until(() => page.evaluate(() => performance.now() > 0), { what: "page alive" });
      await settle(page);
      await settle(page);
      assert.equal(await page.getByTestId("explanation-card").count(), 0);
      assert.equal(await page.getByTestId("explain-loading").count(), 0);
      if (how === "starting a recording") {
        assert.match(await app.recordButton().innerText(), /^stop$/i, "still recording");
        await page.getByTestId("rec-badge").waitFor();
      }
      assert.deepEqual(await problemsBesideAutomaticInsights(app), []);
      await app.close();
    });
  }

  test("a new selection while loading: the earlier answer is dropped, the new passage gets its own", async () => {
    const { app, page } = await withResult();
    // Held until the second selection is made (an answer during a drag is the next test).
    env.setFault({ route: "POST /api/explain", hold: true });
    await select(page, "the weather");
    await page.getByTestId("explain-button").click();
    await page.getByTestId("explain-loading").waitFor();
    await select(page, "lovely today");
    await page.getByTestId("explain-button").waitFor();
    env.standin.faults.clear();
    await until(() => explainRequests()[0]?.answeredAt, { what: "the first answer sent" });
    await settle(page);
    await settle(page);
    assert.equal(await page.getByTestId("explanation-card").count(), 0, "no card for the earlier passage");
    await page.getByTestId("explain-button").click();
    await page.getByTestId("explanation-card").waitFor();
    assert.equal(await page.getByTestId("explained-passage").innerText(), '"lovely today"');
    assert.ok((await page.getByTestId("explanation-card").innerText()).includes("lovely / today"));
    assert.deepEqual(await problemsBesideAutomaticInsights(app), []);
    await app.close();
  });

  test("an answer that arrives while the next passage is being dragged over leaves that selection alone", async () => {
    const { app, page } = await withResult();
    // Held until the drag has begun.
    env.setFault({ route: "POST /api/explain", hold: true });
    await select(page, "the weather");
    await page.getByTestId("explain-button").click();
    await page.getByTestId("explain-loading").waitFor();
    const at = TEXT.indexOf("lovely today");
    await drag(page, at, at + "lovely today".length, undefined, () => {
      env.standin.faults.clear();
      return page.getByTestId("explanation-card").waitFor();
    });
    await page.getByTestId("explain-button").waitFor();
    assert.equal(await page.evaluate(() => window.getSelection().toString().trim()), "lovely today");
    assert.equal(await page.getByTestId("explanation-card").count(), 0);
    assert.deepEqual(await problemsBesideAutomaticInsights(app), []);
    await app.close();
  });

  test("Save to learning: a check mark and disabled on 200; enabled and silent on 500; reopening shows the bookmark", async () => {
    const { app, page, session } = await withResult({ id: "tr/7" });
    const open = async () => {
      await select(page, "the weather");
      await page.getByTestId("explain-button").click();
      await page.getByTestId("explanation-card").waitFor();
    };
    const save = page.getByTestId("save-to-learning");
    const saves = () => env.requests("POST /api/learn/tr%2F7/generate");

    env.setFault({ route: "POST /api/learn/:id/generate", status: 500, body: { error: "down" } });
    await open();
    assert.equal(await save.getAttribute("title"), "Save to learning");
    await save.click();
    await until(() => saves().length === 1, { what: "save sent" });
    await until(async () => await save.isEnabled(), { what: "enabled again" });
    assert.equal(await page.getByTestId("saved-mark").count(), 0);
    const [refused] = saves();
    assert.equal(refused.headers["content-type"], "application/json");
    assert.equal(refused.headers.authorization, `Bearer ${session.token}`);
    assert.equal(refused.bodyLength, 0);

    env.setFault({ route: "POST /api/learn/:id/generate", status: 200, body: { learning_insights: null } });
    await save.click();
    await page.getByTestId("saved-mark").waitFor();
    assert.equal(await save.isDisabled(), true);
    await save.click({ force: true });
    await settle(page);
    assert.equal(saves().length, 2, "no second save once saved");

    await page.getByTestId("close-explanation").click();
    await open();
    assert.equal(await page.getByTestId("saved-mark").count(), 0);
    assert.equal(await save.isEnabled(), true);
    // Silent: the browser's own line about the refused request is all the console holds.
    assert.deepEqual(
      (await app.problems()).filter((p) => !p.startsWith("Failed to load resource")),
      [],
    );
    await app.close();
  });
});
