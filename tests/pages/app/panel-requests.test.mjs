// The floating panel's requests answered by the main page against the stand-in, both pages in Chromium with
// fake shells that pass their events to each other: each failure of the backend (a hang, a drop, a 500 with
// an HTML body, a 200 without the fields asked for) ends in the panel's own failure text, in the interface
// language, and the user can try again; a sign-out with a request in flight leaves nothing behind; the
// panel follows a change of the interface language made on the Settings page.
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { demoSession, openApp, startEnvironment, suiteEnvironment, until } from "./harness.mjs";
import { BOOT_ANSWERS } from "./settings-env.mjs";
import { installFakeShell } from "../fake-shell/fake-shell.mjs";

const CONTENT = {
  source: "Je suis content de te voir.",
  translation: "I am glad to see you.",
  sourceLang: "fr",
  targetLang: "en",
};
const TIME_LIMIT_MS = 30_000;
const HTML_500 = { status: 500, body: "<html><body>Internal error</body></html>", contentType: "text/html" };

describe("the panel's requests answered by the main page", { timeout: 600_000 }, () => {
  let env;
  suiteEnvironment(startEnvironment, (started) => (env = started));
  beforeEach(async () => {
    env.standin.faults.clear();
    await env.control("flashcards/reset", {});
  });

  /**
   * The main page signed in (with its stored values `storage`) and the panel page beside it in one browser
   * context; `clock` installs Playwright's fake clock in both before they load.
   */
  async function openBoth({ clock = false, storage = {} } = {}) {
    const browser = {
      newContext: async () => {
        const context = await env.browser.newContext({ viewport: { width: 1100, height: 760 } });
        if (clock) await context.clock.install();
        return context;
      },
    };
    const session = await demoSession(env);
    const app = await openApp(
      { ...env, browser },
      {
        storage: { tamberlo_auth: JSON.stringify(session), ...storage },
        shell: {
          relay: true,
          answers: { ...BOOT_ANSWERS, show_translation_panel: { value: null }, hide_translation_panel: { value: null } },
        },
      },
    );
    await app.page.getByTestId("user-email").waitFor();
    // The handlers are registered once the session's token is in; then the panel may ask. The due check of
    // the sign-in is answered first, so that a fault set afterwards is the panel's request's alone.
    await app.shell.waitForListener("panel-flashcard-request");
    await until(() => env.requests("GET /api/flashcards").then((r) => r.some((e) => e.answeredAt !== null)), {
      what: "the due check of the sign-in",
    });
    const page = await app.context.newPage();
    await page.setViewportSize({ width: 380, height: 240 });
    const shell = await installFakeShell(page, { label: "panel", globalApi: true, relay: true });
    await page.goto(`${env.origin}/panel.html`);
    await page.evaluate(() => {
      const toast = document.getElementById("toast");
      window.__toastsShown = [];
      const note = () => {
        if (toast.classList.contains("shown")) window.__toastsShown.push(toast.textContent);
      };
      new MutationObserver(note).observe(toast, { attributes: true, childList: true, characterData: true, subtree: true });
    });
    await until(async () => (await shell.listening("panel-clear")) === 1, { what: "the panel's listeners" });
    await shell.emit("panel-content", CONTENT, "panel");
    await page.locator("#translation").getByText(CONTENT.translation).waitFor();
    const panel = {
      page,
      shell,
      async select() {
        await page.locator("#translation").click({ clickCount: 3 });
        await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      },
      /**
       * Waits until the toast has shown `text`, now or since the panel loaded: a fast-forward of the shared
       * fake clock may also run the toast's own hide timer right after the answer it waited for.
       */
      waitForToast: (text) =>
        until(() => page.evaluate((wanted) => window.__toastsShown.includes(wanted), text), {
          timeout: 30_000,
          what: `the toast "${text}"`,
        }),
    };
    return { app, panel, session };
  }

  const ACTIONS = {
    add: { button: "#add", failure: { en: "Could not add the card", fr: "Échec de l’ajout" }, success: "Added to your deck ✓" },
    explain: { button: "#explain", failure: { en: "Explanation failed", es: "Error en la explicación" } },
  };
  const CASES = [
    { action: "add", what: "a hang of the pull past the time limit", fault: { route: "GET /api/flashcards", hang: true } },
    { action: "add", what: "a dropped translation", fault: { route: "POST /api/transcribe/translate", drop: true } },
    { action: "add", what: "a 500 with an HTML body for the sync", fault: { route: "POST /api/flashcards/sync", ...HTML_500 } },
    {
      action: "add",
      what: "a translation answered 200 without its text, in French",
      lang: "fr",
      fault: { route: "POST /api/transcribe/translate", status: 200, body: { source_text: "x" } },
    },
    { action: "explain", what: "a hang past the time limit", fault: { route: "POST /api/explain/selection", hang: true } },
    { action: "explain", what: "a dropped connection", fault: { route: "POST /api/explain/selection", drop: true } },
    { action: "explain", what: "a 500 with an HTML body", fault: { route: "POST /api/explain/selection", ...HTML_500 } },
    {
      action: "explain",
      what: "a 200 without an explanation, in Spanish",
      lang: "es",
      fault: { route: "POST /api/explain/selection", status: 200, body: { explanation: {} } },
    },
  ];

  for (const { action, what, fault, lang = "en" } of CASES) {
    test(`${action === "add" ? "+ Flashcard" : "Explain"}: ${what} ends in the panel's failure text; a retry works`, async () => {
      const { app, panel } = await openBoth({ clock: fault.hang === true, storage: { tamberlo_ui_lang: lang } });
      env.standin.faults.set(fault);
      const { button, failure, success } = ACTIONS[action];
      try {
        await panel.select();
        // Only a request of this click counts: the main page's own pulls may hang on the same route.
        const earlier = (await env.requests()).length;
        await panel.page.locator(button).click();
        if (fault.hang) {
          await until(() => env.requests().then((r) => r.slice(earlier).some((e) => e.fault === fault.route)), {
            what: fault.route,
          });
          await panel.page.clock.fastForward(TIME_LIMIT_MS);
        }
        await panel.waitForToast(failure[lang]);
        assert.equal(await panel.page.locator("#actions").isVisible(), false);

        env.standin.faults.clear();
        await panel.select();
        assert.equal(await panel.page.locator(button).isEnabled(), true, "the user can try again");
        await panel.page.locator(button).click();
        if (action === "add") await panel.waitForToast(lang === "en" ? success : "Ajoutée au paquet ✓");
        else await panel.page.locator("#explanation").waitFor();
      } finally {
        await app.close();
      }
    });
  }

  const deck = async () => (await env.control("flashcards/deck")).cards;

  test("+ Flashcard whose sync is held past the time limit: the failure shows, and no card is added after", async () => {
    const { app, panel } = await openBoth({ clock: true });
    const slowTranslation = { route: "POST /api/transcribe/translate", hold: true };
    const held = { route: "POST /api/flashcards/sync", hold: true };
    env.standin.faults.set(slowTranslation);
    env.standin.faults.set(held);
    try {
      await panel.select();
      await panel.page.locator("#add").click();
      // Two thirds of the time go by in the translation; the sync starts with a time limit of its own ahead.
      await until(() => env.requests("POST /api/transcribe/translate").then((r) => r.length === 1), {
        what: "the held translation",
      });
      await panel.page.clock.fastForward((TIME_LIMIT_MS * 2) / 3);
      env.standin.faults.delete(slowTranslation.route);
      await until(() => env.requests("POST /api/flashcards/sync").then((r) => r.length === 1), { what: "the held sync" });
      await panel.page.clock.fastForward(TIME_LIMIT_MS / 3);
      await panel.waitForToast("Could not add the card");

      // The backend goes on; the sync the page gave up on must not store the card now.
      env.standin.faults.delete(held.route);
      await until(() => env.requests("POST /api/flashcards/sync").then(([sync]) => sync.abandoned === true), {
        what: "the given-up sync to be let go",
      });
      assert.deepEqual(await deck(), []);

      // A retry adds it: the deck above was empty for the abort's sake, not for want of a card.
      await panel.select();
      await panel.page.locator("#add").click();
      await panel.waitForToast("Added to your deck ✓");
      assert.deepEqual(
        (await deck()).map((card) => [card.term, card.translation]),
        [["[fr] I am glad to see you.", "I am glad to see you."]],
      );
    } finally {
      await app.close();
    }
  });

  test("sign-out with a + Flashcard in flight: answered with a failure, the panel emptied and hidden, the badge reset", async () => {
    await env.control("flashcards/seed", {
      cards: [1, 2, 3].map((n) => ({ termKey: `k${n}`, term: `t${n}`, nextReviewAt: 0, deleted: false, clientUpdatedAt: 1 })),
    });
    const { app, panel } = await openBoth();
    const { page } = app;
    try {
      await page.getByTestId("due-badge").getByText("3").waitFor();
      env.standin.faults.set({ route: "POST /api/transcribe/translate", hold: true });
      await panel.select();
      await panel.page.locator("#add").click();
      await until(() => env.requests("POST /api/transcribe/translate").then((r) => r.some((e) => e.fault)), {
        what: "the held translation",
      });

      await page.getByRole("button", { name: "Logout" }).click();
      await page.getByRole("button", { name: "Log In" }).waitFor();
      // The main page answered at once, emptied the panel and hid it.
      const toPanel = (event, where = () => true) =>
        app.shell.waitForCall("plugin:event|emit_to", {
          where: (c) => c.args.target === "panel" && c.args.event === event && where(c),
        });
      const [answer] = await toPanel("panel-flashcard-result");
      assert.equal(answer.args.payload.status, "error");
      await toPanel("panel-clear");
      await app.shell.waitForCall("hide_translation_panel");
      await panel.page.locator("#waiting").waitFor();
      assert.deepEqual(
        await panel.page.evaluate(() => ({
          translation: document.getElementById("translation").hidden,
          source: document.getElementById("source").hidden,
          bar: document.getElementById("actions").hidden,
          text: document.body.innerText.includes("I am glad"),
        })),
        { translation: true, source: true, bar: true, text: false },
      );
      // The sign-out aborted the translation under way: released now, it is not carried out, and no sync follows.
      env.standin.faults.clear();
      await until(() => env.requests("POST /api/transcribe/translate").then(([held]) => held.abandoned === true), {
        what: "the aborted translation to be let go",
      });
      assert.deepEqual(await env.requests("POST /api/flashcards/sync"), []);

      // The next user starts with no badge, even when the count cannot be had.
      env.standin.faults.set({ route: "GET /api/flashcards", status: 500, body: {} });
      await page.getByPlaceholder("Email / Phone Number").fill("demo@tamberlo.test");
      await page.getByPlaceholder("Password", { exact: true }).fill("password123");
      await page.getByRole("button", { name: "Log In" }).click();
      await page.getByTestId("user-email").waitFor();
      await until(() => env.requests("GET /api/flashcards").then((r) => r.filter((e) => e.answeredAt !== null).length >= 2), {
        what: "the due check after the sign-in",
      });
      assert.equal(await page.getByTestId("due-badge").count(), 0);
    } finally {
      await app.close();
    }
  });

  test("the panel follows the interface language chosen on the Settings page while it is open", async () => {
    const { app, panel } = await openBoth();
    const { page } = app;
    try {
      assert.equal(await panel.page.locator("#title").textContent(), "Translation");
      await page.getByRole("navigation").getByRole("button").nth(4).click();
      await page.getByRole("button", { name: "Français" }).click();
      await panel.page.locator("#title").getByText("Traduction").waitFor();
      await panel.select();
      assert.equal(await panel.page.locator("#add").textContent(), "+ Fiche");
      await page.getByRole("button", { name: "Español" }).click();
      await panel.page.locator("#add").getByText("+ Ficha").waitFor();
    } finally {
      await app.close();
    }
  });
});
