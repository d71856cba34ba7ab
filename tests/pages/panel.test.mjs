// The translation panel page in headless Chromium, served under the shell's policy, inside a fake shell:
// the real internals.js and global.js over a fake native bridge that records every command. Events from
// the main page are delivered through the bridge's dispatch, and the page's own events to "main" are read
// back from the recorded emit_to calls.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { chromium } from "playwright-core";
import { scanAssets } from "../../shell/tools/asset-scan.mjs";
import { LAUNCH } from "./chromium.mjs";
import { installFakeShell } from "./fake-shell/fake-shell.mjs";
import { assertClean, collectErrors, DIST, recordViolations, requireBuilt } from "./page-checks.mjs";
import { servePages } from "./serve-pages.mjs";

requireBuilt("/panel.html", { cspHashes: false });

const WINDOW = { width: 380, height: 240 };
const CONTENT = {
  source: "Je suis content de te voir.",
  translation: "I am glad to see you.",
  sourceLang: "fr",
  targetLang: "en",
};
const SHOTS = process.env.TAMBERLO_SCREENSHOTS ?? "build/screenshots";
const GREEN = "rgb(110, 231, 183)";
const RED = "rgb(252, 165, 165)";
const PLAIN = "rgb(226, 232, 240)";

describe("translation panel page", { timeout: 600_000 }, () => {
  let browser;
  let server;

  before(async () => {
    const scan = scanAssets(DIST);
    server = await servePages(DIST, {
      scripts: scan.scriptHashes,
      pages: Object.fromEntries(scan.pages.map((p) => [p.path, p.hashes])),
    });
    browser = await chromium.launch(LAUNCH);
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  /**
   * Opens the panel at its window size inside the fake shell and waits for its "panel-ready".
   * `lang` seeds tamberlo_ui_lang; `clock` installs Playwright's fake clock, paused once the page is ready;
   * `ready: false` returns without waiting for "panel-ready".
   */
  async function openPanel({ lang, answers = {}, viewport = WINDOW, clock = false, ready = true } = {}) {
    const context = await browser.newContext({ viewport });
    await context.addInitScript(recordViolations);
    if (lang !== undefined) {
      await context.addInitScript((value) => {
        try {
          localStorage.setItem("tamberlo_ui_lang", value);
        } catch {
          // about:blank has no storage of its own
        }
      }, lang);
    }
    const page = await context.newPage();
    const problems = collectErrors(page, server.origin);
    if (clock) await page.clock.install({ time: 0 });
    const shell = await installFakeShell(page, { label: "panel", globalApi: true, answers });
    await page.goto(`${server.origin}/panel.html`, { waitUntil: "load" });
    if (clock) await page.clock.pauseAt(10_000);

    const panel = {
      page,
      shell,
      /** Events the page sent to "main", in order: [{event, payload}]. */
      async sent(event) {
        return (await shell.calls())
          .filter((c) => c.cmd === "plugin:event|emit_to" && c.args.target === "main" && (!event || c.args.event === event))
          .map((c) => ({ event: c.args.event, payload: c.args.payload }));
      },
      async waitForSent(event, count = 1) {
        for (let tries = 0; ; tries++) {
          const found = await panel.sent(event);
          if (found.length >= count) return found;
          if (tries > 200) throw new Error(`the page sent ${found.length} × ${event}, expected ${count}`);
          await (clock ? page.clock.runFor(10) : page.waitForTimeout(10));
        }
      },
      show: (content = CONTENT) => shell.emit("panel-content", content, "panel"),
      flashcardResult: (answer) => shell.emit("panel-flashcard-result", answer, "panel"),
      explainResult: (answer) => shell.emit("panel-explain-result", answer, "panel"),
      /** Lets the page's handler of the last mouse release run (it waits for the current event to end). */
      settle: () => (clock ? page.clock.runFor(1) : page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)))),
      /** Selects a whole pane as a user does, with a triple click. */
      async selectPane(pane) {
        await page.locator(`#${pane}`).click({ clickCount: 3 });
        await panel.settle();
      },
      bar: () => page.locator("#actions"),
      add: () => page.locator("#add"),
      explain: () => page.locator("#explain"),
      box: () => page.locator("#explanation"),
      toast: () => page.locator("#toast"),
      /** The toast's text and colour while it shows, null once it is gone. */
      async toastShown() {
        return page.evaluate(() => {
          const toast = document.getElementById("toast");
          const style = getComputedStyle(toast);
          if (!toast.classList.contains("shown")) return null;
          return { text: toast.textContent, color: style.color };
        });
      },
      async close() {
        try {
          await assertClean(page, problems, { waitMs: 150 });
        } finally {
          await context.close();
        }
      },
    };
    if (ready) await panel.waitForSent("panel-ready");
    return panel;
  }

  /** Runs `body` with a fresh panel, closed (and checked for violations and errors) afterwards. */
  async function withPanel(options, body) {
    const panel = await openPanel(options);
    try {
      await body(panel);
    } finally {
      await panel.close();
    }
  }

  test("announces itself to main with {} only once its subscriptions are in place, then shows the content", async () => {
    await withPanel({ answers: { "plugin:event|listen": { hold: true } }, ready: false }, async (panel) => {
      const { page, shell } = panel;
      const held = () => page.evaluate(() => window.__fakeShell.heldCount("plugin:event|listen"));
      await page.waitForFunction(() => window.__fakeShell.heldCount("plugin:event|listen") === 5);
      assert.deepEqual(
        (await shell.calls())
          .filter((c) => c.cmd === "plugin:event|listen")
          .map((c) => c.args.event)
          .sort(),
        ["panel-clear", "panel-content", "panel-explain-result", "panel-flashcard-result", "tamberlo://window-moved"],
      );
      for (let left = 5; left > 0; left--) {
        // Nothing may be sent while a subscription is open: a negative check, so a short wait of time.
        await page.waitForTimeout(50);
        assert.deepEqual(await panel.sent(), [], `${left} subscriptions still open`);
        await shell.release("plugin:event|listen", { value: null });
      }
      assert.equal(await held(), 0);
      assert.deepEqual(await panel.waitForSent("panel-ready"), [{ event: "panel-ready", payload: {} }]);

      assert.equal(await page.locator("#waiting").textContent(), "Waiting for a recording…");
      await panel.show();
      assert.equal(await page.locator("#waiting").isVisible(), false);
      assert.equal(await page.locator("#source").textContent(), CONTENT.source);
      assert.equal(await page.locator("#translation").textContent(), CONTENT.translation);
      assert.equal(await page.locator("#divider").isVisible(), true);
      assert.equal(await page.locator("#lang").textContent(), "fr → en");
      assert.equal(await page.locator("#lang").innerText(), "FR → EN");

      // Content without a translation is ignored: what is shown stays.
      for (const ignored of [{ ...CONTENT, translation: "" }, { source: "x", sourceLang: "de", targetLang: "it" }, null]) {
        await panel.show(ignored);
        assert.equal(await page.locator("#translation").textContent(), CONTENT.translation);
        assert.equal(await page.locator("#lang").textContent(), "fr → en");
      }

      await panel.show({ source: "", translation: "Only this", sourceLang: "fr", targetLang: "" });
      assert.equal(await page.locator("#source").isVisible(), false);
      assert.equal(await page.locator("#divider").isVisible(), false);
      assert.equal(await page.locator("#translation").textContent(), "Only this");
      assert.equal(await page.locator("#lang").textContent(), "");
    });
  });

  test("a selection is offered up to 200 UTF-16 units, trimmed", async () => {
    const cases = [
      { translation: "a".repeat(200), offered: true },
      { translation: "a".repeat(201), offered: false },
      { translation: "😀".repeat(100), offered: true }, // 100 characters, 200 code units
      { translation: `${"😀".repeat(100)}a`, offered: false }, // 101 characters, 201 code units
      { translation: `   ${"b".repeat(200)}   `, offered: true },
    ];
    await withPanel({}, async (panel) => {
      for (const { translation, offered } of cases) {
        await panel.show({ ...CONTENT, translation });
        await panel.selectPane("translation");
        const what = `${translation.length} code units`;
        assert.equal(await panel.bar().isVisible(), offered, what);
        if (!offered) continue;
        await panel.add().click();
        const [{ payload }] = (await panel.sent("panel-flashcard-request")).slice(-1);
        assert.equal(payload.text, translation.trim(), what);
        await panel.flashcardResult({ status: "added" });
      }
    });
  });

  test("the pane is where the selection began: source offers add only; a drag across counts from its start", async () => {
    await withPanel({}, async (panel) => {
      const { page } = panel;
      await panel.show();
      await panel.selectPane("source");
      assert.equal(await panel.add().isVisible(), true);
      assert.equal(await panel.explain().isVisible(), false);
      assert.equal(await panel.add().textContent(), "+ Flashcard");

      // A point on character `index` of a pane's text, in window pixels.
      const pointAt = (pane, index) =>
        page.evaluate(
          ([id, at]) => {
            const range = document.createRange();
            const text = document.getElementById(id).firstChild;
            range.setStart(text, at);
            range.setEnd(text, at + 1);
            const r = range.getBoundingClientRect();
            // Just inside the character's left edge: the caret lands before it.
            return { x: r.left + 1, y: r.top + r.height / 2 };
          },
          [pane, index],
        );
      const drag = async (from, to) => {
        await page.mouse.move(from.x, from.y);
        await page.mouse.down();
        await page.mouse.move(to.x, to.y, { steps: 8 });
        await page.mouse.up();
        await panel.settle();
      };

      // A plain click first: a press inside a selection would drag the selected text instead.
      await page.locator("#translation").click();
      await panel.settle();
      await drag(await pointAt("source", 3), await pointAt("translation", 8));
      assert.equal(await panel.add().isVisible(), true);
      assert.equal(await panel.explain().isVisible(), false, "a drag begun in the source is a source selection");
      await panel.add().click();
      const [forward] = await panel.waitForSent("panel-flashcard-request");
      assert.equal(forward.payload.pane, "source");
      assert.match(forward.payload.text, /^suis content de te voir\.\s+I am gla$/);
      await panel.flashcardResult({ status: "added" });

      await drag(await pointAt("translation", 8), await pointAt("source", 3));
      assert.equal(await panel.explain().isVisible(), true, "the same passage selected backwards is a translation selection");
      await panel.add().click();
      const [, backward] = await panel.waitForSent("panel-flashcard-request", 2);
      assert.equal(backward.payload.pane, "translation");
      assert.equal(backward.payload.text, forward.payload.text);
    });
  });

  test("nothing is offered for a selection outside both panes or before any content", async () => {
    await withPanel({}, async (panel) => {
      const { page } = panel;
      await page.locator("#waiting").click({ clickCount: 3 });
      await panel.settle();
      assert.equal(await panel.bar().isVisible(), false, "no content yet");
      await panel.show();
      await page.locator("#title").click({ clickCount: 3 });
      await panel.settle();
      assert.equal(await panel.bar().isVisible(), false, "the header is no pane");
      await panel.selectPane("translation");
      assert.equal(await panel.bar().isVisible(), true);
      // A plain click collapses the selection: the offer goes.
      await page.locator("#translation").click();
      await panel.settle();
      assert.equal(await panel.bar().isVisible(), false);
    });
  });

  test("the requests carry exactly their keys in order, then an increasing requestId", async () => {
    await withPanel({}, async (panel) => {
      await panel.show({ source: "Bonjour tout le monde", translation: "Hello everyone", sourceLang: "fr", targetLang: "en" });
      await panel.selectPane("translation");
      await panel.add().click();
      assert.equal(await panel.add().textContent(), "Adding…");
      assert.equal(await panel.add().isDisabled(), true);
      assert.equal(await panel.explain().isDisabled(), true);
      const [flashcard] = await panel.waitForSent("panel-flashcard-request");
      assert.deepEqual(Object.keys(flashcard.payload), ["text", "pane", "sourceLang", "targetLang", "requestId"]);
      assert.deepEqual(flashcard.payload, {
        text: "Hello everyone",
        pane: "translation",
        sourceLang: "fr",
        targetLang: "en",
        requestId: flashcard.payload.requestId,
      });
      assert.equal(typeof flashcard.payload.requestId, "number");
      await panel.flashcardResult({
        status: "added",
        term: "Bonjour",
        translation: "Hello",
        requestId: flashcard.payload.requestId,
      });

      await panel.selectPane("translation");
      await panel.explain().click();
      assert.equal(await panel.explain().textContent(), "Analyzing…");
      assert.equal(await panel.add().isDisabled(), true);
      const [explain] = await panel.waitForSent("panel-explain-request");
      assert.deepEqual(Object.keys(explain.payload), ["text", "source", "translation", "sourceLang", "targetLang", "requestId"]);
      assert.deepEqual(explain.payload, {
        text: "Hello everyone",
        source: "Bonjour tout le monde",
        translation: "Hello everyone",
        sourceLang: "fr",
        targetLang: "en",
        requestId: explain.payload.requestId,
      });
      assert.ok(explain.payload.requestId > flashcard.payload.requestId);
    });
  });

  test("flashcard answers end the request with their toast and clear the selection", async () => {
    const cases = [
      [{ status: "added", term: "voir", translation: "see" }, "Added to your deck ✓", GREEN],
      [{ status: "exists", term: "voir" }, "Already in your deck", PLAIN],
      [{ status: "error" }, "Could not add the card", RED],
      [{ status: "surprise" }, "Could not add the card", RED],
      [{}, "Could not add the card", RED],
    ];
    await withPanel({}, async (panel) => {
      await panel.show();
      for (const [answer, text, color] of cases) {
        await panel.selectPane("translation");
        await panel.add().click();
        const [request] = (await panel.waitForSent("panel-flashcard-request")).slice(-1);
        await panel.flashcardResult({ ...answer, requestId: request.payload.requestId });
        assert.deepEqual(await panel.toastShown(), { text, color }, JSON.stringify(answer));
        assert.equal(await panel.bar().isVisible(), false);
        assert.equal(await panel.page.evaluate(() => getSelection().toString()), "");
      }
    });
  });

  test("the toast goes 2500 ms after the latest one was shown", async () => {
    await withPanel({ clock: true }, async (panel) => {
      await panel.show();
      await panel.flashcardResult({ status: "added" });
      await panel.page.clock.runFor(2000);
      await panel.flashcardResult({ status: "exists" });
      await panel.page.clock.runFor(2499);
      assert.equal((await panel.toastShown())?.text, "Already in your deck", "the second toast restarted the time");
      await panel.page.clock.runFor(1);
      assert.equal(await panel.toastShown(), null);
      await panel.toast().waitFor({ state: "hidden" });
    });
  });

  test("a request that cannot be sent ends at once with its error toast", async () => {
    const answers = { "plugin:event|emit_to": { error: "window not found: main" } };
    await withPanel({ answers }, async (panel) => {
      // panel-ready failed too, and was ignored: the page still works.
      await panel.show();
      await panel.selectPane("translation");
      await panel.add().click();
      await panel.page.waitForFunction(() => document.getElementById("toast").classList.contains("shown"));
      assert.deepEqual(await panel.toastShown(), { text: "Could not add the card", color: RED });
      assert.equal(await panel.bar().isVisible(), false);

      await panel.selectPane("translation");
      await panel.explain().click();
      await panel.page.waitForFunction(() => document.getElementById("toast").textContent === "Explanation failed");
      assert.equal(await panel.bar().isVisible(), false);
      assert.equal(await panel.box().isVisible(), false);
    });
  });

  test("while a request is out no new selection is offered; only Escape or new content end it", async () => {
    await withPanel({}, async (panel) => {
      const { page } = panel;
      await panel.show();
      await panel.selectPane("translation");
      await panel.add().click();
      await panel.waitForSent("panel-flashcard-request");

      // Never answered: the buttons stay disabled whatever the user selects.
      await panel.selectPane("source");
      // The selection's handler has run (selectPane lets it); the bar must not change: a negative check, so
      // a further wait of time.
      await page.waitForTimeout(300);
      assert.equal(await panel.bar().isVisible(), true);
      assert.equal(await panel.add().isDisabled(), true);
      assert.equal(await panel.add().textContent(), "Adding…");
      assert.equal(await panel.explain().isVisible(), true, "still the translation selection's bar");
      await panel.add().click({ force: true });
      assert.equal((await panel.sent("panel-flashcard-request")).length, 1);

      await page.keyboard.press("Escape");
      assert.equal(await panel.bar().isVisible(), false);
      await panel.selectPane("source");
      assert.equal(await panel.add().isEnabled(), true, "Escape ended busy");
      assert.equal(await panel.add().textContent(), "+ Flashcard");

      await panel.add().click();
      await panel.waitForSent("panel-flashcard-request", 2);
      await panel.show({ ...CONTENT, translation: "Something new" });
      assert.equal(await panel.bar().isVisible(), false);
      await panel.selectPane("translation");
      assert.equal(await panel.add().isEnabled(), true, "new content ended busy");
    });
  });

  test("after new content a late answer to the latest request still shows a toast, never an explanation", async () => {
    await withPanel({}, async (panel) => {
      await panel.show();
      await panel.selectPane("translation");
      await panel.add().click();
      const [card] = await panel.waitForSent("panel-flashcard-request");
      await panel.show({ ...CONTENT, translation: "Next one" });
      await panel.flashcardResult({ status: "added", requestId: card.payload.requestId });
      assert.equal((await panel.toastShown())?.text, "Added to your deck ✓");

      await panel.selectPane("translation");
      await panel.explain().click();
      const [question] = await panel.waitForSent("panel-explain-request");
      await panel.show({ ...CONTENT, translation: "And another" });
      await panel.explainResult({ status: "ok", explanation: { level: "B1" }, requestId: question.payload.requestId });
      assert.equal(await panel.box().isVisible(), false);
      assert.deepEqual(await panel.toastShown(), { text: "Explanation failed", color: RED });

      // An older main page echoes no id: its answers are taken as before.
      await panel.flashcardResult({ status: "exists" });
      assert.equal((await panel.toastShown())?.text, "Already in your deck");
    });
  });

  test("an answer to an earlier request is not shown for the request that replaced it", async () => {
    await withPanel({}, async (panel) => {
      const { page } = panel;
      await panel.show({
        source: "Il pleut des cordes.",
        translation: "It is raining cats and dogs.",
        sourceLang: "fr",
        targetLang: "en",
      });
      await panel.selectPane("translation");
      await panel.explain().click();
      const [first] = await panel.waitForSent("panel-explain-request");
      await page.keyboard.press("Escape");
      await panel.selectPane("source");
      await panel.add().click();
      const [second] = await panel.waitForSent("panel-flashcard-request");
      assert.ok(second.payload.requestId > first.payload.requestId);

      // The first request's answers are late: the second request stays busy, nothing is shown.
      await panel.explainResult({ status: "ok", explanation: { level: "C1" }, requestId: first.payload.requestId });
      await panel.flashcardResult({ status: "added", requestId: first.payload.requestId });
      assert.equal(await panel.box().isVisible(), false);
      assert.equal(await panel.toastShown(), null);
      assert.equal(await panel.add().textContent(), "Adding…");
      assert.equal(await panel.add().isDisabled(), true);

      await panel.flashcardResult({ status: "exists", requestId: second.payload.requestId });
      assert.equal((await panel.toastShown())?.text, "Already in your deck");
      assert.equal(await panel.bar().isVisible(), false);

      // An explanation that arrives after its request was given up and a new passage was selected does
      // not open over the new passage.
      await panel.selectPane("translation");
      await panel.explain().click();
      const [third] = await panel.waitForSent("panel-explain-request", 2).then((all) => all.slice(-1));
      await page.keyboard.press("Escape");
      await panel.selectPane("source");
      await panel.explainResult({ status: "ok", explanation: { level: "A2" }, requestId: third.payload.requestId });
      assert.equal(await panel.box().isVisible(), false);
      assert.equal((await panel.toastShown())?.text, "Explanation failed");
    });
  });

  test("a send that fails after a newer request was sent leaves the newer one alone", async () => {
    await withPanel({}, async (panel) => {
      const { page, shell } = panel;
      await panel.show();
      await shell.answer("plugin:event|emit_to", { hold: true });
      await panel.selectPane("translation");
      await panel.explain().click();
      await page.keyboard.press("Escape");
      await panel.selectPane("translation");
      await panel.add().click();
      const settledSends = async () => (await shell.calls()).filter((c) => c.cmd === "plugin:event|emit_to" && c.settled).length;
      const before = await settledSends();
      await shell.release("plugin:event|emit_to", { error: "window not found: main" });
      // The failure has reached the page, and its handler has had its turn.
      await page.waitForFunction(
        (count) => window.__fakeShell.calls.filter((c) => c.cmd === "plugin:event|emit_to" && c.settled).length > count,
        before,
      );
      await panel.settle();
      assert.equal(await panel.toastShown(), null);
      assert.equal(await panel.add().textContent(), "Adding…");
      await shell.release("plugin:event|emit_to", { error: "window not found: main" });
      await page.waitForFunction(() => document.getElementById("toast").classList.contains("shown"));
      assert.equal((await panel.toastShown())?.text, "Could not add the card");
      assert.equal(await panel.bar().isVisible(), false);
    });
  });

  test("the explanation box shows the fields present, as text, and closes by its button, a press outside or Escape", async () => {
    await withPanel({}, async (panel) => {
      const { page } = panel;
      const rows = () =>
        page
          .locator("#explanation .row")
          .evaluateAll((all) =>
            all.map((row) => [
              row.querySelector(".row-label").textContent,
              [...row.querySelector(".row-value").children].map((c) => c.textContent),
              row.querySelector(".row-value").textContent,
            ]),
          );
      const ask = async (explanation) => {
        await panel.selectPane("translation");
        await panel.explain().click();
        const [request] = (await panel.waitForSent("panel-explain-request")).slice(-1);
        await panel.explainResult({ status: "ok", explanation, requestId: request.payload.requestId });
      };
      await panel.show();
      await ask({
        level: "B2",
        literal: "I am glad of to-you see",
        structure: "être content de + inf.",
        explanation: "Content de takes an infinitive.",
        alternatives: ["Nice to see you", "Good to see you"],
      });
      assert.equal(await panel.box().isVisible(), true);
      assert.equal(await panel.bar().isVisible(), false);
      assert.equal(await page.evaluate(() => getSelection().toString()), "");
      assert.equal(await page.locator("#explanation .level").textContent(), "B2");
      assert.equal(await page.locator("#explanation .quote").textContent(), "“I am glad to see you.”");
      assert.deepEqual(await rows(), [
        ["Literal", ["I am glad of to-you see"], "I am glad of to-you see"],
        ["Structure", ["être content de + inf."], "être content de + inf."],
        ["Why", [], "Content de takes an infinitive."],
        ["Alternatives", ["Nice to see you", "Good to see you"], "Nice to see youGood to see you"],
      ]);
      await page.locator("#explanation .close").click();
      assert.equal(await panel.box().isVisible(), false);

      await ask({ explanation: "Only why.", alternatives: [] });
      assert.equal(await page.locator("#explanation .level").count(), 0);
      assert.deepEqual(await rows(), [["Why", [], "Only why."]]);
      const shown = await panel.box().evaluate((el) => el.getBoundingClientRect().toJSON());
      await page.mouse.click(shown.left + 10, shown.top > 14 ? shown.top - 6 : shown.bottom + 6);
      assert.equal(await panel.box().isVisible(), false, "a press outside the box closes it");

      await ask({ level: "A1" });
      assert.equal(await page.locator("#explanation .quote").textContent(), "“I am glad to see you.”");
      assert.deepEqual(await rows(), []);
      await page.locator("#explanation .quote").click();
      assert.equal(await panel.box().isVisible(), true, "a press inside keeps it");
      await page.keyboard.press("Escape");
      assert.equal(await panel.box().isVisible(), false);

      // An explanation with nothing to show explains nothing: the failure, as for none.
      for (const answer of [
        { status: "ok" },
        { status: "error" },
        { status: "ok", explanation: null },
        { status: "ok", explanation: {} },
      ]) {
        await panel.selectPane("translation");
        await panel.explain().click();
        await panel.explainResult(answer);
        assert.equal(await panel.box().isVisible(), false, JSON.stringify(answer));
        assert.deepEqual(await panel.toastShown(), { text: "Explanation failed", color: RED });
      }
    });
  });

  test("the bar and the box are placed by the selection and kept inside the window", async () => {
    const tall = { width: 380, height: 600 };
    await withPanel({ viewport: tall }, async (panel) => {
      const { page } = panel;
      const boxOf = (selector) => page.locator(selector).evaluate((el) => el.getBoundingClientRect().toJSON());
      const selectionRect = () => page.evaluate(() => getSelection().getRangeAt(0).getBoundingClientRect().toJSON());
      const inside = (r, edge) =>
        r.left >= edge && r.top >= edge && r.right <= tall.width - edge && r.bottom <= tall.height - edge;

      // A short translation near the top: the bar just below it, the box below it too (no room above).
      await panel.show({ ...CONTENT, source: "", translation: "Hi" });
      await panel.selectPane("translation");
      const near = await selectionRect();
      const bar = await boxOf("#actions");
      assert.ok(Math.abs(bar.top - (near.bottom + 6)) < 1, `bar top ${bar.top}, selection bottom ${near.bottom}`);
      assert.ok(inside(bar, 6));
      await panel.explain().click();
      await panel.explainResult({ status: "ok", explanation: { explanation: "A greeting." } });
      const below = await boxOf("#explanation");
      assert.ok(Math.abs(below.top - (near.bottom + 8)) < 1, `box top ${below.top}, selection bottom ${near.bottom}`);
      assert.equal(below.width, 340);
      assert.ok(inside(below, 8));
      await page.keyboard.press("Escape");

      // Further down, with room above: the box stands above the passage, centred on it unless clamped.
      await panel.show({ ...CONTENT, source: "Ligne.\n".repeat(16), translation: "Hi there" });
      await panel.selectPane("translation");
      const low = await selectionRect();
      await panel.explain().click();
      await panel.explainResult({ status: "ok", explanation: { explanation: "A greeting." } });
      const above = await boxOf("#explanation");
      assert.ok(Math.abs(above.bottom - (low.top - 8)) < 1, `box bottom ${above.bottom}, selection top ${low.top}`);
      assert.ok(inside(above, 8));
      const centre = low.left + low.width / 2;
      const free = centre - 170 >= 8 && centre + 170 <= tall.width - 8;
      if (free) assert.ok(Math.abs(above.left + above.width / 2 - centre) < 1);
      else assert.ok(above.left === 8 || Math.abs(above.right - (tall.width - 8)) < 1);
    });

    // A narrow window: the box is the window width less 16 px.
    await withPanel({ viewport: { width: 300, height: 240 } }, async (panel) => {
      await panel.show();
      await panel.selectPane("translation");
      await panel.explain().click();
      await panel.explainResult({ status: "ok", explanation: { level: "A1" } });
      const box = await panel.box().evaluate((el) => el.getBoundingClientRect().toJSON());
      assert.deepEqual([box.left, box.width], [8, 284]);
    });
  });

  test("the window position is stored in logical pixels 300 ms after the last move", async () => {
    const answers = {
      "plugin:window|outer_position": { value: { x: 1501, y: 301 } },
      "plugin:window|scale_factor": { value: 1.5 },
    };
    await withPanel({ answers, clock: true }, async (panel) => {
      const { page, shell } = panel;
      const stored = () => page.evaluate(() => localStorage.getItem("tamberlo_panel_pos"));
      await shell.emit("tamberlo://window-moved", { x: 1400, y: 300 }, "panel");
      await page.clock.runFor(299);
      await shell.emit("tamberlo://window-moved", { x: 1501, y: 301 }, "panel");
      await page.clock.runFor(299);
      assert.equal(await stored(), null, "every move restarts the timer");
      assert.deepEqual(await shell.commandNames(["plugin:window|outer_position"]), []);
      await page.clock.runFor(1);
      for (let tries = 0; (await stored()) === null && tries < 50; tries++) await page.clock.runFor(10);
      assert.equal(await stored(), "1001,201");
      const asked = (await shell.commands()).filter((c) => c.cmd.startsWith("plugin:window|"));
      assert.deepEqual(asked.map((c) => [c.cmd, c.args]).sort(), [
        ["plugin:window|outer_position", { label: "panel" }],
        ["plugin:window|scale_factor", { label: "panel" }],
      ]);

      // Halves go toward positive infinity; a failing question leaves the stored value alone.
      await shell.answer("plugin:window|outer_position", { value: { x: -3, y: 3 } });
      await shell.answer("plugin:window|scale_factor", { value: 2 });
      await shell.emit("tamberlo://window-moved", {}, "panel");
      await page.clock.runFor(300);
      for (let tries = 0; (await stored()) === "1001,201" && tries < 50; tries++) await page.clock.runFor(10);
      assert.equal(await stored(), "-1,2");
      await shell.answer("plugin:window|outer_position", { error: "no such window" });
      await shell.emit("tamberlo://window-moved", {}, "panel");
      await page.clock.runFor(400);
      assert.equal(await stored(), "-1,2");
    });
  });

  test("the texts follow tamberlo_ui_lang: fr, es, and English for anything else", async () => {
    const cases = [
      [
        "fr",
        {
          title: "Traduction",
          waiting: "En attente d’un enregistrement…",
          add: "+ Fiche",
          explain: "💡 Expliquer",
          adding: "Ajout…",
          added: "Ajoutée au paquet ✓",
          row: "Pourquoi",
          close: ["Fermer", "Fermer"],
          closeBox: ["Fermer l’explication", "Fermer l’explication"],
        },
      ],
      [
        "es",
        {
          title: "Traducción",
          waiting: "Esperando una grabación…",
          add: "+ Ficha",
          explain: "💡 Explicar",
          adding: "Añadiendo…",
          added: "Añadida al mazo ✓",
          row: "Por qué",
          close: ["Cerrar", "Cerrar"],
          closeBox: ["Cerrar la explicación", "Cerrar la explicación"],
        },
      ],
      [
        "de",
        {
          title: "Translation",
          waiting: "Waiting for a recording…",
          add: "+ Flashcard",
          explain: "💡 Explain",
          adding: "Adding…",
          added: "Added to your deck ✓",
          row: "Why",
          close: ["Close", "Close"],
          closeBox: ["Close the explanation", "Close the explanation"],
        },
      ],
    ];
    for (const [lang, texts] of cases) {
      await withPanel({ lang }, async (panel) => {
        const { page } = panel;
        const seen = { title: await page.locator("#title").textContent(), waiting: await page.locator("#waiting").textContent() };
        await panel.show();
        await panel.selectPane("translation");
        seen.add = await panel.add().textContent();
        seen.explain = await panel.explain().textContent();
        await panel.add().click();
        seen.adding = await panel.add().textContent();
        await panel.flashcardResult({ status: "added" });
        seen.added = (await panel.toastShown()).text;
        await panel.selectPane("translation");
        await panel.explain().click();
        await panel.explainResult({ status: "ok", explanation: { explanation: "…" } });
        seen.row = await page.locator("#explanation .row-label").textContent();
        // The two ✕ buttons: the tooltip and the name a screen reader gives.
        const named = async (button) => [await button.getAttribute("title"), await button.getAttribute("aria-label")];
        seen.close = await named(page.locator("#close"));
        seen.closeBox = await named(page.locator("#explanation .close"));
        await page.getByRole("button", { name: texts.closeBox[0], exact: true }).click();
        assert.equal(await panel.box().isVisible(), false, "the box's ✕ found by its name closes it");
        assert.deepEqual(seen, texts, lang);
      });
    }
  });

  test("markup in any field shows as literal text", async () => {
    const markup = (name) => `<img src=x onerror="window.__ran='${name}'"><b>${name}</b>`;
    await withPanel({}, async (panel) => {
      const { page } = panel;
      await panel.show({
        source: markup("source"),
        translation: markup("translation"),
        sourceLang: "<i>fr</i>",
        targetLang: "<u>en</u>",
      });
      await panel.selectPane("translation");
      await panel.explain().click();
      await panel.explainResult({
        status: "ok",
        explanation: {
          level: markup("level"),
          literal: markup("literal"),
          structure: markup("structure"),
          explanation: markup("why"),
          alternatives: [markup("alt")],
        },
      });
      assert.equal(await page.locator("#source").textContent(), markup("source"));
      assert.equal(await page.locator("#translation").textContent(), markup("translation"));
      assert.equal(await page.locator("#lang").textContent(), "<i>fr</i> → <u>en</u>");
      assert.equal(await page.locator("#explanation .quote").textContent(), `“${markup("translation")}”`);
      assert.deepEqual(
        await page.locator("#explanation .row-value").allTextContents(),
        ["literal", "structure", "why", "alt"].map(markup),
      );
      assert.equal(await page.locator("#explanation .level").textContent(), markup("level"));
      assert.equal(await page.locator("img, b, i, u").count(), 0);
      // No script may run later either: a negative check, so a short wait of time.
      await page.waitForTimeout(100);
      assert.equal(await page.evaluate(() => window.__ran), undefined);
    });
  });

  test("the card's corners are square on an Apple system only", async () => {
    for (const [platform, radius] of [
      ["MacIntel", "0px"],
      ["Linux x86_64", "16px"],
    ]) {
      const context = await browser.newContext({ viewport: WINDOW });
      try {
        await context.addInitScript(
          (name) => Object.defineProperty(Navigator.prototype, "platform", { get: () => name }),
          platform,
        );
        const page = await context.newPage();
        await page.goto(`${server.origin}/panel.html`);
        assert.equal(await page.locator("#card").evaluate((el) => getComputedStyle(el).borderTopLeftRadius), radius, platform);
      } finally {
        await context.close();
      }
    }
  });

  test("the header drags the window, its close button hides the panel instead", async () => {
    await withPanel({ answers: { hide_translation_panel: { error: "no panel" } } }, async (panel) => {
      const { page, shell } = panel;
      await page.locator("#title").hover();
      await page.mouse.down();
      await page.mouse.up();
      await shell.waitForCall("plugin:window|start_dragging");
      assert.equal(await page.locator(".header").evaluate((el) => getComputedStyle(el).cursor), "grab");

      assert.equal(await page.locator("#close").getAttribute("title"), "Close");
      await page.locator("#close").click();
      await shell.waitForCall("hide_translation_panel");
      assert.deepEqual(await shell.commandNames(["plugin:window|start_dragging", "hide_translation_panel"]), [
        "plugin:window|start_dragging",
        "hide_translation_panel",
      ]);
      // Its failure is ignored: close() below finds no error in the console.
    });
  });

  /** Asks for an explanation of the whole translation and answers it with `explanation`. */
  async function explainWith(panel, explanation) {
    await panel.selectPane("translation");
    await panel.explain().click();
    const [request] = (await panel.waitForSent("panel-explain-request")).slice(-1);
    await panel.explainResult({ status: "ok", explanation, requestId: request.payload.requestId });
  }

  test("panel-clear drops the content, the request waited for, the box and the toast: the first state again", async () => {
    await withPanel({}, async (panel) => {
      const { page } = panel;
      await panel.show();
      await explainWith(panel, { explanation: "Why." });
      await panel.flashcardResult({ status: "exists" });
      await panel.selectPane("translation");
      await panel.add().click();
      const [request] = await panel.waitForSent("panel-flashcard-request");

      await panel.shell.emit("panel-clear", {}, "panel");
      assert.deepEqual(
        await page.evaluate(() =>
          ["waiting", "source", "divider", "translation", "actions", "explanation"].map((id) => [
            id,
            !document.getElementById(id).hidden,
          ]),
        ),
        [
          ["waiting", true],
          ["source", false],
          ["divider", false],
          ["translation", false],
          ["actions", false],
          ["explanation", false],
        ],
      );
      assert.equal(await page.locator("#waiting").textContent(), "Waiting for a recording…");
      assert.equal(await page.locator("#lang").textContent(), "");
      assert.equal(await panel.toastShown(), null);
      assert.equal(await page.evaluate(() => document.body.innerText.includes("I am glad")), false);

      // The answer to the request that was waited for belongs to the past: nothing shows.
      await panel.flashcardResult({ status: "added", requestId: request.payload.requestId });
      assert.equal(await panel.toastShown(), null);
      // Nothing can be selected until new content comes; then everything works as before.
      await page.locator("#waiting").click({ clickCount: 3 });
      await panel.settle();
      assert.equal(await panel.bar().isVisible(), false);
      await panel.show({ ...CONTENT, translation: "A new user's text" });
      await panel.selectPane("translation");
      assert.equal(await panel.add().isEnabled(), true);
      assert.equal(await panel.add().textContent(), "+ Flashcard");
    });
  });

  test("a request the main page never answers ends after 35 s with its failure; its late answer shows nothing", async () => {
    await withPanel({ clock: true }, async (panel) => {
      const { page } = panel;
      await panel.show();
      for (const [button, event, failure] of [
        [panel.add(), "panel-flashcard-request", "Could not add the card"],
        [panel.explain(), "panel-explain-request", "Explanation failed"],
      ]) {
        await panel.selectPane("translation");
        await button.click();
        const [request] = (await panel.waitForSent(event)).slice(-1);
        await page.clock.runFor(34_999);
        assert.equal(await button.isDisabled(), true, `${event} still waited for`);
        assert.equal(await panel.toastShown(), null);
        await page.clock.runFor(1);
        assert.deepEqual(await panel.toastShown(), { text: failure, color: RED });
        assert.equal(await panel.bar().isVisible(), false);
        await (event === "panel-flashcard-request" ? panel.flashcardResult : panel.explainResult)({
          status: event === "panel-flashcard-request" ? "added" : "ok",
          explanation: { literal: "late" },
          requestId: request.payload.requestId,
        });
        assert.deepEqual(await panel.toastShown(), { text: failure, color: RED });
        assert.equal(await panel.box().isVisible(), false);
        await page.clock.runFor(3000);
      }
      // An answer in time clears the limit: nothing fires later.
      await panel.selectPane("translation");
      await panel.add().click();
      const [answered] = (await panel.waitForSent("panel-flashcard-request")).slice(-1);
      await panel.flashcardResult({ status: "exists", requestId: answered.payload.requestId });
      await page.clock.runFor(2500);
      await panel.selectPane("translation");
      await panel.add().click();
      await page.clock.runFor(30_000);
      assert.equal(await panel.add().textContent(), "Adding…", "the earlier request's limit did not end this one");
    });
  });

  test("the texts follow a change of tamberlo_ui_lang made by another page while the panel is open", async () => {
    await withPanel({}, async (panel) => {
      const { page } = panel;
      // The main page: another document of the same origin, sharing the storage.
      const main = await page.context().newPage();
      await main.goto(`${server.origin}/panel.html`);
      const switchTo = async (lang) => {
        await main.evaluate((value) => localStorage.setItem("tamberlo_ui_lang", value), lang);
        await page.waitForFunction((title) => document.getElementById("title").textContent === title, TITLES[lang]);
      };
      const TITLES = { fr: "Traduction", es: "Traducción", de: "Translation", en: "Translation" };
      await switchTo("fr");
      assert.equal(await page.locator("#waiting").textContent(), "En attente d’un enregistrement…");

      await panel.show();
      await explainWith(panel, { literal: "Je suis", alternatives: ["Ravi de te voir"] });
      await panel.flashcardResult({ status: "error" });
      const labels = () => page.locator("#explanation .row-label").allTextContents();
      assert.deepEqual(await labels(), ["Littéral", "Alternatives"]);
      assert.equal(await page.locator("#close").getAttribute("aria-label"), "Fermer");
      await switchTo("es");
      assert.deepEqual(await labels(), ["Literal", "Alternativas"]);
      assert.deepEqual(
        await page.locator("#close, #explanation .close").evaluateAll((all) => all.map((b) => [b.title, b.ariaLabel])),
        [
          ["Cerrar", "Cerrar"],
          ["Cerrar la explicación", "Cerrar la explicación"],
        ],
      );
      assert.equal((await panel.toastShown()).text, "No se pudo añadir");

      await page.keyboard.press("Escape");
      await panel.selectPane("translation");
      assert.deepEqual([await panel.add().textContent(), await panel.explain().textContent()], ["+ Ficha", "💡 Explicar"]);
      await panel.add().click();
      assert.equal(await panel.add().textContent(), "Añadiendo…");
      // Any other value reads as English, busy state and all.
      await switchTo("de");
      assert.deepEqual([await panel.add().textContent(), await panel.explain().textContent()], ["Adding…", "💡 Explain"]);
      await main.close();
    });
  });

  test("an explanation opened while a toast shows is not covered by it", async () => {
    await withPanel({}, async (panel) => {
      const { page } = panel;
      // No room above the passage: the box is pushed up from the bottom edge, over where the toast sits.
      await panel.show({ ...CONTENT, source: "Salut, toi. Ça va ?", translation: "Hi there" });
      await panel.selectPane("translation");
      await panel.add().click();
      const [request] = await panel.waitForSent("panel-flashcard-request");
      await panel.flashcardResult({ status: "added", requestId: request.payload.requestId });
      assert.equal((await panel.toastShown()).text, "Added to your deck ✓");
      await explainWith(panel, {
        level: "A1",
        literal: "Salut",
        structure: "interjection",
        explanation: "A short greeting, used between friends and with people you know well.",
        alternatives: ["Hello", "Hey", "Good day", "Howdy"],
      });
      const row = await page
        .locator("#explanation .row")
        .filter({ hasText: "Alternatives" })
        .evaluate((el) => el.getBoundingClientRect().toJSON());
      const toast = await panel.toast().evaluate((el) => el.getBoundingClientRect().toJSON());
      const overlaps = toast.left < row.right && row.left < toast.right && toast.top < row.bottom && row.top < toast.bottom;
      assert.ok(overlaps, "the layout of this case puts the toast's place over the row");
      assert.equal(await panel.toastShown(), null, "the toast no longer shows over the box");
    });
  });

  test("odd payloads from the main page: what the panel shows for each, and it keeps working", async () => {
    const contents = [
      [
        "a missing source",
        { translation: "Only the translation", sourceLang: "fr", targetLang: "en" },
        "Only the translation",
        "fr → en",
      ],
      ["null where text is expected", { source: null, translation: "T", sourceLang: null, targetLang: "en" }, "T", ""],
      ["numbers as text", { source: 12, translation: 3.5, sourceLang: "fr", targetLang: "en" }, "3.5", "fr → en"],
      ["an unknown extra key", { ...CONTENT, html: "<b>x</b>", requestId: 4 }, CONTENT.translation, "fr → en"],
      ["an empty object", {}, null],
      ["a list where an object is expected", [CONTENT], null],
      ["an object where the translation is expected", { ...CONTENT, translation: { text: "x" } }, null],
    ];
    await withPanel({}, async (panel) => {
      const { page } = panel;
      await panel.show({ ...CONTENT, translation: "Before" });
      for (const [name, payload, translation, lang] of contents) {
        await panel.show(payload);
        const shown = await page.locator("#translation").textContent();
        assert.equal(shown, translation ?? "Before", name);
        if (translation !== null) assert.equal(await page.locator("#lang").textContent(), lang, name);
        await panel.show({ ...CONTENT, translation: "Before" });
      }

      const explanations = [
        ["a missing optional field", { literal: "Je suis" }, [["Literal", "Je suis"]]],
        ["null where text is expected", { level: null, literal: null, explanation: "Why" }, [["Why", "Why"]]],
        [
          "numbers as text",
          { level: 2, structure: 7, alternatives: [1, "two"] },
          [
            ["Structure", "7"],
            ["Alternatives", "1two"],
          ],
        ],
        ["an unknown extra key", { explanation: "Why", model: { name: "m" } }, [["Why", "Why"]]],
        ["an empty object", {}, null],
        ["a list where an object is expected", ["Why"], null],
        ["a list of odd alternatives", { alternatives: [null, {}, "", ["x"], "ok"] }, [["Alternatives", "ok"]]],
      ];
      for (const [name, explanation, rows] of explanations) {
        await explainWith(panel, explanation);
        if (rows === null) {
          assert.equal(await panel.box().isVisible(), false, name);
          assert.equal((await panel.toastShown()).text, "Explanation failed", name);
        } else {
          const seen = await page
            .locator("#explanation .row")
            .evaluateAll((all) =>
              all.map((row) => [row.querySelector(".row-label").textContent, row.querySelector(".row-value").textContent]),
            );
          assert.deepEqual(seen, rows, name);
          await page.keyboard.press("Escape");
        }
      }

      for (const answer of [[{ status: "added" }], { status: ["added"] }, { status: null }]) {
        await panel.selectPane("translation");
        await panel.add().click();
        await panel.flashcardResult(answer);
        assert.deepEqual(await panel.toastShown(), { text: "Could not add the card", color: RED }, JSON.stringify(answer));
      }
      await panel.selectPane("translation");
      assert.equal(await panel.add().isEnabled(), true);
    });
  });

  test("long unbroken texts stay inside the window: nothing wider than its box, no sideways scroll", async () => {
    const long = (word, n) => word.repeat(n);
    await withPanel({}, async (panel) => {
      const { page } = panel;
      await panel.show({
        source: `https://example.com/${long("path", 40)}`,
        translation: long("Donaudampfschifffahrtsgesellschaft", 5),
        sourceLang: long("fr", 30),
        targetLang: long("en", 30),
      });
      await explainWith(panel, {
        level: long("B2", 40),
        literal: long("wörtlich", 30),
        structure: long("Subjekt+Verb", 20),
        explanation: "x".repeat(600),
        alternatives: [long("Alternative", 20), "short"],
      });
      const overflow = await page.evaluate(() => {
        const width = document.documentElement.clientWidth;
        const wide = [];
        for (const el of document.querySelectorAll("body *")) {
          if (el.closest("[hidden]") || el.classList.contains("toast")) continue;
          const box = el.getBoundingClientRect();
          if (box.width === 0) continue;
          if (box.left < -0.5 || box.right > width + 0.5) wide.push(`${el.id || el.className}: ${box.left}..${box.right}`);
          // Text cut with an ellipsis on purpose (the quote, the level, the language tag) counts as inside.
          const clipped = getComputedStyle(el).textOverflow === "ellipsis";
          if (!clipped && el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== "auto")
            wide.push(`${el.id || el.className}: scrollWidth ${el.scrollWidth} > ${el.clientWidth}`);
        }
        return { wide, scroll: document.documentElement.scrollWidth - width };
      });
      assert.deepEqual(overflow, { wide: [], scroll: 0 });
    });
  });

  test("screenshots: content, action bar and explanation in English, French and Spanish", async () => {
    mkdirSync(SHOTS, { recursive: true });
    for (const lang of ["en", "fr", "es"]) {
      await withPanel({ lang, viewport: { width: 380, height: 420 } }, async (panel) => {
        await panel.show({
          source: "Je suis vraiment content de te voir ce soir, on pourrait aller dîner ensemble.",
          translation: "I am really glad to see you tonight, we could go out for dinner together.",
          sourceLang: "fr",
          targetLang: "en",
        });
        await panel.selectPane("source");
        await panel.page.screenshot({ path: `${SHOTS}/panel-bar-${lang}.png` });
        await explainWith(panel, {
          level: "B1",
          literal: "I am truly content of you to see",
          structure: "être content de + infinitif",
          explanation: "« Content de » is followed by an infinitive; « ce soir » marks the time.",
          alternatives: ["So happy to see you", "Great to see you"],
        });
        await panel.page.screenshot({ path: `${SHOTS}/panel-explanation-${lang}.png` });
        await panel.page.keyboard.press("Escape");
        await panel.flashcardResult({ status: "added" });
        // Once the toast has faded in.
        await panel.page.waitForFunction(() => getComputedStyle(document.getElementById("toast")).opacity === "1");
        await panel.page.screenshot({ path: `${SHOTS}/panel-toast-${lang}.png` });
      });
    }
  });
});
