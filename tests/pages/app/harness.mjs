// Shared set-up of the main page's Playwright suites: the renderer build served as the shell serves it
// (with its content security policy), the stand-in backend, headless Chromium, and optionally the fake shell.
import { createHash } from "node:crypto";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { after, before, beforeEach } from "node:test";
import { chromium } from "playwright-core";
import { createStandin } from "../../../standin/server.mjs";
import { scanAssets } from "../../../shell/tools/asset-scan.mjs";
import { installFakeShell } from "../fake-shell/fake-shell.mjs";
import { servePages } from "../serve-pages.mjs";
import { LAUNCH } from "../chromium.mjs";

export { LAUNCH };

const DIST = fileURLToPath(new URL("../../../dist/renderer", import.meta.url));
if (!existsSync(`${DIST}/index.html`)) throw new Error(`${DIST} is missing: run \`npm run build\` first`);

export const DEMO = { email: "demo@tamberlo.test", password: "password123" };
export const PENDING = { email: "pending@tamberlo.test", password: "password123" };

/**
 * The pipeline configuration, but for its backend URL, that the main page pushes with its default preferences
 * once the shell has reported the native engine (native, no fallback, 30 s).
 */
export const BOOT_PIPELINE_CONFIG = {
  sourceLang: "fr",
  targetLang: "en",
  mode: "transcription",
  dictationMode: false,
  autoReformulate: false,
  writingTone: "standard",
  writingFormat: "paragraph",
  engine: "native",
  fallbackToLegacy: false,
  transcribeTimeoutMs: 30000,
};

/** The failed-sign-in counter's key, worked out here independently of the page. */
export const attemptsKey = (email) =>
  `login_attempts_${createHash("sha256").update(email.trim().toLowerCase(), "utf8").digest("hex")}`;

/** The renderer build served with the policy of its own hashes, and an in-process stand-in backend. */
export async function serveRendererAndStandin() {
  const scan = scanAssets(DIST);
  const hashes = { scripts: scan.scriptHashes, pages: Object.fromEntries(scan.pages.map((p) => [p.path, p.hashes])) };
  const pages = await servePages(DIST, hashes);
  const standin = createStandin();
  const { port } = await standin.listen(0);
  // "localhost", as the app names its backend: the policy lets the pages connect to the fetch scope only.
  return { pages, standin, backend: `http://localhost:${port}` };
}

export async function startEnvironment() {
  const { pages, standin, backend } = await serveRendererAndStandin();
  const browser = await chromium.launch(LAUNCH);

  const control = async (path, body) => {
    const response = await fetch(`${backend}/__standin/${path}`, {
      method: body === undefined ? "GET" : "POST",
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`stand-in control ${path}: ${response.status} ${await response.text()}`);
    return response.json();
  };

  return {
    browser,
    origin: pages.origin,
    backend,
    /** The in-process stand-in itself: its fault switches and request log. */
    standin,
    control,
    /** The backend requests seen since the last reset, without CORS preflights. */
    async requests(path) {
      const { requests } = await control("log");
      return requests.filter((r) => r.method !== "OPTIONS" && (path === undefined || `${r.method} ${r.path}` === path));
    },
    async clearLog() {
      await fetch(`${backend}/__standin/log`, { method: "DELETE" });
    },
    /** Back to the seeded accounts (new ids: sessions made before are void) and an empty log. */
    async reset() {
      await control("auth/reset", {});
      await this.clearLog();
    },
    async close() {
      await browser.close();
      await pages.close();
      await standin.close();
    },
  };
}

/** `env` with Playwright's fake clock installed in each new context before its page loads. */
export const clockedEnvironment = (env) => ({
  ...env,
  browser: {
    newContext: async () => {
      const context = await env.browser.newContext();
      await context.clock.install();
      return context;
    },
  },
});

/**
 * Pauses the page's fake clock a little ahead of its time: the fake time runs on until paused, so the pause
 * is set 100 ms ahead, and again should that moment have passed before the call arrived.
 */
export async function pauseClockAhead(page) {
  for (;;) {
    const now = await page.evaluate(() => Date.now());
    const paused = await page.clock.pauseAt(now + 100).then(
      () => true,
      () => false,
    );
    if (paused) return;
  }
}

/**
 * Opens the main page in a fresh context. `storage` seeds local storage before the first load (the backend
 * URL points at the stand-in unless given); `shell` (an options object) installs the fake shell.
 */
export async function openApp(env, { storage = {}, shell, backendUrl = env.backend, path = "/index.html" } = {}) {
  const context = await env.browser.newContext();
  const page = await context.newPage();
  const consoleMessages = [];
  const pageErrors = [];
  page.on("console", (message) => {
    // The browser's own favicon probe and the seeding page are not the app's.
    if (/\/(favicon\.ico|__seed)$/.test(message.location().url ?? "")) return;
    consoleMessages.push({ type: message.type(), text: message.text() });
  });
  page.on("pageerror", (error) => pageErrors.push(error));
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__violations.push(`${e.effectiveDirective} ${e.blockedURI}`),
    );
  });
  const fakeShell = shell ? await installFakeShell(page, shell) : undefined;
  const seeded = { ...(backendUrl === null ? {} : { tamberlo_backend_url: backendUrl }), ...storage };
  if (Object.keys(seeded).length > 0) {
    // Any path of the origin will do for writing its storage; the server answers unknown ones with 404.
    await page.goto(`${env.origin}/__seed`);
    await page.evaluate((values) => {
      for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
    }, seeded);
  }
  await page.goto(`${env.origin}${path}`);
  return {
    page,
    context,
    shell: fakeShell,
    consoleMessages,
    pageErrors,
    storage: () => page.evaluate(() => Object.fromEntries(Object.entries(localStorage))),
    item: (key) => page.evaluate((k) => localStorage.getItem(k), key),
    /** Content-security-policy violations and console errors: the page should have none. */
    async problems() {
      const violations = await page.evaluate(() => window.__violations);
      return [...violations, ...consoleMessages.filter((m) => m.type === "error").map((m) => m.text), ...pageErrors.map(String)];
    },
    warnings: (prefix) => consoleMessages.filter((m) => m.type === "warning" && m.text.startsWith(prefix)),
    close: () => context.close(),
  };
}

/** Fills the sign-in form and submits it. */
export async function signIn(page, { email, password }) {
  await page.getByPlaceholder("Email / Phone Number").fill(email);
  await page.getByPlaceholder("Password", { exact: true }).fill(password);
  await page.getByRole("button", { name: "Log In" }).click();
}

/** A session as the app stores it, signed in as the demo user through the stand-in. */
export async function demoSession(env, account = DEMO) {
  const response = await fetch(`${env.backend}/api/auth/login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(account),
  });
  const answer = await response.json();
  return { user: answer.user, token: answer.token, refresh_token: answer.refresh_token };
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `probe` until it returns a truthy value. */
export async function until(probe, { timeout = 5000, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

/**
 * The usual life of a suite's environment: started once before its tests (handed to `take`), reset before
 * each, closed after all. `start` is startEnvironment or one of the environments built on it.
 */
export function suiteEnvironment(start, take) {
  let env;
  before(async () => {
    env = await start();
    take(env);
  });
  after(async () => {
    await env?.close();
  });
  beforeEach(async () => {
    await env.reset();
  });
}
