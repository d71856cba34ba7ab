// The usage card and the account section in Chromium against the stand-in: what the card shows for each
// answer (odd ones and failed ones included), that an overtaken answer changes nothing, and the deletion with
// its failures, its Cancel while it runs and its sign-out.
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { DEMO, demoSession, PENDING, signIn, sleep, startEnvironment, until, suiteEnvironment } from "./harness.mjs";
import { openSettings } from "./settings-env.mjs";

const usage = (values) => ({
  used_seconds: 1800,
  limit_seconds: 7200,
  remaining_seconds: 5400,
  window: "monthly",
  tier: "free",
  first_month: false,
  ...values,
});
const TIME_LIMIT_MS = 30_000;

describe("usage and account", { timeout: 600_000 }, () => {
  let env;
  suiteEnvironment(startEnvironment, (started) => (env = started));
  beforeEach(async () => {
    await env.control("account/reset", {});
    env.standin.faults.clear();
  });

  /**
   * The Settings page, with `clock` Playwright's fake clock installed before the page loads (time runs on
   * until a test moves it; a number sets the time it starts at), `route` (pattern, handler) installed on the context, and the backend requests
   * the page saw end (answered or failed) recorded by path.
   */
  async function openAccount({ clock = false, route, ...options } = {}) {
    const ended = [];
    const browser = {
      newContext: async () => {
        const context = await env.browser.newContext();
        // A number: the page's clock starts at that time.
        if (clock) await context.clock.install(typeof clock === "number" ? { time: clock } : undefined);
        if (route) await context.route(...route);
        const end = (request) => {
          const url = new URL(request.url());
          if (request.method() !== "OPTIONS" && url.origin === env.backend) ended.push(`${request.method()} ${url.pathname}`);
        };
        context.on("requestfinished", end);
        context.on("requestfailed", end);
        return context;
      },
    };
    const app = await openSettings({ ...env, browser }, options);
    return { ...app, ended: (what) => until(() => ended.includes(what), { what: `${what} to end`, timeout: 10_000 }) };
  }

  const usageCard = (app) => app.view.getByRole("region", { name: "Usage" });

  const CARDS = [
    {
      name: "daily free account in its first month, 75 % used",
      usage: usage({ window: "daily", first_month: true, used_seconds: 2700, limit_seconds: 3600, remaining_seconds: 900 }),
      remaining: "15m 0s",
      window: "Remaining this day",
      tier: "FREE",
      bonus: true,
      bar: ["75%", "amber"],
      used: "45m 0s / 1h 0m used",
    },
    {
      name: "pro account in its first month: no bonus; 0.9 is red",
      usage: usage({ tier: "pro", first_month: true, used_seconds: 6480, remaining_seconds: 720 }),
      remaining: "12m 0s",
      window: "Remaining this month",
      tier: "PRO",
      bonus: false,
      bar: ["90%", "red"],
      used: "1h 48m / 2h 0m used",
    },
    {
      name: "over the limit, window missing: a full red bar, nothing negative",
      usage: usage({ window: undefined, used_seconds: 10800, remaining_seconds: -3600 }),
      remaining: "0s",
      window: "Remaining this month",
      tier: "FREE",
      bonus: false,
      bar: ["100%", "red"],
      used: "3h 0m / 2h 0m used",
    },
    {
      name: "no allowance at all (limit 0), fractional seconds",
      usage: usage({ used_seconds: 0, limit_seconds: 0, remaining_seconds: 59.6 }),
      remaining: "59s",
      window: "Remaining this month",
      tier: "FREE",
      bonus: false,
      bar: ["100%", "red"],
      used: "0s / 0s used",
    },
    {
      name: "half used: green",
      usage: usage({ used_seconds: 3600, remaining_seconds: 3600, window: "weekly" }),
      remaining: "1h 0m",
      window: "Remaining this month",
      tier: "FREE",
      bonus: false,
      bar: ["50%", "green"],
      used: "1h 0m / 2h 0m used",
    },
    // Odd answers of the backend, read where they enter.
    {
      name: "odd answer: the optional fields missing",
      usage: { used_seconds: 600, limit_seconds: 3600, remaining_seconds: 3000 },
      remaining: "50m 0s",
      window: "Remaining this month",
      tier: null,
      bonus: false,
      bar: ["16.6667%", "green"],
      used: "10m 0s / 1h 0m used",
    },
    {
      name: "odd answer: null where text is expected",
      usage: usage({ tier: null, window: null, first_month: null }),
      remaining: "1h 30m",
      window: "Remaining this month",
      tier: null,
      bonus: false,
      bar: ["25%", "green"],
      used: "30m 0s / 2h 0m used",
    },
    {
      name: "odd answer: numbers as text and a tier as a number",
      usage: usage({ used_seconds: "900", limit_seconds: "3600", remaining_seconds: "2700", tier: 2 }),
      remaining: "45m 0s",
      window: "Remaining this month",
      tier: "2",
      bonus: false,
      bar: ["25%", "green"],
      used: "15m 0s / 1h 0m used",
    },
    {
      name: "odd answer: an unknown extra key",
      usage: usage({ currency: "EUR", renews_at: { date: "2027-01-01" } }),
      remaining: "1h 30m",
      window: "Remaining this month",
      tier: "FREE",
      bonus: false,
      bar: ["25%", "green"],
      used: "30m 0s / 2h 0m used",
    },
  ];

  for (const card of CARDS) {
    test(`usage card: ${card.name}`, async () => {
      await env.control("account/usage", { usage: card.usage });
      const app = await openSettings(env);
      try {
        const section = usageCard(app);
        await section.waitFor();
        assert.equal(await section.getByTestId("usage-remaining").textContent(), card.remaining);
        assert.equal(await section.getByText(card.window, { exact: true }).count(), 1);
        const tier = section.getByTestId("usage-tier");
        if (card.tier === null) assert.equal(await tier.count(), 0);
        else assert.equal(await tier.innerText(), card.tier);
        assert.equal(await section.getByText("Welcome bonus: 2h", { exact: true }).count(), card.bonus ? 1 : 0);
        const bar = section.getByTestId("usage-bar");
        assert.deepEqual([await bar.evaluate((el) => el.style.width), await bar.getAttribute("data-colour")], card.bar);
        assert.equal(
          await section.getByRole("progressbar").getAttribute("aria-valuenow"),
          String(Math.round(parseFloat(card.bar[0]))),
        );
        assert.equal(await section.getByTestId("usage-used").textContent(), card.used);
        const [request] = await env.requests("GET /api/user/usage");
        assert.equal(request.headers["x-platform"], "desktop");
        assert.equal(request.headers.authorization, `Bearer ${app.session.token}`);
      } finally {
        await app.close();
      }
    });
  }

  // A usage request that fails in any way is a failed load: no section at all, never "0s" and a red bar.
  const FAILED_LOADS = [
    ["a refusal (401)", { status: 401, body: { error: "Unauthorized" } }],
    ["a 500 with an HTML body", { status: 500, body: "<html><body>Internal error</body></html>", contentType: "text/html" }],
    ["a dropped connection", { drop: true }],
    ["a 200 with an empty object", { status: 200, body: {} }],
    ["a 200 with a list", { status: 200, body: [] }],
    ["a 200 with only an error", { status: 200, body: { error: "quota service down" } }],
    ["a 200 without the remaining time", { status: 200, body: { used_seconds: 10, limit_seconds: 20 } }],
    ["a 200 whose durations are no numbers", { status: 200, body: usage({ used_seconds: "a lot" }) }],
    ["a hang past the time limit", { hang: true }],
  ];
  for (const [name, fault] of FAILED_LOADS) {
    test(`usage: ${name} leaves the whole section out; the account section works`, async () => {
      env.standin.faults.set({ route: "GET /api/user/usage", ...fault });
      const app = await openAccount({ clock: fault.hang === true });
      try {
        if (fault.hang) {
          await until(() => env.requests("GET /api/user/usage").then((r) => r.length === 1), { what: "the usage request" });
          await app.page.clock.fastForward(TIME_LIMIT_MS);
        }
        await app.ended("GET /api/user/usage");
        // Nothing may appear once the request has ended: a negative check, so a short wait of time.
        await sleep(300);
        assert.equal(await usageCard(app).count(), 0);
        assert.equal(await app.view.getByRole("heading", { name: "Usage" }).count(), 0);
        await app.view.getByRole("region", { name: "Account" }).getByRole("button", { name: "Delete My Account" }).waitFor();
      } finally {
        await app.close();
      }
    });
  }

  test("an answer overtaken by a token change is dropped, though it arrives last", async () => {
    // Both answers are held here and sent in the wrong order: the one for the new token first, then the old
    // one. (Routed requests bypass the browser's cache, which would otherwise hold the second GET of the same
    // URL until the first is answered, so that the stale answer could never come last.)
    let calls = 0;
    let freshSent;
    const fresh = new Promise((resolve) => (freshSent = resolve));
    let staleSent;
    const stale = new Promise((resolve) => (staleSent = resolve));
    const answer = async (route) => {
      const n = ++calls;
      const response = await route.fetch();
      if (n === 1) {
        await fresh;
        await route.fulfill({ response, json: usage({ tier: "stale" }) });
        staleSent();
      } else {
        await route.fulfill({ response, json: usage({ tier: "fresh" }) });
        freshSent();
      }
    };
    const app = await openAccount({ shell: true, route: [`${env.backend}/api/user/usage`, answer] });
    try {
      await until(() => calls === 1, { what: "the first usage request" });
      await app.shell.waitForListener("pipeline:permission-required");
      await app.shell.emit("pipeline:permission-required", { runId: "r", permission: "auth", message: "missing" });
      await usageCard(app).getByTestId("usage-tier").getByText("fresh").waitFor();
      await stale;
      await until(
        async () =>
          (await app.shell.calls()).filter((c) => c.cmd === "plugin:http|fetch_send").every((c) => c.settled) &&
          (await app.shell.calls()).filter((c) => c.cmd === "plugin:http|fetch_send").length >= 2,
        { what: "both answers in the page" },
      );
      // The stale answer must change nothing: a negative check, so a short wait of time.
      await sleep(300);
      assert.equal(await usageCard(app).getByTestId("usage-tier").textContent(), "fresh");
      assert.equal(calls, 2);
    } finally {
      await app.close();
    }
  });

  /** A sign-in whose access token the stand-in already refuses; the tokens of its refresh last as usual. */
  async function expiredSession() {
    await env.control("auth/config", { accessTtlSeconds: 0 });
    const session = await demoSession(env);
    await env.control("auth/config", { accessTtlSeconds: 900 });
    return session;
  }

  const sentWith = async (token) =>
    (await env.requests()).filter((r) => r.headers.authorization === `Bearer ${token}`).map((r) => `${r.method} ${r.path}`);

  test("a restored sign-in past its token's life is renewed before any request uses it: the usage card shows", async () => {
    const session = await expiredSession();
    await env.clearLog();
    // The renewal is held until the Settings page is up, so the page's requests are made while it runs.
    env.standin.faults.set({ route: "POST /api/auth/refresh", hold: true });
    const app = await openAccount({ session });
    try {
      await until(() => env.requests("POST /api/auth/refresh").then((r) => r.length === 1), { what: "the renewal" });
      env.standin.faults.delete("POST /api/auth/refresh");
      await usageCard(app).waitFor();
      const stored = JSON.parse(await app.item("tamberlo_auth"));
      assert.notEqual(stored.token, session.token);
      assert.equal(stored.user.email, DEMO.email);
      assert.deepEqual(await sentWith(session.token), [], "nothing went out with the expired token");
      const usageRequests = await env.requests("GET /api/user/usage");
      assert.ok(usageRequests.length >= 1);
      assert.ok(usageRequests.every((r) => r.headers.authorization === `Bearer ${stored.token}`));
      assert.equal((await env.requests("POST /api/auth/refresh")).length, 1);
      assert.deepEqual(await app.problems(), []);
    } finally {
      await app.close();
    }
  });

  test("requests refused for their token share one renewal and are each sent once more", async () => {
    const session = await expiredSession();
    await env.clearLog();
    env.standin.faults.set({ route: "POST /api/auth/refresh", hold: true });
    // The page's clock an hour behind: to the page the token has most of its life left, so only the backend's
    // refusal tells it otherwise.
    const app = await openAccount({ session, clock: Date.now() - 3_600_000 });
    try {
      // The sign-in's own requests and the usage request, all refused while the one renewal is held.
      const refused = await until(
        async () => {
          const paths = await sentWith(session.token);
          return paths.includes("GET /api/user/usage") && paths.includes("GET /api/auth/me") && paths;
        },
        { what: "the refused requests" },
      );
      assert.equal((await env.requests("POST /api/auth/refresh")).length, 1);
      env.standin.faults.delete("POST /api/auth/refresh");
      await usageCard(app).waitFor();
      const stored = JSON.parse(await app.item("tamberlo_auth"));
      assert.notEqual(stored.token, session.token);
      const renewed = await until(
        async () => {
          const paths = await sentWith(stored.token);
          return refused.every((path) => paths.includes(path)) && paths;
        },
        { what: "each refused request sent again" },
      );
      assert.ok(renewed.length >= refused.length);
      assert.equal((await env.requests("POST /api/auth/refresh")).length, 1, "one renewal for all of them");
      const usageSent = await env.requests("GET /api/user/usage");
      assert.equal(usageSent[0].headers.authorization, `Bearer ${session.token}`);
      assert.equal(usageSent[1].headers.authorization, `Bearer ${stored.token}`);
    } finally {
      await app.close();
    }
  });

  // The deletion after a start with an expired token: the renewal first, then the backend's own answer; when
  // the sign-in cannot be renewed, a plain text in the interface language and the session left as it was.
  const EXPIRED_DELETIONS = [
    { lang: "fr", renewal: true, shown: "Incorrect password" },
    { lang: "en", renewal: false, shown: "Your sign-in has expired. Please sign in again." },
    { lang: "fr", renewal: false, shown: "Votre connexion a expiré. Veuillez vous reconnecter." },
    { lang: "es", renewal: false, shown: "Tu sesión ha caducado. Vuelve a iniciar sesión." },
  ];
  for (const { lang, renewal, shown } of EXPIRED_DELETIONS) {
    test(`deletion with an expired token, ${lang}, renewal ${renewal ? "works" : "refused"}: ${shown}`, async () => {
      const session = await expiredSession();
      if (!renewal) {
        await env.control("auth/script", {
          route: "POST /api/auth/refresh",
          status: 401,
          body: { error: "Invalid refresh token" },
          times: 100,
        });
      }
      const app = await openAccount({ session, storage: { tamberlo_ui_lang: lang } });
      try {
        const { field, confirm, error } = await startDeletion(app, lang);
        await field.fill("wrong-password");
        await confirm.click();
        await error.waitFor();
        assert.equal(await error.textContent(), shown);
        assert.equal(await field.inputValue(), "wrong-password");
        const deletions = await env.requests("DELETE /api/user/account");
        const last = deletions.at(-1);
        if (renewal) {
          const stored = JSON.parse(await app.item("tamberlo_auth"));
          assert.equal(last.headers.authorization, `Bearer ${stored.token}`);
          assert.notEqual(stored.token, session.token);
          assert.equal(deletions.length, 1, "the renewal came before the deletion was sent");
        } else {
          // A failed renewal leaves the sign-in as it was: still signed in, the stored session unchanged.
          const stored = JSON.parse(await app.item("tamberlo_auth"));
          assert.deepEqual(
            [stored.token, stored.refresh_token, stored.user.id],
            [session.token, session.refresh_token, session.user.id],
          );
          assert.equal(await app.page.getByTestId("user-email").textContent(), DEMO.email);
          assert.equal((await env.requests("POST /api/auth/logout")).length, 0);
          assert.equal(last.headers.authorization, `Bearer ${session.token}`);
        }
      } finally {
        await app.close();
      }
    });
  }

  test("a backend that refuses even the tokens it has just issued gets one renewal, not one per request", async () => {
    // Every token is past its life as soon as it is made, those of the renewal too.
    await env.control("auth/config", { accessTtlSeconds: 0 });
    const session = await demoSession(env);
    await env.clearLog();
    const app = await openAccount({ session });
    try {
      const { field, confirm, error } = await startDeletion(app);
      await field.fill("wrong-password");
      await confirm.click();
      await error.getByText("Your sign-in has expired. Please sign in again.").waitFor();
      assert.equal((await env.requests("POST /api/auth/refresh")).length, 1);
      assert.equal(await app.page.getByTestId("user-email").textContent(), DEMO.email);
    } finally {
      await app.close();
    }
  });

  test("a refused request of a sign-in that has ended is never sent again with the next user's token", async () => {
    const session = await expiredSession();
    await env.control("auth/script", { route: "POST /api/auth/refresh", status: 401, body: {}, times: 100 });
    const app = await openAccount({ session });
    const { page } = app;
    try {
      // The logout of the expired sign-in is held until someone else has signed in.
      env.standin.faults.set({ route: "POST /api/auth/logout", hold: true });
      await page.getByRole("navigation").getByRole("button", { name: "Logout" }).click();
      await until(() => env.requests("POST /api/auth/logout").then((r) => r.length === 1), { what: "the logout" });
      await signIn(page, PENDING);
      await page.getByText("Email verification pending").waitFor();
      const next = JSON.parse(await app.item("tamberlo_auth"));
      env.standin.faults.delete("POST /api/auth/logout");
      await until(() => env.requests("POST /api/auth/logout").then((r) => r[0].answeredAt !== null), {
        what: "the logout answered",
      });
      // A second logout would follow its refusal at once: a negative check, so a short wait of time.
      await sleep(300);
      const logouts = await env.requests("POST /api/auth/logout");
      assert.deepEqual(
        logouts.map((r) => r.headers.authorization),
        [`Bearer ${session.token}`],
      );
      const me = await fetch(`${env.backend}/api/auth/me`, { headers: { Authorization: `Bearer ${next.token}` } });
      assert.equal(me.status, 200, "the next user is still signed in");
    } finally {
      await app.close();
    }
  });

  // The deletion's controls as a user finds them, in each interface language.
  const DELETION = {
    en: { open: "Delete My Account", box: "Delete Account", password: "Your password", confirm: "Confirm", cancel: "Cancel" },
    fr: {
      open: "Supprimer mon compte",
      box: "Supprimer le compte",
      password: "Votre mot de passe",
      confirm: "Confirmer",
      cancel: "Annuler",
    },
    es: {
      open: "Eliminar mi cuenta",
      box: "Eliminar cuenta",
      password: "Tu contraseña",
      confirm: "Confirmar",
      cancel: "Cancelar",
    },
  };

  async function startDeletion(app, lang = "en") {
    const names = DELETION[lang];
    await app.view.getByRole("button", { name: names.open }).click();
    const box = app.view.getByRole("group", { name: names.box });
    await box.waitFor();
    return {
      box,
      field: box.getByPlaceholder(names.password),
      // While the deletion runs its label is "...".
      confirm: box.getByRole("button").first(),
      cancel: box.getByRole("button", { name: names.cancel }),
      error: box.getByRole("alert"),
    };
  }

  test("deletion: an empty password cannot be confirmed; Cancel empties the field and the error", async () => {
    const app = await openSettings(env);
    try {
      const { field, confirm, box, error, cancel } = await startDeletion(app);
      assert.equal(await confirm.isDisabled(), true);
      await field.fill("wrong-password");
      assert.equal(await confirm.isDisabled(), false);
      await confirm.click();
      await error.getByText("Incorrect password").waitFor();
      await cancel.click();
      assert.equal(await box.count(), 0);
      const again = await startDeletion(app);
      assert.equal(await again.field.inputValue(), "");
      assert.equal(await again.error.count(), 0);
    } finally {
      await app.close();
    }
  });

  // Each failure ends in a plain text in the interface language, and Confirm tries again.
  const REFUSALS = [
    { name: "403 with an error text keeps the password", fault: null, shown: { en: "Incorrect password" } },
    {
      name: "403 without an error text shows the section's own text",
      fault: { status: 403, body: { message: "nope" } },
      shown: { en: "Failed to delete account", fr: "Impossible de supprimer le compte" },
    },
    {
      name: "500 with an HTML body",
      fault: { status: 500, body: "<html><body>Internal error</body></html>", contentType: "text/html" },
      shown: {
        en: "The Tamberlo service sent an answer that cannot be read",
        fr: "Le service Tamberlo a envoyé une réponse illisible",
        es: "El servicio de Tamberlo envió una respuesta ilegible",
      },
    },
    {
      // Outside the shell the browser's fetch tells a dropped connection from no connection in no way.
      name: "a dropped connection",
      fault: { drop: true },
      shown: { en: "Cannot reach the Tamberlo service", es: "No se puede conectar con el servicio de Tamberlo" },
    },
    {
      name: "a hang past the time limit",
      fault: { hang: true },
      shown: { en: "The Tamberlo service is not answering", fr: "Le service Tamberlo ne répond pas" },
    },
  ];

  for (const refusal of REFUSALS) {
    for (const [lang, text] of Object.entries(refusal.shown)) {
      test(`deletion refused, ${lang}: ${refusal.name}`, async () => {
        if (refusal.fault) env.standin.faults.set({ route: "DELETE /api/user/account", ...refusal.fault });
        const app = await openAccount({ clock: refusal.fault?.hang === true, storage: { tamberlo_ui_lang: lang } });
        const password = refusal.fault ? DEMO.password : "wrong-password";
        try {
          const { field, confirm, error } = await startDeletion(app, lang);
          await field.fill(password);
          await confirm.click();
          if (refusal.fault?.hang) {
            await until(() => env.requests("DELETE /api/user/account").then((r) => r.length === 1), { what: "the DELETE" });
            await app.page.clock.fastForward(TIME_LIMIT_MS);
          }
          await error.waitFor();
          assert.equal(await error.textContent(), text);
          assert.equal(await field.inputValue(), password);
          assert.equal(await confirm.isDisabled(), false, "Confirm tries again");
          assert.equal((await env.requests("POST /api/auth/logout")).length, 0);
          const [sent] = await env.requests("DELETE /api/user/account");
          assert.deepEqual(JSON.parse(sent.body), { password });
          assert.equal(sent.headers["content-type"], "application/json");
          if (refusal.fault) {
            // The next try, with the backend back to normal, deletes the account.
            env.standin.faults.clear();
            await confirm.click();
            await until(async () => (await field.count()) === 0, { what: "the box to close after the deletion" });
          }
        } finally {
          await app.close();
        }
      });
    }
  }

  test("deletion: the error follows a change of the interface language, and a long one wraps inside its box", async () => {
    const reason = `Refused:${"x".repeat(600)}`;
    env.standin.faults.set({ route: "DELETE /api/user/account", status: 500, body: {} });
    const app = await openSettings(env);
    const { page } = app;
    try {
      const { field, confirm, error } = await startDeletion(app);
      await field.fill(DEMO.password);
      await confirm.click();
      await error.getByText("Failed to delete account").waitFor();
      await page.getByRole("button", { name: "Français" }).click();
      const box = app.view.getByRole("group", { name: DELETION.fr.box });
      await box.getByRole("alert").getByText("Impossible de supprimer le compte").waitFor();

      env.standin.faults.set({ route: "DELETE /api/user/account", status: 400, body: { error: reason } });
      await box.getByRole("button", { name: DELETION.fr.confirm }).click();
      const longError = box.getByRole("alert").getByText(reason);
      await longError.waitFor();
      const widths = await longError.evaluate((el) => {
        const group = el.closest('[role="group"]');
        const scroller = document.querySelector('[data-testid="settings-page"]').parentElement;
        return {
          line: el.getBoundingClientRect().width,
          box: group.getBoundingClientRect().width,
          lineScroll: el.scrollWidth - el.clientWidth,
          pageScroll: scroller.scrollWidth - scroller.clientWidth,
        };
      });
      assert.ok(widths.line <= widths.box, JSON.stringify(widths));
      assert.equal(widths.lineScroll, 0, JSON.stringify(widths));
      assert.equal(widths.pageScroll, 0, JSON.stringify(widths));
    } finally {
      await app.close();
    }
  });

  test("deletion: while the DELETE runs Cancel cannot be pressed, the box keeps its progress, then the sign-out", async () => {
    // Held until the checks of the running deletion are done, whatever the machine's pace.
    env.standin.faults.set({ route: "DELETE /api/user/account", hold: true });
    const app = await openSettings(env);
    const { page } = app;
    try {
      const { field, confirm, box, cancel } = await startDeletion(app);
      await field.fill(DEMO.password);
      await confirm.click();
      await until(() => env.requests("DELETE /api/user/account").then((r) => r.length === 1 && r[0].answeredAt === null), {
        what: "the DELETE on its way",
      });
      assert.equal(await cancel.isDisabled(), true);
      await cancel.click({ force: true });
      assert.equal(await box.isVisible(), true, "the box stays while the deletion runs");
      assert.equal(await confirm.textContent(), "...");
      assert.equal(await confirm.isDisabled(), true);
      assert.equal((await env.requests("DELETE /api/user/account"))[0].answeredAt, null, "still running when Cancel was tried");
      env.standin.faults.delete("DELETE /api/user/account");

      const [deleted] = await until(() => env.requests("DELETE /api/user/account").then((r) => r[0].answeredAt && r));
      await until(async () => (await box.count()) === 0, { what: "the box to close once deleted" });
      const [logout] = await until(() => env.requests("POST /api/auth/logout").then((r) => r.length && r), {
        what: "the logout",
      });
      assert.ok(logout.headAt - deleted.answeredAt >= 1450, `logout ${logout.headAt - deleted.answeredAt} ms after`);
      await page.getByRole("button", { name: "Log In" }).waitFor();
    } finally {
      await app.close();
    }
  });

  test("deletion: the page left while the DELETE is in flight, the sign-out still follows 1.5 s after its answer", async () => {
    env.standin.faults.set({ route: "DELETE /api/user/account", hold: true });
    const app = await openSettings(env);
    const { page } = app;
    try {
      const { field, confirm } = await startDeletion(app);
      await field.fill(DEMO.password);
      await confirm.click();
      await until(() => env.requests("DELETE /api/user/account").then((r) => r.length === 1), { what: "the DELETE" });
      await page.getByRole("navigation").getByRole("button", { name: "Recorder" }).click();
      await until(async () => (await page.getByTestId("settings-page").count()) === 0, { what: "the page to go" });
      const [inFlight] = await env.requests("DELETE /api/user/account");
      assert.equal(inFlight.answeredAt, null, "the page went before the deletion was answered");
      env.standin.faults.delete("DELETE /api/user/account");

      const [deleted] = await until(() => env.requests("DELETE /api/user/account").then((r) => r[0].answeredAt && r));
      const [logout] = await until(() => env.requests("POST /api/auth/logout").then((r) => r.length && r), {
        what: "the logout",
      });
      const waited = logout.headAt - deleted.answeredAt;
      assert.ok(waited >= 1450, `logout ${waited} ms after the deletion answer`);
      assert.equal(logout.headers.authorization, `Bearer ${app.session.token}`);
      await page.getByRole("button", { name: "Log In" }).waitFor();
      assert.equal(await app.item("tamberlo_auth"), null);
      // The account is gone.
      const login = await fetch(`${env.backend}/api/auth/login`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(DEMO),
      });
      assert.equal(login.status, 401);
    } finally {
      await app.close();
    }
  });
});
