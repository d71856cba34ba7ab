// The usage card and the account section in Chromium against the stand-in: what the card shows for each
// answer, that a refused or overtaken answer changes nothing, and the deletion with its sign-out.
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { DEMO, sleep, startEnvironment, until, suiteEnvironment } from "./harness.mjs";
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

describe("usage and account", { timeout: 180_000 }, () => {
  let env;
  suiteEnvironment(startEnvironment, (started) => (env = started));
  beforeEach(async () => {
    await env.control("account/reset", {});
    env.standin.faults.clear();
  });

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
  ];

  for (const card of CARDS) {
    test(`usage card: ${card.name}`, async () => {
      await env.control("account/usage", { usage: card.usage });
      const app = await openSettings(env);
      try {
        const section = app.view.getByTestId("usage-card");
        await section.waitFor();
        assert.equal(await section.getByTestId("usage-remaining").textContent(), card.remaining);
        assert.equal(await section.getByText(card.window, { exact: true }).count(), 1);
        assert.equal(await section.getByTestId("usage-tier").innerText(), card.tier);
        assert.equal(await section.getByTestId("usage-bonus").count(), card.bonus ? 1 : 0);
        if (card.bonus) assert.equal(await section.getByTestId("usage-bonus").textContent(), "Welcome bonus: 2h");
        const bar = section.getByTestId("usage-bar");
        assert.deepEqual([await bar.evaluate((el) => el.style.width), await bar.getAttribute("data-colour")], card.bar);
        assert.equal(await section.getByTestId("usage-used").textContent(), card.used);
        const [request] = await env.requests("GET /api/user/usage");
        assert.equal(request.headers["x-platform"], "desktop");
        assert.equal(request.headers.authorization, `Bearer ${app.session.token}`);
      } finally {
        await app.close();
      }
    });
  }

  test("a refused usage request (401) leaves the whole section out", async () => {
    env.standin.faults.set({ route: "GET /api/user/usage", status: 401, body: { error: "Unauthorized" } });
    const app = await openSettings(env);
    try {
      await until(() => env.requests("GET /api/user/usage").then((r) => r.length === 1 && r[0].answeredAt !== null));
      await sleep(300);
      assert.equal(await app.view.getByTestId("usage-card").count(), 0);
      assert.equal(await app.view.getByRole("heading", { name: "Usage" }).count(), 0);
      await app.view.getByTestId("account-section").waitFor();
    } finally {
      await app.close();
    }
  });

  test("an answer overtaken by a token change is dropped", async () => {
    // The first request (old token) answers late with a tier of its own; the one after the refresh at once.
    const original = env.standin.routes.get("GET /api/user/usage");
    let calls = 0;
    env.standin.routes.set("GET /api/user/usage", async (req, res, ctx) => {
      const n = ++calls;
      if (n === 1) await sleep(1500);
      await env.control("account/usage", { usage: usage({ tier: n === 1 ? "stale" : "fresh" }) });
      return original(req, res, ctx);
    });
    const app = await openSettings(env, { shell: true });
    try {
      await until(() => calls === 1, { what: "the first usage request" });
      await app.shell.waitForListener("pipeline:permission-required");
      await app.shell.emit("pipeline:permission-required", { runId: "r", permission: "auth", message: "missing" });
      await app.view.getByTestId("usage-tier").getByText("fresh").waitFor();
      await until(
        () => env.requests("GET /api/user/usage").then((r) => r.length === 2 && r.every((e) => e.answeredAt !== null)),
        {
          what: "both answers sent",
        },
      );
      await sleep(300);
      assert.equal(await app.view.getByTestId("usage-tier").textContent(), "fresh");
      const [first, second] = await env.requests("GET /api/user/usage");
      assert.notEqual(first.headers.authorization, second.headers.authorization);
    } finally {
      env.standin.routes.set("GET /api/user/usage", original);
      await app.close();
    }
  });

  async function startDeletion(app) {
    await app.view.getByRole("button", { name: "Delete My Account" }).click();
    const box = app.view.getByTestId("delete-confirm");
    await box.waitFor();
    return {
      box,
      field: box.getByPlaceholder("Your password"),
      confirm: box.getByRole("button", { name: "Confirm" }),
      error: box.getByTestId("delete-error"),
    };
  }

  test("deletion: an empty password cannot be confirmed; Cancel empties the field and the error", async () => {
    const app = await openSettings(env);
    try {
      const { field, confirm, box, error } = await startDeletion(app);
      assert.equal(await confirm.isDisabled(), true);
      await field.fill("wrong-password");
      assert.equal(await confirm.isDisabled(), false);
      await confirm.click();
      await error.getByText("Incorrect password").waitFor();
      await box.getByRole("button", { name: "Cancel" }).click();
      assert.equal(await box.count(), 0);
      const again = await startDeletion(app);
      assert.equal(await again.field.inputValue(), "");
      assert.equal(await again.error.count(), 0);
    } finally {
      await app.close();
    }
  });

  const REFUSALS = [
    { name: "403 with an error text keeps the password", fault: null, shown: () => "Incorrect password" },
    {
      name: "403 without an error text shows the fallback",
      fault: { status: 403, body: { message: "nope" } },
      shown: () => "Failed to delete account",
    },
    {
      name: "500 with an HTML body shows the parse failure's message",
      fault: { status: 500, body: "<html><body>Internal error</body></html>", contentType: "text/html" },
      shown: (page) =>
        page.evaluate(() => new Response("<html><body>Internal error</body></html>").json().catch((e) => e.message)),
    },
    {
      name: "a dropped connection shows the transport's message",
      fault: { drop: true },
      shown: (page) => page.evaluate(() => fetch("http://127.0.0.1:1/").catch((e) => e.message)),
    },
  ];

  for (const refusal of REFUSALS) {
    test(`deletion refused: ${refusal.name}`, async () => {
      if (refusal.fault) env.standin.faults.set({ route: "DELETE /api/user/account", ...refusal.fault });
      const app = await openSettings(env);
      try {
        const { field, confirm, error } = await startDeletion(app);
        await field.fill(refusal.fault ? DEMO.password : "wrong-password");
        await confirm.click();
        await error.waitFor();
        assert.equal(await error.textContent(), await refusal.shown(app.page));
        assert.equal(await field.inputValue(), refusal.fault ? DEMO.password : "wrong-password");
        assert.equal(await confirm.textContent(), "Confirm");
        assert.equal(await confirm.isDisabled(), false);
        assert.equal((await env.requests("POST /api/auth/logout")).length, 0);
        const [sent] = await env.requests("DELETE /api/user/account");
        assert.deepEqual(JSON.parse(sent.body), { password: refusal.fault ? DEMO.password : "wrong-password" });
        assert.equal(sent.headers["content-type"], "application/json");
      } finally {
        await app.close();
      }
    });
  }

  for (const leave of [false, true]) {
    test(`deletion: the sign-out follows 1.5 s later${leave ? ", also after leaving the page" : ""}`, async () => {
      const app = await openSettings(env);
      const { page } = app;
      try {
        const { field, confirm, box } = await startDeletion(app);
        await field.fill(DEMO.password);
        await confirm.click();
        const [deleted] = await until(() =>
          env.requests("DELETE /api/user/account").then((r) => r.length && r[0].answeredAt && r),
        );
        if (leave) {
          await page.getByRole("navigation").getByRole("button", { name: "Recorder" }).click();
          await until(async () => (await page.getByTestId("settings-page").count()) === 0);
        } else {
          await until(async () => (await box.count()) === 0, { what: "the confirmation box to close" });
        }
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
  }
});
