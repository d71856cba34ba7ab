// Set-up of the Learn and History suites: the renderer build under the shell's policy, an in-process
// stand-in whose library, fault switches and request log the tests use directly, and Chromium.
// POST /api/learn/:id/generate answers the fixture insights below (and stores them on the learn item), so
// that the tests know what the cards show; the real-app suite keeps the stand-in's own route once it has one.
import { chromium } from "playwright-core";
import { LAUNCH } from "../chromium.mjs";
import { demoSession, serveRendererAndStandin, until } from "./harness.mjs";

export const GENERATED_INSIGHTS = {
  grammar: [
    {
      name: "Passé composé",
      category: "tense",
      marker: "ai mangé",
      rule: "A finished action in the past takes avoir + past participle.",
      pattern: "avoir + participe passé",
      equivalent: "'ate' (simple past)",
      examples: ["J'ai mangé une pomme.", "Nous avons fini."],
      target_highlight: "ate",
    },
  ],
  vocabulary: [
    {
      term: "pomme",
      translation: "apple",
      definition: "A round fruit.",
      register: "standard",
      collocations: ["une pomme verte"],
      usage_note: "Feminine noun.",
    },
    { term: "bouffer", translation: "to eat", definition: "To eat (slang).", register: "informal", collocations: [] },
  ],
  difficulty: "A2",
  topics: ["food", "daily life"],
};

function sendJson(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { "Content-Type": "application/json; charset=utf-8", "Content-Length": Buffer.byteLength(body) });
  res.end(body);
}

/** The generation route with the fixture answer: always with `replace`, else only when the stand-in has none. */
export function addGenerateRoute(standin, { replace = false } = {}) {
  if (replace || !standin.routes.has("POST /api/learn/:id/generate")) {
    standin.routes.set("POST /api/learn/:id/generate", (req, res, { params, library }) => {
      const item = library.learnItems.get(params.id);
      if (!item) return sendJson(res, 404, { error: "Learn item not found" });
      item.learning_insights = GENERATED_INSIGHTS;
      sendJson(res, 200, { learning_insights: GENERATED_INSIGHTS });
    });
  }
}

export async function startLearnHistoryEnvironment() {
  const { pages, standin, backend } = await serveRendererAndStandin();
  addGenerateRoute(standin, { replace: true });
  const browser = await chromium.launch({ ...LAUNCH, args: [...LAUNCH.args, "--autoplay-policy=no-user-gesture-required"] });
  const env = {
    browser,
    origin: pages.origin,
    backend,
    standin,
    library: standin.library,
    /** The backend requests seen so far, without preflights; `key` "METHOD /path" keeps one route. */
    requests(key) {
      return standin.requests.filter((r) => r.method !== "OPTIONS" && (key === undefined || `${r.method} ${r.path}` === key));
    },
    fault(fault) {
      standin.faults.set({ hang: false, drop: false, ...fault });
    },
    reset() {
      standin.library.clear();
      standin.faults.clear();
      standin.requests.length = 0;
    },
    async close() {
      await browser.close();
      await pages.close();
      await standin.close();
    },
  };
  return env;
}

/**
 * The main page signed in as the demo user, on the rail's page `pageName` ("History", "Learn"). `now` fixes
 * the page's clock (timers still run); `clock` installs a clock the test moves on itself (page.clock.runFor);
 * locale and timezoneId are the browser context's.
 */
export async function openPage(
  env,
  pageName,
  { now, clock = false, locale = "en-GB", timezoneId = "UTC", storage = {}, colorScheme } = {},
) {
  const session = await demoSession(env);
  env.standin.requests.length = 0;
  const context = await env.browser.newContext({ locale, timezoneId, viewport: { width: 1280, height: 860 }, colorScheme });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message) => {
    // The browser's own favicon probe and the seeding page are not the app's.
    if (/\/(favicon\.ico|__seed)$/.test(message.location().url ?? "")) return;
    if (message.type() === "error") errors.push(message.text());
  });
  if (now !== undefined) await page.clock.setFixedTime(now);
  if (clock) await page.clock.install();
  await page.goto(`${env.origin}/__seed`);
  await page.evaluate(
    (values) => {
      for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
    },
    { tamberlo_backend_url: env.backend, tamberlo_auth: JSON.stringify(session), ...storage },
  );
  await page.goto(`${env.origin}/index.html`);
  await page.getByTestId("user-email").waitFor();
  await page.getByRole("button", { name: pageName, exact: true }).first().click();
  return {
    page,
    session,
    errors,
    close: () => context.close(),
  };
}

/** The JSON bodies of the speech requests so far. */
export const ttsBodies = (env) => env.requests("POST /api/tts").map((r) => JSON.parse(r.body));

/**
 * The ways a backend request can fail in the tests of both pages, each with what the page must say of it in
 * the language named: past the time limit (a hang, moved on by the test's clock), a dropped connection
 * (Chromium reports no more than "Failed to fetch"), a 500 with an HTML page (a refusal: the page's own text
 * for one, `refusals` by language), and a 200 that is not the answer asked for.
 */
export function requestFailures(route, refusals) {
  return [
    { name: "a hang", fault: { route, hang: true }, lang: "fr", reason: "Le service Tamberlo ne répond pas" },
    { name: "a dropped connection", fault: { route, drop: true }, lang: "en", reason: "Cannot reach the Tamberlo service" },
    {
      name: "a 500 with an HTML body",
      fault: { route, status: 500, body: "<html><body>Internal Server Error</body></html>", contentType: "text/html" },
      lang: "es",
      reason: refusals.es,
    },
    {
      name: "a 200 without the expected fields",
      fault: { route, status: 200, body: { ok: true } },
      lang: "en",
      reason: "The Tamberlo service sent an answer that cannot be read",
    },
  ];
}

/** The rail's names of a page and the Retry button's text, by interface language. */
export const TEXTS = {
  en: { Learn: "Learn", History: "History", retry: "Try again", historyRetry: "Retry" },
  fr: { Learn: "Apprentissage", History: "Historique", retry: "Réessayer", historyRetry: "Réessayer" },
  es: { Learn: "Aprendizaje", History: "Historial", retry: "Reintentar", historyRetry: "Reintentar" },
};

/** Elements of `root` (a selector) wider than their box or reaching past it, and the page's sideways scroll. */
export function overflowOf(page, root) {
  return page.evaluate((selector) => {
    const top = document.querySelector(selector);
    const box = top.getBoundingClientRect();
    const wider = [top, ...top.querySelectorAll("*")]
      .filter((el) => el.getBoundingClientRect().right > box.right + 0.5 || el.scrollWidth > el.clientWidth + 1)
      .map((el) => `${el.dataset.testid ?? el.tagName} ${Math.round(el.scrollWidth)}`);
    const scrolled = [document.scrollingElement, ...document.querySelectorAll("*")]
      .filter((el) => el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== "visible")
      .map((el) => `${el.dataset?.testid ?? el.tagName} ${el.scrollWidth}/${el.clientWidth}`);
    return { wider, scrolled };
  }, root);
}

/** Long texts of the kinds users dictate or backends send: a URL, a German compound, a long error. */
export const LONG = {
  url: "https://example.test/" + "a-very-long-path-segment/".repeat(3) + "x".repeat(300),
  compound: "Donaudampfschifffahrtselektrizitätenhauptbetriebswerkbauunterbeamtengesellschaft",
  blob: "E".repeat(600),
};

export { until };
