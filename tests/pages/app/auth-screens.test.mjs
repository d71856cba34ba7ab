// The sign-in and verification screens in Chromium against the stand-in backend (outside the shell).
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  attemptsKey,
  clockedEnvironment,
  DEMO,
  demoSession,
  openApp,
  pauseClockAhead,
  PENDING,
  signIn,
  sleep,
  startEnvironment,
  until,
  suiteEnvironment,
} from "./harness.mjs";

describe("sign-in and account screens", { timeout: 600_000 }, () => {
  let env;
  suiteEnvironment(startEnvironment, (started) => (env = started));

  test("signing in shows the main interface and stores the session", async () => {
    const app = await openApp(env);
    try {
      await signIn(app.page, DEMO);
      await app.page.getByTestId("user-email").getByText(DEMO.email).waitFor();
      assert.equal(await app.page.getByTestId("avatar").textContent(), "D");
      const [login] = await env.requests("POST /api/auth/login");
      assert.deepEqual(JSON.parse(login.body), DEMO);
      assert.equal(login.headers["content-type"], "application/json");
      assert.equal(login.headers.authorization, undefined);
      const stored = JSON.parse(await app.item("tamberlo_auth"));
      assert.equal(stored.user.email, DEMO.email);
      assert.match(stored.token, /^[\w-]+\.[\w-]+\.[\w-]+$/);
      assert.match(stored.refresh_token, /^rt_/);
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.close();
    }
  });

  test("failed sign-ins are counted per address across reloads, then the reset line shows", async () => {
    const app = await openApp(env);
    const { page } = app;
    try {
      await signIn(page, { email: DEMO.email, password: "wrong-password" });
      await page.getByRole("alert").getByText("Invalid email or password").waitFor();
      await page.getByTestId("login-attempt").getByText("Attempt 1").waitFor();
      await page.getByRole("button", { name: "Log In" }).click();
      await page.getByTestId("login-attempt").getByText("Attempt 2").waitFor();
      assert.equal(await app.item(attemptsKey(DEMO.email)), "2");
      assert.equal(await page.getByTestId("reset-line").count(), 0);

      await page.reload();
      // The same address with capitals and spaces shares the counter (the field drops the spaces itself).
      await page.getByPlaceholder("Email / Phone Number").fill("  Demo@Tamberlo.TEST ");
      await page.getByTestId("login-attempt").getByText("Attempt 2").waitFor();
      await page.getByPlaceholder("Password", { exact: true }).fill("still-wrong");
      await page.getByRole("button", { name: "Log In" }).click();
      await page.getByTestId("login-attempt").getByText("Attempt 3").waitFor();
      await page.getByTestId("reset-line").getByText("Forgot password?").waitFor();
      assert.equal(await app.item(attemptsKey(DEMO.email)), "3");

      // Another address has its own count; a blank one shows none.
      await page.getByPlaceholder("Email / Phone Number").fill("someone@else.test");
      await until(async () => (await page.getByTestId("login-attempt").count()) === 0, { what: "attempt line to go" });
      await page.getByPlaceholder("Email / Phone Number").fill(DEMO.email);
      await page.getByTestId("login-attempt").getByText("Attempt 3").waitFor();

      await page.getByPlaceholder("Password", { exact: true }).fill(DEMO.password);
      await page.getByRole("button", { name: "Log In" }).click();
      await page.getByTestId("user-email").waitFor();
      assert.equal(await app.item(attemptsKey(DEMO.email)), null);
    } finally {
      await app.close();
    }
  });

  test("only a 401 with a JSON answer counts; registration failures never do", async () => {
    const app = await openApp(env, { storage: { [attemptsKey(DEMO.email)]: "1" } });
    const { page } = app;
    try {
      await env.control("auth/script", {
        route: "POST /api/auth/login",
        status: 401,
        body: "<html>proxy</html>",
        contentType: "text/html",
      });
      await signIn(page, { email: DEMO.email, password: "wrong-password" });
      await page.getByRole("alert").getByText("Server unavailable. Please try again later.").waitFor();
      assert.equal(await app.item(attemptsKey(DEMO.email)), "1");

      await env.control("auth/script", { route: "POST /api/auth/login", status: 500, body: {} });
      await page.getByRole("button", { name: "Log In" }).click();
      await page.getByRole("alert").getByText("Authentication failed").waitFor();
      assert.equal(await app.item(attemptsKey(DEMO.email)), "1");

      await page.getByRole("button", { name: "Sign up" }).click();
      await page.getByPlaceholder("Confirm password").fill("wrong-password");
      await page.getByRole("button", { name: "Register" }).click();
      await page.getByRole("alert").getByText("Email already registered").waitFor();
      assert.equal(await app.item(attemptsKey(DEMO.email)), "1");
    } finally {
      await app.close();
    }
  });

  test("registration leads to the verification screen, which polls every 5 s until verified", async () => {
    // The poll's interval is the subject: a fake clock, paused once the screen shows, then moved by hand.
    const app = await openApp(clockedEnvironment(env));
    const { page } = app;
    const email = "new.user@tamberlo.test";
    try {
      await page.getByRole("button", { name: "Sign up" }).click();
      await page.getByPlaceholder("Email / Phone Number").fill(email);
      await page.getByPlaceholder("Password", { exact: true }).fill("long-enough");
      await page.getByPlaceholder("Confirm password").fill("long-enough");
      // Paused before the registration, the screen's timer starts at the paused time however slow the machine.
      await pauseClockAhead(page);
      await page.getByRole("button", { name: "Register" }).click();
      await page.getByText("Email verification pending").waitFor();
      await page
        .getByText(`A verification email has been sent to ${email}. Click the link in that email to activate your account.`)
        .waitFor();
      await page.getByText("Checking verification status…").waitFor();

      // The App's own check runs once at sign-in; the screen's first poll only after 5 s.
      await page.clock.runFor(4000);
      // None due yet: a negative check, so a short real wait for a request already sent to reach the stand-in.
      await sleep(300);
      assert.equal((await env.requests("GET /api/auth/me")).length, 1);
      await page.clock.runFor(1000);
      await until(async () => (await env.requests("GET /api/auth/me")).length >= 2, { timeout: 10_000, what: "first poll" });
      const polls = await env.requests("GET /api/auth/me");
      assert.match(polls[1].headers.authorization, /^Bearer [\w-]+\.[\w-]+\.[\w-]+$/);

      await env.control("auth/verify", { email });
      await page.clock.runFor(5000);
      await page.getByTestId("user-email").getByText(email).waitFor({ timeout: 10_000 });
    } finally {
      await app.close();
    }
  });

  test('the verification screen\'s resend: message and a 30 s cooldown; "Use a different email" signs out', async () => {
    const session = await demoSession(env, PENDING);
    await env.clearLog();
    const app = await openApp(env, { storage: { tamberlo_auth: JSON.stringify(session) } });
    const { page } = app;
    try {
      // Restored sessions carry no verified flag: the main interface first, then the wait screen.
      await page.getByText("Email verification pending").waitFor();
      await page.getByRole("button", { name: "Send verification email" }).click();
      await page.getByTestId("resend-message").getByText("Verification email sent. Check your inbox.").waitFor();
      const button = page.getByRole("button", { name: /^Send verification email \(\d+\)$/ });
      const sentAt = Date.now();
      assert.match(await button.textContent(), /^Send verification email \((30|29)\)$/);
      assert.equal(await button.isDisabled(), true);
      // One step a second: 28 is not shown before two seconds have passed (a busy machine may only delay it).
      const count = async () => Number((await button.textContent()).match(/\((\d+)\)/)[1]);
      await until(async () => (await count()) <= 28, { timeout: 6000, what: "the count to reach 28" });
      assert.ok(Date.now() - sentAt >= 1500, `28 after ${Date.now() - sentAt} ms`);
      assert.ok((await count()) >= 27);
      const [resend] = await env.requests("POST /api/auth/resend-verification");
      assert.equal(resend.body, "{}");
      assert.equal(resend.headers.authorization, `Bearer ${session.token}`);

      await page.getByRole("button", { name: "Use a different email" }).click();
      await page.getByRole("button", { name: "Log In" }).waitFor();
      const [logout] = await until(() => env.requests("POST /api/auth/logout").then((r) => r.length && r));
      assert.equal(logout.headers.authorization, `Bearer ${session.token}`);
      assert.equal(logout.bodyLength, 0);
      assert.equal(await app.item("tamberlo_auth"), null);
      assert.equal(await page.getByPlaceholder("Email / Phone Number").inputValue(), "");
      assert.equal(await page.getByPlaceholder("Password", { exact: true }).inputValue(), "");
    } finally {
      await app.close();
    }
  });

  test("the verification screen's resend failure reads in the error colour, its success in green", async () => {
    const session = await demoSession(env, PENDING);
    const app = await openApp(env, { storage: { tamberlo_auth: JSON.stringify(session) } });
    const { page } = app;
    const line = page.getByTestId("resend-message");
    const look = () => line.evaluate((el) => ({ role: el.getAttribute("role"), colour: getComputedStyle(el).color }));
    try {
      await page.getByText("Email verification pending").waitFor();
      env.standin.faults.set({ route: "POST /api/auth/resend-verification", status: 500, body: "down" });
      await page.getByRole("button", { name: "Send verification email" }).click();
      await line.getByText("Failed (500)", { exact: true }).waitFor();
      const failure = await look();
      env.standin.faults.clear();
      await page.getByRole("button", { name: "Send verification email" }).click();
      await line.getByText("Verification email sent. Check your inbox.").waitFor();
      const success = await look();
      assert.equal(failure.role, "alert");
      assert.equal(success.role, "status");
      assert.notEqual(failure.colour, success.colour);
    } finally {
      env.standin.faults.clear();
      await app.close();
    }
  });

  test("reset request for an unverified address: amber notice, public resend with a 15 s cooldown", async () => {
    const app = await openApp(env, { storage: { [attemptsKey(PENDING.email)]: "3" } });
    const { page } = app;
    try {
      await page.getByPlaceholder("Email / Phone Number").fill(PENDING.email);
      await page.getByTestId("reset-line").waitFor();
      await page.getByRole("button", { name: "Reset" }).click();
      await page
        .getByTestId("unverified-notice")
        .getByText("This email is not verified. Please verify your email before resetting your password.")
        .waitFor();
      assert.equal(await page.getByTestId("reset-line").count(), 0);
      await page.getByRole("button", { name: "Send verification email" }).click();
      await page.getByTestId("resend-message").getByText("Verification email sent. Check your inbox.").waitFor();
      const button = page.getByRole("button", { name: /^Send verification email \(\d+\)$/ });
      assert.match(await button.textContent(), /\((15|14)\)$/);
      assert.equal(await button.isDisabled(), true);
      // The count goes down (a busy machine may delay the page's timer, never stop it).
      await until(async () => /\((14|13)\)$/.test(await button.textContent()), { timeout: 5000, what: "the count to go down" });
      assert.equal(await button.isDisabled(), true);
      const [resend] = await env.requests("POST /api/auth/resend-verification-public");
      assert.deepEqual(JSON.parse(resend.body), { email: PENDING.email });
      assert.equal(resend.headers.authorization, undefined);

      await page.getByPlaceholder("Email / Phone Number").fill("other@tamberlo.test");
      await until(async () => (await page.getByTestId("unverified-notice").count()) === 0, { what: "notice to go" });
    } finally {
      await app.close();
    }
  });

  // Each answer's line, and whether it is a failure: a failure in the form's error colour, never in the green
  // of the one success.
  const resetTable = [
    ["ok", { status: 200, body: { message: "sent" } }, "If an account exists, a reset email has been sent.", false],
    ["403 with a message", { status: 403, body: { error: "locked", message: "Account locked" } }, "Account locked", true],
    ["403 without error or message", { status: 403, body: {} }, "Forbidden", true],
    ["403 that is not JSON", { status: 403, body: "nope", contentType: "text/plain" }, "Forbidden", true],
    ["403 whose message is null", { status: 403, body: { message: null } }, "Forbidden", true],
    ["403 whose message is a number", { status: 403, body: { message: 42 } }, "42", true],
    ["500", { status: 500, body: { error: "boom" } }, "Failed (500)", true],
    ["429", { status: 429, body: {} }, "Failed (429)", true],
    ["a dropped connection", { drop: true }, "Cannot reach the Tamberlo service", true],
    ["ok again", { status: 200, body: {} }, "If an account exists, a reset email has been sent.", false],
  ];
  test("reset request answers, failures in the error colour", async () => {
    const app = await openApp(env, { storage: { [attemptsKey(DEMO.email)]: "4" } });
    const { page } = app;
    const colour = (locator) => locator.evaluate((el) => getComputedStyle(el).color);
    try {
      await page.getByPlaceholder("Email / Phone Number").fill(DEMO.email);
      // The attempt line is in the form's error colour.
      const errorColour = await colour(page.getByTestId("login-attempt"));
      let successColour = null;
      for (const [name, answer, shown, failed] of resetTable) {
        if (answer.drop) env.standin.faults.set({ route: "POST /api/auth/forgot-password", drop: true });
        else await env.control("auth/script", { route: "POST /api/auth/forgot-password", ...answer });
        await page.getByRole("button", { name: "Reset" }).click();
        const line = page.getByTestId("reset-message");
        await line
          .getByText(shown, { exact: true })
          .waitFor({ timeout: 3000 })
          .catch(() => {
            throw new Error(`${name}: "${shown}" not shown`);
          });
        env.standin.faults.clear();
        if (failed) {
          assert.equal(await colour(line), errorColour, name);
          assert.equal(await line.getAttribute("role"), "alert", name);
        } else {
          successColour ??= await colour(line);
          assert.equal(await colour(line), successColour, name);
          assert.notEqual(successColour, errorColour);
        }
      }
      // The browser sends a request again by itself once when its connection is cut before any answer.
      const sent = await env.requests("POST /api/auth/forgot-password");
      assert.ok(sent.length >= resetTable.length && sent.length <= resetTable.length + 1, `${sent.length} sent`);
      assert.deepEqual(JSON.parse(sent[0].body), { email: DEMO.email });
    } finally {
      await app.close();
    }
  });

  // The error box goes when the user edits a field it was about, and only then.
  const STALE_ERRORS = [
    { error: "Email already registered", register: true, mismatch: false, edit: "Email / Phone Number", gone: true },
    { error: "Email already registered", register: true, mismatch: false, edit: "Password", gone: true },
    { error: "Invalid email or password", register: false, mismatch: false, edit: "Email / Phone Number", gone: true },
    { error: "Passwords do not match", register: true, mismatch: true, edit: "Confirm password", gone: true },
    { error: "Passwords do not match", register: true, mismatch: true, edit: "Email / Phone Number", gone: false },
  ];
  for (const { error, register, mismatch, edit, gone } of STALE_ERRORS) {
    test(`"${error}" ${gone ? "goes" : "stays"} when the ${edit} field is edited`, async () => {
      const app = await openApp(env);
      const { page } = app;
      try {
        if (register) await page.getByRole("button", { name: "Sign up" }).click();
        await page.getByPlaceholder("Email / Phone Number").fill(DEMO.email);
        await page.getByPlaceholder("Password", { exact: true }).fill(register ? "long-enough-1" : "wrong-password");
        if (register) await page.getByPlaceholder("Confirm password").fill(mismatch ? "long-enough-2" : "long-enough-1");
        await page.getByRole("button", { name: register ? "Register" : "Log In" }).click();
        const box = page.getByRole("alert").getByText(error, { exact: true });
        await box.waitFor();
        const field = page.getByPlaceholder(edit, { exact: true });
        await field.fill(edit === "Email / Phone Number" ? "another@tamberlo.test" : "changed-password");
        if (gone) await until(async () => (await box.count()) === 0, { what: "the error to go" });
        else {
          // The edit has been rendered (the field shows it); the error is still there.
          assert.equal(await field.inputValue(), "another@tamberlo.test");
          assert.equal(await box.count(), 1);
        }
      } finally {
        await app.close();
      }
    });
  }

  test("a short password or a mismatch sends nothing", async () => {
    const app = await openApp(env);
    const { page } = app;
    try {
      await signIn(page, { email: DEMO.email, password: "1234567" });
      await page.getByRole("button", { name: "Sign up" }).click();
      await page.getByPlaceholder("Confirm password").fill("1234567");
      await page.getByRole("button", { name: "Register" }).click();
      await page.getByPlaceholder("Password", { exact: true }).fill("long-enough-1");
      await page.getByPlaceholder("Confirm password").fill("long-enough-2");
      await page.getByRole("button", { name: "Register" }).click();
      await page.getByRole("alert").getByText("Passwords do not match").waitFor();
      // No request may follow the refusal: a negative check, so a short wait of time after the error shown.
      await sleep(200);
      assert.deepEqual(await env.requests(), []);

      // "Back to login" keeps the address and password, clears the confirmation and the error.
      await page.getByRole("button", { name: "Back to login" }).click();
      assert.equal(await page.getByRole("alert").count(), 0);
      assert.equal(await page.getByPlaceholder("Email / Phone Number").inputValue(), DEMO.email);
      assert.equal(await page.getByPlaceholder("Password", { exact: true }).inputValue(), "long-enough-1");
      await page.getByRole("button", { name: "Sign up" }).click();
      assert.equal(await page.getByPlaceholder("Confirm password").inputValue(), "");
    } finally {
      await app.close();
    }
  });

  test("signing out from the rail sends the logout request and returns to an empty sign-in screen", async () => {
    const app = await openApp(env);
    const { page } = app;
    try {
      await signIn(page, DEMO);
      await page.getByTestId("user-email").waitFor();
      const token = JSON.parse(await app.item("tamberlo_auth")).token;
      await page.getByRole("button", { name: "Logout" }).click();
      await page.getByRole("button", { name: "Log In" }).waitFor();
      const [logout] = await until(() => env.requests("POST /api/auth/logout").then((r) => r.length && r));
      assert.equal(logout.headers.authorization, `Bearer ${token}`);
      assert.equal(await app.item("tamberlo_auth"), null);
      assert.equal(await page.getByPlaceholder("Email / Phone Number").inputValue(), "");
      await page.reload();
      await page.getByRole("button", { name: "Log In" }).waitFor();
    } finally {
      await app.close();
    }
  });

  test("logout while the backend is unreachable shows no error", async () => {
    const session = await demoSession(env);
    const app = await openApp(env, { storage: { tamberlo_auth: JSON.stringify(session) } });
    const { page } = app;
    try {
      await page.getByTestId("user-email").waitFor();
      await page.route(`${env.backend}/**`, (route) => route.abort("connectionrefused"));
      await page.getByRole("button", { name: "Logout" }).click();
      await page.getByRole("button", { name: "Log In" }).waitFor();
      assert.equal(await page.getByRole("alert").count(), 0);
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.close();
    }
  });

  // Sign-in answers of every odd shape, read where they enter: the session the page keeps, or the error shown.
  const token = "aaa.bbb.ccc";
  const SIGN_IN_ANSWERS = [
    {
      name: "the optional fields missing",
      body: { user: { id: "u1", email: DEMO.email }, token },
      stored: { user: { id: "u1", email: DEMO.email }, token },
    },
    {
      name: "null where text is expected (the e-mail)",
      body: { user: { id: "u1", email: null }, token },
      error: "The Tamberlo service sent an answer that cannot be read",
    },
    {
      name: "null token, the token in another field with its prefix",
      body: { user: { id: "u1", email: DEMO.email }, token: null, accessToken: `Bearer ${token}`, refresh_token: "rt" },
      stored: { user: { id: "u1", email: DEMO.email }, token, refresh_token: "rt" },
    },
    {
      name: "an id sent as a number: kept as text, so the sign-in reads back after a restart",
      body: { user: { id: 42, email: DEMO.email }, token },
      stored: { user: { id: "42", email: DEMO.email }, token },
      reload: true,
    },
    {
      name: "unknown extra keys: the user's are kept",
      body: { user: { id: "u1", email: DEMO.email, plan: "pro" }, token, refresh_token: "rt", server: "eu-1" },
      stored: { user: { id: "u1", email: DEMO.email, plan: "pro" }, token, refresh_token: "rt" },
    },
    {
      name: "no token anywhere",
      body: { user: { id: "u1", email: DEMO.email } },
      error: "The Tamberlo service sent an answer that cannot be read",
    },
    { name: "an empty object", body: {}, error: "The Tamberlo service sent an answer that cannot be read" },
    {
      name: "a list where an object is expected",
      body: [{ user: { id: "u1", email: DEMO.email }, token }],
      error: "The Tamberlo service sent an answer that cannot be read",
    },
  ];
  for (const answer of SIGN_IN_ANSWERS) {
    test(`a sign-in answered 200 with ${answer.name}`, async () => {
      await env.control("auth/script", { route: "POST /api/auth/login", status: 200, body: answer.body });
      const app = await openApp(env);
      const { page } = app;
      try {
        await signIn(page, DEMO);
        if (answer.error) {
          await page.getByRole("alert").getByText(answer.error, { exact: true }).waitFor();
          assert.equal(app.warnings("[App] Invalid auth payload from login endpoint").length, 1);
          assert.equal(await app.item("tamberlo_auth"), null);
          assert.equal(await page.getByRole("button", { name: "Log In" }).isEnabled(), true, "a way to try again");
          return;
        }
        await page.getByTestId("user-email").getByText(DEMO.email).waitFor();
        const stored = JSON.parse(await until(() => app.item("tamberlo_auth")));
        assert.deepEqual(stored, answer.stored);
        if (answer.reload) {
          await page.reload();
          await page.getByTestId("user-email").getByText(DEMO.email).waitFor();
          assert.equal(JSON.parse(await app.item("tamberlo_auth")).user.id, "42");
        }
      } finally {
        await app.close();
      }
    });
  }

  // Refusals and failures of the sign-in request: a plain text in the interface language; only the backend's
  // own refusal of the password counts as a failed attempt.
  const SIGN_IN_FAILURES = [
    {
      name: "a 401 whose error is null",
      script: { status: 401, body: { error: null } },
      shown: "Authentication failed",
      counts: true,
    },
    {
      name: "a 401 whose error is a number",
      script: { status: 401, body: { error: 401 } },
      shown: "401",
      counts: true,
    },
    {
      name: "a 401 without an error, in French",
      lang: "fr",
      script: { status: 401, body: {} },
      shown: "Échec de l'authentification",
      counts: true,
    },
    {
      name: "a 401 labelled JSON that is not",
      script: { status: 401, body: "<html>denied</html>", contentType: "application/json" },
      shown: "The Tamberlo service sent an answer that cannot be read",
      counts: false,
    },
    {
      name: "a 200 labelled JSON that is not",
      script: { status: 200, body: "<html>welcome</html>", contentType: "application/json" },
      shown: "The Tamberlo service sent an answer that cannot be read",
      counts: false,
    },
    {
      name: "a dropped connection, in Spanish",
      lang: "es",
      fault: { drop: true },
      shown: "No se puede conectar con el servicio de Tamberlo",
      counts: false,
    },
    { name: "a hang past the time limit", fault: { hang: true }, shown: "The Tamberlo service is not answering", counts: false },
  ];
  const LOG_IN = { en: "Log In", fr: "Se connecter", es: "Iniciar sesión" };
  const EMAIL = { en: "Email / Phone Number", fr: "Email / Numéro de téléphone", es: "Correo electrónico / Número de teléfono" };
  const PASSWORD = { en: "Password", fr: "Mot de passe", es: "Contraseña" };
  for (const failure of SIGN_IN_FAILURES) {
    test(`sign-in failed: ${failure.name}`, async () => {
      const lang = failure.lang ?? "en";
      if (failure.script) await env.control("auth/script", { route: "POST /api/auth/login", ...failure.script });
      if (failure.fault) env.standin.faults.set({ route: "POST /api/auth/login", ...failure.fault });
      const app = await openApp(failure.fault?.hang ? clockedEnvironment(env) : env, { storage: { tamberlo_ui_lang: lang } });
      const { page } = app;
      try {
        await page.getByPlaceholder(EMAIL[lang]).fill(DEMO.email);
        await page.getByPlaceholder(PASSWORD[lang], { exact: true }).fill("wrong-password");
        await page.getByRole("button", { name: LOG_IN[lang] }).click();
        if (failure.fault?.hang) {
          await until(() => env.requests("POST /api/auth/login").then((r) => r.length === 1), { what: "the sign-in request" });
          await page.clock.fastForward(30_000);
        }
        await page.getByRole("alert").getByText(failure.shown, { exact: true }).waitFor();
        assert.equal(await app.item(attemptsKey(DEMO.email)), failure.counts ? "1" : null);
        env.standin.faults.clear();
        // Trying again with the backend back to normal signs in.
        await page.getByPlaceholder(PASSWORD[lang], { exact: true }).fill(DEMO.password);
        await page.getByRole("button", { name: LOG_IN[lang] }).click();
        await page.getByTestId("user-email").waitFor();
      } finally {
        env.standin.faults.clear();
        await app.close();
      }
    });
  }

  // The verification check's odd answers: only a boolean changes what the gate shows.
  const ME_ANSWERS = [
    ["a missing verified flag", { user: { id: "x" } }, "main"],
    ["null where the flag is expected", { user: { email_verified: null } }, "main"],
    ["the flag as text", { user: { email_verified: "false" } }, "main"],
    ["an unknown extra key beside false", { user: { email_verified: false, plan: "pro" }, extra: 1 }, "waiting"],
    ["an empty object", {}, "main"],
    ["a list where an object is expected", [{ user: { email_verified: false } }], "main"],
    ["a 200 that is not JSON", "<html>", "main"],
  ];
  for (const [name, body, shows] of ME_ANSWERS) {
    test(`the verification check answered with ${name}: the ${shows === "main" ? "main interface stays" : "wait screen shows"}`, async () => {
      const session = await demoSession(env);
      env.standin.faults.set({
        route: "GET /api/auth/me",
        status: 200,
        body,
        contentType: typeof body === "string" ? "text/html" : undefined,
      });
      const app = await openApp(env, { storage: { tamberlo_auth: JSON.stringify(session) } });
      const { page } = app;
      try {
        if (shows === "waiting") {
          await page.getByText("Email verification pending").waitFor();
          return;
        }
        await page.getByTestId("user-email").waitFor();
        await until(() => env.requests("GET /api/auth/me").then((r) => r.length === 1 && r[0].answeredAt !== null), {
          what: "the verification check answered",
        });
        // The answer must change nothing: a negative check, so a short wait of time.
        await sleep(300);
        assert.equal(await page.getByTestId("user-email").count(), 1);
        assert.deepEqual(app.pageErrors, []);
      } finally {
        await app.close();
      }
    });
  }

  test("long texts stay inside: a 600-character refusal in the error box, a long address in the header", async () => {
    const reason = `Refused:${"x".repeat(600)}`;
    const address = `${"very.long.address.".repeat(8)}user@tamberlo.test`;
    await env.control("auth/script", { route: "POST /api/auth/login", status: 401, body: { error: reason } });
    await env.control("auth/script", {
      route: "POST /api/auth/login",
      status: 200,
      body: { user: { id: "u1", email: address }, token: "aaa.bbb.ccc" },
    });
    const app = await openApp(env);
    const { page } = app;
    // Nothing wider than the window, nothing scrolled sideways.
    const overflow = () =>
      page.evaluate(() => {
        const width = document.documentElement.clientWidth;
        const wide = [...document.querySelectorAll("body *")]
          .filter((el) => el.getBoundingClientRect().right > width + 0.5 || el.scrollWidth > el.clientWidth + 1)
          .filter((el) => getComputedStyle(el).textOverflow !== "ellipsis")
          .map((el) => el.outerHTML.slice(0, 80));
        return { wide, scroll: document.documentElement.scrollWidth - width };
      });
    try {
      await page.setViewportSize({ width: 900, height: 700 });
      await signIn(page, DEMO);
      await page.getByRole("alert").getByText(reason).waitFor();
      assert.deepEqual(await overflow(), { wide: [], scroll: 0 });
      await page.getByRole("button", { name: "Log In" }).click();
      await page.getByTestId("user-email").getByText(address).waitFor();
      assert.deepEqual(await overflow(), { wide: [], scroll: 0 });
    } finally {
      await app.close();
    }
  });
});
