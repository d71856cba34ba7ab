// The App shell in Chromium: preferences, the pushes to the native side through the fake shell, the rail and
// the lazily loaded pages, against the stand-in backend.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  BOOT_PIPELINE_CONFIG,
  clockedEnvironment,
  DEMO,
  demoSession,
  openApp,
  signIn,
  sleep,
  startEnvironment,
  until,
  suiteEnvironment,
} from "./harness.mjs";

const CONFIG_KEYS = [
  "backendUrl",
  "sourceLang",
  "targetLang",
  "mode",
  "dictationMode",
  "autoReformulate",
  "writingTone",
  "writingFormat",
  "engine",
  "fallbackToLegacy",
  "transcribeTimeoutMs",
];
const NATIVE_CONFIG = {
  backendUrl: "https://ignored.example",
  sourceLang: "de",
  targetLang: "es",
  mode: "translation",
  dictationMode: true,
  autoReformulate: true,
  writingTone: "formal",
  writingFormat: "bullets",
  engine: "native",
  fallbackToLegacy: false,
  transcribeTimeoutMs: 30000,
};
const snapshot = (values) => ({
  runId: null,
  state: "idle",
  busy: false,
  recordingActive: false,
  lastError: null,
  engine: "legacy",
  fallbackToLegacy: true,
  consecutiveFailures: 0,
  ...values,
});
// The pages that are built, by the test id of their root; the others still show their placeholder.
const BUILT_PAGES = { History: "history-page", Learn: "learn-page", Settings: "settings-page" };
const NATIVE = ["pipeline_get_config", "pipeline_set_config", "pipeline_set_auth", "pipeline_clear_auth"];

describe("app shell", { timeout: 600_000 }, () => {
  let env;
  suiteEnvironment(startEnvironment, (started) => (env = started));

  test("first start with empty storage writes the defaults; the page modules are not loaded", async () => {
    const app = await openApp(env, { backendUrl: null });
    const scripts = [];
    app.page.on("request", (request) => scripts.push(new URL(request.url()).pathname));
    try {
      await app.page.getByRole("button", { name: "Log In" }).waitFor();
      const stored = await until(async () => {
        const all = await app.storage();
        return "tamberlo_settings" in all && all;
      });
      assert.deepEqual(stored, {
        tamberlo_settings: '{"sourceLang":"fr","targetLang":"en","mode":"transcription"}',
        tamberlo_theme: "light",
        tamberlo_auto_reformulate: "false",
        tamberlo_writing_tone: "standard",
        tamberlo_writing_format: "paragraph",
        tamberlo_dictation_mode: "false",
        tamberlo_ui_lang: "en",
      });
      assert.equal(await app.page.evaluate(() => document.documentElement.className), "light");
      // Outside the shell: no bridge, and nothing went to the (default) backend while signed out.
      assert.equal(await app.page.evaluate(() => "__tamberloDesktopBridge" in window), false);
      const loaded = await app.page.evaluate(() => performance.getEntriesByType("resource").map((e) => new URL(e.name).pathname));
      for (const name of ["SettingsPage", "HistoryPage", "LearnPage", "FlashcardsPage", "desktopBridge"]) {
        assert.equal(
          loaded.concat(scripts).some((path) => path.includes(`/${name}-`)),
          false,
          `${name} was loaded`,
        );
      }
      assert.deepEqual(await app.problems(), []);
    } finally {
      await app.close();
    }
  });

  test("outside the shell a signed-in user's settings still reach the backend", async () => {
    const session = await demoSession(env);
    await env.clearLog();
    const app = await openApp(env, {
      storage: {
        tamberlo_auth: JSON.stringify(session),
        tamberlo_settings: '{"sourceLang":"en","targetLang":"en","pinned":true}',
      },
    });
    try {
      await app.page.getByTestId("user-email").waitFor();
      const [put] = await until(() => env.requests("PUT /api/user/settings").then((r) => r.length && r));
      assert.deepEqual(JSON.parse(put.body), { source_lang: "en", target_lang: "fr", mode: "transcription" });
      assert.equal(put.headers.authorization, `Bearer ${session.token}`);
      assert.equal(put.headers["content-type"], "application/json");
      assert.equal(
        await app.item("tamberlo_settings"),
        '{"sourceLang":"en","targetLang":"fr","mode":"transcription","pinned":true}',
      );
    } finally {
      await app.close();
    }
  });

  test("inside the shell: clear then set auth, the config only after get_config answered, all REST through the shell", async () => {
    const session = await demoSession(env);
    await env.clearLog();
    const app = await openApp(env, {
      storage: { tamberlo_auth: JSON.stringify(session) },
      shell: { answers: { pipeline_get_config: { hold: true } } },
    });
    const { shell } = app;
    try {
      await app.page.getByTestId("user-email").waitFor();
      await shell.waitForCall("pipeline_set_auth");
      await until(() => env.requests("GET /api/auth/me").then((r) => r.length > 0));
      // No config may go out while get_config is held: a negative check, a short wait after the session's
      // own calls above.
      await sleep(300);
      assert.deepEqual(await shell.commandNames(NATIVE), ["pipeline_get_config", "pipeline_clear_auth", "pipeline_set_auth"]);
      const [setAuth] = await shell.waitForCall("pipeline_set_auth");
      assert.deepEqual(setAuth.args, { token: session.token });

      await shell.release("pipeline_get_config", { value: NATIVE_CONFIG });
      const [setConfig] = await shell.waitForCall("pipeline_set_config");
      const config = setConfig.args.config;
      assert.deepEqual(Object.keys(config), CONFIG_KEYS);
      assert.deepEqual(config, { backendUrl: env.backend, ...BOOT_PIPELINE_CONFIG });

      // Each REST call went through the shell's fetch.
      const puts = await until(() => env.requests("PUT /api/user/settings").then((r) => r.length >= 1 && r));
      const fetched = (await shell.calls())
        .filter((c) => c.cmd === "plugin:http|fetch")
        .map((c) => `${c.args.method} ${new URL(c.args.url).pathname}`);
      const seen = (await env.requests()).map((r) => `${r.method} ${r.path}`);
      assert.deepEqual(fetched.sort(), seen.sort());
      assert.ok(fetched.includes("GET /api/auth/me"));
      assert.equal(puts[0].headers.authorization, `Bearer ${session.token}`);
      assert.deepEqual(await app.problems(), []);
    } finally {
      await app.close();
    }
  });

  test("a list whose transfer the shell never starts still fails at the page's time limit; Retry lists it", async () => {
    // The native side takes the request but does not answer its start, as when its transfer thread is held up.
    env.standin.library.seed({
      sessions: [{ id: "s1", mode: "translation", source_lang: "fr", target_lang: "en", created_at: new Date().toISOString() }],
    });
    const session = await demoSession(env);
    const app = await openApp(clockedEnvironment(env), {
      storage: { tamberlo_auth: JSON.stringify(session) },
      shell: { answers: { "plugin:http|fetch": { hold: true, urlIncludes: "/api/history" } } },
    });
    const { page, shell } = app;
    try {
      await page.getByTestId("user-email").waitFor();
      await page.getByRole("button", { name: "History" }).click();
      await until(() => page.evaluate(() => window.__fakeShell.heldCount("plugin:http|fetch") === 1), {
        what: "the list's start, held",
      });
      await page.clock.runFor(30_000);
      const error = page.getByTestId("history-error");
      await error.waitFor();
      assert.equal(await error.locator("p").textContent(), "The Tamberlo service is not answering");

      // The start answered after the page gave up: that transfer is ended, never sent.
      await shell.answer("plugin:http|fetch", null);
      await shell.release("plugin:http|fetch", { value: { rid: 4242 } });
      await shell.waitForCall("plugin:http|fetch_cancel", { where: (c) => c.args.rid === 4242 });
      assert.equal((await shell.calls()).filter((c) => c.cmd === "plugin:http|fetch_send" && c.args.rid === 4242).length, 0);

      await page.getByRole("button", { name: "Retry" }).click();
      await page.getByTestId("session-entry").first().waitFor();
    } finally {
      await app.close();
      env.standin.library.clear();
    }
  });

  test("a failed get_config still lets the defaults through, with its warning", async () => {
    const app = await openApp(env, { shell: { answers: { pipeline_get_config: { error: "store unavailable" } } } });
    const { shell } = app;
    try {
      const [setConfig] = await shell.waitForCall("pipeline_set_config");
      // Without the shell's report the engine stays the page's own default.
      assert.deepEqual(setConfig.args.config, {
        backendUrl: env.backend,
        ...BOOT_PIPELINE_CONFIG,
        engine: "legacy",
        fallbackToLegacy: true,
        transcribeTimeoutMs: 45000,
      });
      assert.deepEqual(
        app.warnings("[App] Failed to load pipeline config metadata:").map((m) => m.text),
        ["[App] Failed to load pipeline config metadata: store unavailable"],
      );
      assert.deepEqual(await shell.commandNames(["pipeline_clear_auth", "pipeline_set_auth"]), ["pipeline_clear_auth"]);
    } finally {
      await app.close();
    }
  });

  test("an engine switch reported by the native side is pushed back once, without a loop", async () => {
    const app = await openApp(env, {
      shell: { answers: { pipeline_get_config: { value: { ...NATIVE_CONFIG, engine: "legacy", fallbackToLegacy: true } } } },
    });
    const { shell } = app;
    try {
      await shell.waitForCall("pipeline_set_config");
      await shell.waitForListener("pipeline:state");
      // What the native side answers every push with: the same values, so nothing more is sent.
      await shell.emit("pipeline:state", snapshot({ engine: "legacy", fallbackToLegacy: true }));

      // Reports are handled in order: once the switch's push is seen, a push for the report before would be too.
      await shell.emit("pipeline:state", snapshot({ engine: "native", fallbackToLegacy: true, state: "done" }));
      await shell.waitForCall("pipeline_set_config", { where: (c) => c.args.config.engine === "native" });
      const pushes = await shell.waitForCall("pipeline_set_config");
      assert.equal(pushes.length, 2);
      assert.equal(pushes[1].args.config.engine, "native");
      assert.equal(pushes[1].args.config.transcribeTimeoutMs, 30000);
      await shell.emit("pipeline:state", snapshot({ engine: "native", fallbackToLegacy: true }));
      // Nothing more may be pushed: a negative check with no later event to wait for, so a wait of time.
      await sleep(300);
      assert.equal((await shell.calls()).filter((c) => c.cmd === "pipeline_set_config").length, 2);
    } finally {
      await app.close();
    }
  });

  test("the native pipeline asking for auth gets a refreshed token, once; other permissions are ignored", async () => {
    const session = await demoSession(env);
    await env.clearLog();
    const app = await openApp(env, { storage: { tamberlo_auth: JSON.stringify(session) }, shell: {} });
    const { shell, page } = app;
    try {
      await page.getByTestId("user-email").waitFor();
      await shell.waitForCall("pipeline_set_auth");
      await shell.waitForListener("pipeline:permission-required");
      await shell.emit("pipeline:permission-required", { runId: "run-1", permission: "microphone", message: "x" });
      // No refresh may follow: a negative check (the single refresh counted below confirms it), a wait of time.
      await sleep(300);
      assert.equal((await env.requests("POST /api/auth/refresh")).length, 0);

      // Long enough for all three requests to arrive while the one refresh is still in flight, however busy
      // the machine.
      await env.control("auth/config", { refreshDelayMs: 2000 });
      for (let i = 0; i < 3; i++) {
        await shell.emit("pipeline:permission-required", {
          runId: "run-2",
          permission: "auth",
          message: "Authentication token is missing",
        });
      }
      const auths = await shell.waitForCall("pipeline_set_auth", { count: 2 });
      const newToken = auths[1].args.token;
      assert.notEqual(newToken, session.token);
      assert.equal((await env.requests("POST /api/auth/refresh")).length, 1);
      const stored = JSON.parse(await app.item("tamberlo_auth"));
      assert.equal(stored.token, newToken);
      assert.notEqual(stored.refresh_token, session.refresh_token);
      assert.equal(app.warnings("[App] Pipeline requested auth").length, 3);
      // The new session reaches the native side; the backend, which took these settings at the load, is not
      // sent them again.
      await shell.waitForCall("pipeline_set_auth", { where: (c) => c.args.token === newToken });
      const puts = await env.requests("PUT /api/user/settings");
      assert.equal(puts.length, 1);
      assert.equal(puts[0].headers.authorization, `Bearer ${session.token}`);
    } finally {
      await app.close();
    }
  });

  test("a stored theme with spaces renders light and the window keeps working; dark applies dark", async () => {
    const session = await demoSession(env);
    const odd = await openApp(env, { storage: { tamberlo_auth: JSON.stringify(session), tamberlo_theme: "dark mode" } });
    try {
      await odd.page.getByTestId("user-email").waitFor();
      assert.equal(await odd.page.evaluate(() => document.documentElement.className), "light");
      assert.deepEqual(odd.pageErrors, []);
    } finally {
      await odd.close();
    }
    const dark = await openApp(env, { storage: { tamberlo_auth: JSON.stringify(session), tamberlo_theme: "dark" } });
    try {
      await dark.page.getByTestId("user-email").waitFor();
      assert.equal(await dark.page.evaluate(() => document.documentElement.className), "dark");
      const background = await dark.page
        .locator("header")
        .evaluate((el) => getComputedStyle(el.parentElement.parentElement).backgroundColor);
      assert.equal(background, "rgb(2, 6, 23)");
    } finally {
      await dark.close();
    }
  });

  test("the rail: each page loads its own module once, tooltips name it, the page survives a sign-out", async () => {
    const app = await openApp(env);
    const { page } = app;
    const chunks = [];
    page.on("request", (request) => {
      const match = /\/assets\/(Settings|History|Learn|Flashcards)Page-/.exec(request.url());
      if (match) chunks.push(match[1]);
    });
    try {
      await signIn(page, DEMO);
      await page.getByTestId("user-email").waitFor();
      assert.equal(await page.getByTestId("recorder-layer").evaluate((el) => getComputedStyle(el).opacity), "1");
      for (const [button, name] of [
        ["History", "History"],
        ["Learn", "Learn"],
        ["Flashcards", "Flashcards"],
        ["Settings", "Settings"],
        ["History", "History"],
        ["Settings", "Settings"],
      ]) {
        await page.getByRole("button", { name: button }).click();
        // Flashcards and the pages in BUILT_PAGES are built; the others are still placeholders.
        if (name === "Flashcards") await page.getByRole("heading", { name: "Flashcards" }).waitFor();
        else if (BUILT_PAGES[name]) await page.getByTestId(BUILT_PAGES[name]).waitFor();
        else await page.getByTestId("page-placeholder").getByText(name, { exact: true }).waitFor();
      }
      assert.deepEqual(chunks, ["History", "Learn", "Flashcards", "Settings"]);
      // The recorder stays mounted underneath, transparent and out of the pointer's way.
      const recorder = page.getByTestId("recorder-layer");
      await until(async () => (await recorder.evaluate((el) => getComputedStyle(el).opacity)) === "0");
      assert.equal(await recorder.evaluate((el) => getComputedStyle(el).pointerEvents), "none");

      await page.getByRole("button", { name: "Settings" }).hover();
      await page.getByRole("tooltip").getByText("Settings").waitFor();

      await page.getByRole("button", { name: "Logout" }).click();
      await signIn(page, DEMO);
      await page.getByTestId("settings-page").waitFor();
      assert.equal(await page.getByRole("button", { name: "Settings" }).getAttribute("aria-current"), "page");
    } finally {
      await app.close();
    }
  });

  // A page's chunk that failed to load (a network blip) loads again: from the page's "Try again", or at the
  // next visit.
  for (const [way, retry] of [
    ["Try again", (page) => page.getByRole("button", { name: "Try again" }).click()],
    [
      "leaving and returning",
      async (page) => {
        await page.getByRole("button", { name: "History" }).click();
        await page.getByRole("button", { name: "Settings" }).click();
      },
    ],
  ]) {
    test(`a page chunk that failed to load loads again by ${way}`, async () => {
      const session = await demoSession(env);
      const app = await openApp(env, { storage: { tamberlo_auth: JSON.stringify(session) } });
      const { page } = app;
      // The chunk cannot be had until the network is back (its preload and its import both fail).
      let networkBack = false;
      let askedAfter = 0;
      await page.route(/\/assets\/SettingsPage-[\w-]+\.js$/, (route) => {
        if (!networkBack) return route.abort("connectionreset");
        askedAfter += 1;
        return route.continue();
      });
      try {
        await page.getByTestId("user-email").waitFor();
        await page.getByRole("button", { name: "Settings" }).click();
        await page.getByRole("alert").getByText("This page could not be shown.").waitFor();
        networkBack = true;
        await retry(page);
        await page.getByTestId("settings-page").waitFor();
        assert.ok(askedAfter >= 1, "the chunk was asked for again");
        assert.equal(await page.getByRole("alert").getByText("This page could not be shown.").count(), 0);
      } finally {
        await app.close();
      }
    });
  }
});
