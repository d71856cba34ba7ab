// The Settings page in Chromium against the stand-in and the fake shell: each control's pushes (the PUT of
// the user's settings and the "pipeline_set_config" arguments), the page's own switches, the test
// notification, the external links, and screenshots of the whole page.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { describe, test } from "node:test";
import {
  BOOT_PIPELINE_CONFIG,
  clockedEnvironment,
  DEMO,
  pauseClockAhead,
  startEnvironment,
  until,
  suiteEnvironment,
} from "./harness.mjs";
import { openSettings } from "./settings-env.mjs";

const SHOTS = process.env.TAMBERLO_SCREENSHOTS ?? "build/screenshots";

describe("settings page", { timeout: 600_000 }, () => {
  let env;
  suiteEnvironment(startEnvironment, (started) => (env = started));

  /** Waits for a PUT /api/user/settings and a "pipeline_set_config" carrying these languages and mode. */
  async function pushed(app, { sourceLang, targetLang, mode }) {
    const body = { source_lang: sourceLang, target_lang: targetLang, mode };
    const [put] = await until(
      () =>
        env.requests("PUT /api/user/settings").then((r) => {
          const found = r.filter((p) => JSON.stringify(JSON.parse(p.body)) === JSON.stringify(body));
          return found.length > 0 && found;
        }),
      { what: `PUT ${JSON.stringify(body)}` },
    ).then((found) => found.slice(-1));
    assert.equal(put.headers.authorization, `Bearer ${app.session.token}`);
    const [config] = (
      await app.shell.waitForCall("pipeline_set_config", {
        where: (c) =>
          c.args.config.sourceLang === sourceLang && c.args.config.targetLang === targetLang && c.args.config.mode === mode,
      })
    ).map((c) => c.args.config);
    return config;
  }

  async function disabledOptions(view, name) {
    return view
      .getByRole("combobox", { name })
      .evaluate((select) => [...select.options].filter((o) => o.disabled).map((o) => o.value));
  }

  test("the language table: each change is pushed whole, with the native side's own values echoed", async () => {
    const app = await openSettings(env, { shell: true });
    const { page, view } = app;
    try {
      const source = view.getByRole("combobox", { name: "Source Language" });
      const target = view.getByRole("combobox", { name: "Target Language" });
      const steps = [
        {
          what: "transcription fr → en, choose source en",
          act: () => source.selectOption("en"),
          want: { sourceLang: "en", targetLang: "fr", mode: "transcription" },
          targetDisabled: true,
          sourceOff: [],
          targetOff: ["en"],
        },
        {
          what: "translation mode",
          act: () => view.getByRole("button", { name: "Translate", exact: true }).click(),
          want: { sourceLang: "en", targetLang: "fr", mode: "translation" },
          targetDisabled: false,
          sourceOff: ["fr"],
          targetOff: ["en"],
        },
        {
          what: "swap",
          act: () => view.getByRole("button", { name: "Swap languages" }).click(),
          want: { sourceLang: "fr", targetLang: "en", mode: "translation" },
          targetDisabled: false,
          sourceOff: ["en"],
          targetOff: ["fr"],
        },
        {
          what: "target de",
          act: () => target.selectOption("de"),
          want: { sourceLang: "fr", targetLang: "de", mode: "translation" },
          targetDisabled: false,
          sourceOff: ["de"],
          targetOff: ["fr"],
        },
        {
          what: "back to transcription, then swap still works",
          act: async () => {
            await view.getByRole("button", { name: "Transcription Only" }).click();
            await view.getByRole("button", { name: "Swap languages" }).click();
          },
          want: { sourceLang: "de", targetLang: "fr", mode: "transcription" },
          targetDisabled: true,
          sourceOff: [],
          targetOff: ["de"],
        },
      ];
      for (const step of steps) {
        await step.act();
        const config = await pushed(app, step.want);
        assert.deepEqual({ ...config }, { backendUrl: env.backend, ...BOOT_PIPELINE_CONFIG, ...step.want }, step.what);
        assert.equal(await target.isDisabled(), step.targetDisabled, step.what);
        assert.deepEqual(await disabledOptions(view, "Source Language"), step.sourceOff, step.what);
        assert.deepEqual(await disabledOptions(view, "Target Language"), step.targetOff, step.what);
      }
      assert.deepEqual(JSON.parse(await app.item("tamberlo_settings")), {
        sourceLang: "de",
        targetLang: "fr",
        mode: "transcription",
      });
    } finally {
      await app.close();
    }
  });

  // The user's settings as the backend holds them, and every save the page sent, in order.
  const backendSettings = async () => (await env.control("auth/state")).users.find((u) => u.email === DEMO.email).settings;
  const saves = async () => (await env.requests("PUT /api/user/settings")).map((r) => JSON.parse(r.body));
  const saved = (source_lang, target_lang = "en", mode = "transcription") => ({ source_lang, target_lang, mode });
  const allAnswered = () => env.requests("PUT /api/user/settings").then((r) => r.every((p) => p.answeredAt !== null));

  test("the backend ends with the last choice: one save at a time, the newest replacing one still waiting", async () => {
    env.standin.faults.set({ route: "PUT /api/user/settings", hold: true });
    const app = await openSettings(env);
    const { view } = app;
    try {
      await until(() => env.requests("PUT /api/user/settings").then((r) => r.length === 1), { what: "the load's save" });
      const source = view.getByRole("combobox", { name: "Source Language" });
      // Both chosen while the load's save is still on its way.
      await source.selectOption("de");
      await source.selectOption("es");
      assert.equal(JSON.parse(await app.item("tamberlo_settings")).sourceLang, "es");
      env.standin.faults.delete("PUT /api/user/settings");
      await until(async () => (await backendSettings())?.source_lang === "es" && (await allAnswered()), {
        what: "the backend to hold es",
      });
      assert.deepEqual(await saves(), [saved("fr"), saved("es")]);
    } finally {
      await app.close();
    }
  });

  test("one save per load inside the shell, whatever the native meta and the verification check change", async () => {
    const app = await openSettings(env, { shell: true });
    const { view, shell } = app;
    try {
      await shell.waitForCall("pipeline_set_config");
      await until(() => env.requests("GET /api/auth/me").then((r) => r.length > 0 && r.every((m) => m.answeredAt !== null)), {
        what: "the verification check",
      });
      await view.getByRole("combobox", { name: "Source Language" }).selectOption("de");
      await until(async () => (await backendSettings())?.source_lang === "de" && (await allAnswered()), {
        what: "the backend to hold de",
      });
      // Saves go in order, so a repeated save of the load's settings would show before this one.
      assert.deepEqual(await saves(), [saved("fr"), saved("de")]);
    } finally {
      await app.close();
    }
  });

  test("a save refused with 500 is sent again at the next change of what the page pushes", async () => {
    env.standin.faults.set({ route: "PUT /api/user/settings", status: 500, body: { error: "down" } });
    const app = await openSettings(env);
    const { view, page } = app;
    try {
      await view.getByRole("combobox", { name: "Source Language" }).selectOption("de");
      await until(async () => (await saves()).some((b) => b.source_lang === "de") && (await allAnswered()), {
        what: "the refused save of de",
      });
      assert.equal(await backendSettings(), null);
      const refused = (await saves()).length;
      env.standin.faults.delete("PUT /api/user/settings");
      // Another preference: the settings go again with it, as they are now.
      await page.getByRole("switch", { name: "Dictation Mode" }).click();
      await until(async () => (await backendSettings())?.source_lang === "de" && (await allAnswered()), {
        what: "the backend to hold de",
      });
      assert.deepEqual((await saves()).slice(refused), [saved("de")]);
    } finally {
      await app.close();
    }
  });

  test("a save that hangs past its time limit gives way to the newest choice", async () => {
    env.standin.faults.set({ route: "PUT /api/user/settings", hang: true });
    const app = await openSettings(clockedEnvironment(env));
    const { view, page } = app;
    try {
      await until(() => env.requests("PUT /api/user/settings").then((r) => r.length === 1), { what: "the load's save" });
      await view.getByRole("combobox", { name: "Source Language" }).selectOption("it");
      env.standin.faults.delete("PUT /api/user/settings");
      await page.clock.fastForward(30_000);
      await until(async () => (await backendSettings())?.source_lang === "it", { what: "the backend to hold it" });
      assert.deepEqual(await saves(), [saved("fr"), saved("it")]);
    } finally {
      await app.close();
    }
  });

  test("theme, interface language, dictation, reformulation, tone and format: stored and pushed at once", async () => {
    const app = await openSettings(env, { shell: true });
    const { page, shell } = app;
    const lastConfig = async () => (await shell.waitForCall("pipeline_set_config")).at(-1).args.config;
    try {
      const themeButton = page.getByTestId("theme-switch");
      assert.equal(await themeButton.getAttribute("title"), "Switch to dark mode");
      await themeButton.click();
      await until(async () => (await app.item("tamberlo_theme")) === "dark");
      assert.equal(await page.evaluate(() => document.documentElement.className), "dark");
      assert.equal(await themeButton.getAttribute("title"), "Switch to light mode");

      const dictation = page.getByRole("switch", { name: "Dictation Mode" });
      assert.equal(await dictation.getAttribute("title"), "Dictation mode is OFF");
      await dictation.click();
      await until(async () => (await lastConfig()).dictationMode === true, { what: "dictationMode pushed" });
      assert.equal(await app.item("tamberlo_dictation_mode"), "true");
      assert.equal(await dictation.getAttribute("title"), "Dictation mode is ON");

      const reformulate = page.getByRole("switch", { name: "Auto Reformulate" });
      await reformulate.click();
      await until(async () => (await lastConfig()).autoReformulate === true, { what: "autoReformulate pushed" });
      assert.equal(await app.item("tamberlo_auto_reformulate"), "true");
      assert.equal(await reformulate.getAttribute("title"), "Auto-reformulate is ON");

      await page
        .getByRole("group", { name: "Writing Tone" })
        .getByRole("button", { name: /^Legal/ })
        .click();
      await until(async () => (await lastConfig()).writingTone === "legal", { what: "writingTone pushed" });
      assert.equal(await app.item("tamberlo_writing_tone"), "legal");
      await page
        .getByRole("group", { name: "Output Format" })
        .getByRole("button", { name: /^Bullet Points/ })
        .click();
      await until(async () => (await lastConfig()).writingFormat === "bullet_points", { what: "writingFormat pushed" });
      assert.equal(await app.item("tamberlo_writing_format"), "bullet_points");
      const chosen = await page
        .locator('[aria-pressed="true"][data-value]')
        .evaluateAll((els) => els.map((e) => e.dataset.value));
      assert.deepEqual(chosen, ["legal", "bullet_points"]);

      await page.getByRole("button", { name: "Français" }).click();
      await page.getByRole("heading", { name: "Paramètres" }).waitFor();
      assert.equal(await app.item("tamberlo_ui_lang"), "fr");
      assert.equal(await page.getByRole("switch", { name: "Mode dictée" }).getAttribute("title"), "Mode dictée activé");
      await page.getByRole("button", { name: "Español" }).click();
      await page.getByRole("heading", { name: "Ajustes" }).waitFor();
      assert.equal(await page.getByRole("button", { name: "Español" }).getAttribute("aria-pressed"), "true");
    } finally {
      await app.close();
    }
  });

  test("the panel switch stores its key and hides the panel window when turned off", async () => {
    const app = await openSettings(env, { shell: { hide_translation_panel: { value: null } } });
    const { page, shell } = app;
    try {
      const panel = page.getByRole("switch", { name: "Floating translation panel" });
      assert.equal(await panel.getAttribute("aria-checked"), "false");
      await panel.click();
      assert.equal(await app.item("tamberlo_translation_panel"), "1");
      assert.equal(await panel.getAttribute("title"), "Floating panel is ON");
      assert.deepEqual(await shell.commandNames(["hide_translation_panel"]), []);
      await panel.click();
      assert.equal(await app.item("tamberlo_translation_panel"), "0");
      await shell.waitForCall("hide_translation_panel");
      assert.equal((await shell.commandNames(["hide_translation_panel"])).length, 1);
    } finally {
      await app.close();
    }
  });

  test("reminder: off disables the time field and keeps the time; a cleared field keeps it too", async () => {
    const app = await openSettings(env, { storage: { tamberlo_flash_reminder_time: "07:30" } });
    const { page } = app;
    try {
      const reminder = page.getByRole("switch", { name: "Daily reminder" });
      const time = page.getByLabel("Reminder time", { exact: true });
      assert.equal(await reminder.getAttribute("aria-checked"), "true");
      assert.equal(await time.inputValue(), "07:30");
      await time.fill("08:15");
      assert.equal(await app.item("tamberlo_flash_reminder_time"), "08:15");
      await time.fill("");
      assert.equal(await app.item("tamberlo_flash_reminder_time"), "08:15");
      assert.equal(await time.inputValue(), "08:15");

      await reminder.click();
      assert.equal(await app.item("tamberlo_flash_reminder_enabled"), "0");
      assert.equal(await time.isDisabled(), true);
      assert.equal(await reminder.getAttribute("title"), "Daily reminder is OFF");
      assert.equal(await app.item("tamberlo_flash_reminder_time"), "08:15");
      await reminder.click();
      assert.equal(await app.item("tamberlo_flash_reminder_enabled"), "1");
      assert.equal(await time.isDisabled(), false);
      assert.equal(await time.inputValue(), "08:15");
    } finally {
      await app.close();
    }
  });

  const notifyCount = async (app) => (await app.shell.commandNames(["plugin:notification|notify"])).length;

  test("test notification: five quick clicks send one, shown with one mark for exactly 3 s; then another may go", async () => {
    const app = await openSettings(clockedEnvironment(env), {
      shell: { "plugin:notification|is_permission_granted": { value: true }, "plugin:notification|notify": { value: null } },
    });
    const { page } = app;
    try {
      await pauseClockAhead(page);
      const button = page.getByRole("button", { name: /^(Send a test notification|Notification sent ✓)$/ });
      // When the sent text appears, on the page's own (paused) clock: its 3 s are counted from there.
      await page.evaluate(() => {
        window.__sentAt = null;
        new MutationObserver(() => {
          if (window.__sentAt === null && document.body.textContent.includes("Notification sent ✓")) window.__sentAt = Date.now();
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      for (let click = 0; click < 5; click++) await button.click();
      // The clock moves only by hand: a millisecond at a time until the fake shell has answered.
      const sentAt = await until(
        async () => {
          await page.clock.runFor(1);
          return page.evaluate(() => window.__sentAt);
        },
        { what: "the sent text" },
      );
      assert.equal(await button.textContent(), "Notification sent ✓");
      assert.equal(await button.locator("svg").count(), 0, "no second mark beside the text's own");
      const [notify] = await app.shell.waitForCall("plugin:notification|notify");
      assert.deepEqual(notify.args, { title: "Tamberlo", body: "Notifications are working!" });
      await button.click();
      await page.clock.runFor(sentAt + 2999 - (await page.evaluate(() => Date.now())));
      assert.equal(await button.textContent(), "Notification sent ✓");
      await page.clock.runFor(1);
      await until(async () => (await button.textContent()) === "Send a test notification", { what: "the text back" });
      assert.equal(await notifyCount(app), 1, "one notification while the sent text showed");

      await button.click();
      await until(
        async () => {
          await page.clock.runFor(1);
          return (await notifyCount(app)) === 2;
        },
        { what: "the next notification" },
      );
    } finally {
      await app.close();
    }
  });

  test("test notification: refused permission or outside the shell, nothing is sent and the text stays", async () => {
    const refused = await openSettings(env, {
      shell: {
        "plugin:notification|is_permission_granted": { value: false },
        "plugin:notification|request_permission": { value: "denied" },
        "plugin:notification|notify": { value: null },
      },
    });
    try {
      const button = refused.page.getByRole("button", { name: "Send a test notification" });
      await button.click();
      await refused.shell.waitForCall("plugin:notification|request_permission");
      // A refused permission may be asked for again at the next click.
      await button.click();
      await refused.shell.waitForCall("plugin:notification|request_permission", { count: 2 });
      assert.equal(await notifyCount(refused), 0);
      assert.equal(await button.textContent(), "Send a test notification");
    } finally {
      await refused.close();
    }

    const outside = await openSettings(env);
    try {
      const button = outside.page.getByRole("button", { name: "Send a test notification" });
      await button.click();
      assert.equal(await button.textContent(), "Send a test notification");
      assert.deepEqual(outside.pageErrors, []);
    } finally {
      await outside.close();
    }
  });

  test("external links go to the opener inside the shell, in the interface language, and open no page", async () => {
    const app = await openSettings(env, { shell: { "plugin:opener|open_url": { value: null } } });
    const { page, shell, context } = app;
    try {
      await page.getByRole("link", { name: "View Documentation" }).click();
      await page.getByRole("link", { name: "Manage account online" }).click();
      await page.getByRole("button", { name: "Français" }).click();
      await page.getByRole("link", { name: "Voir la documentation" }).click();
      const calls = await shell.waitForCall("plugin:opener|open_url", { count: 3 });
      assert.deepEqual(
        calls.map((c) => c.args.url),
        ["https://tamberlo.app/en/docs", "https://tamberlo.app/account", "https://tamberlo.app/fr/docs"],
      );
      assert.equal(context.pages().length, 1);
      assert.equal(new URL(page.url()).pathname, "/index.html");
    } finally {
      await app.close();
    }
  });

  const DELETION = {
    en: { open: "Delete My Account", box: "Delete Account", password: "Your password", confirm: "Confirm" },
    fr: { open: "Supprimer mon compte", box: "Supprimer le compte", password: "Votre mot de passe", confirm: "Confirmer" },
    es: { open: "Eliminar mi cuenta", box: "Eliminar cuenta", password: "Tu contraseña", confirm: "Confirmar" },
  };

  test("screenshots of the whole page with the deletion refused, light and dark, in English, French and Spanish", async () => {
    mkdirSync(SHOTS, { recursive: true });
    for (const theme of ["light", "dark"]) {
      for (const lang of ["en", "fr", "es"]) {
        const app = await openSettings(env, {
          shell: { get_hotkey: { value: { modifiers: ["ctrl", "shift"], key: "R" } } },
          storage: { tamberlo_theme: theme, tamberlo_ui_lang: lang },
        });
        try {
          await app.page.setViewportSize({ width: 1100, height: 800 });
          await app.page.getByTestId("usage-card").waitFor();
          // The account section with its deletion box open and a refusal on its error line.
          const deletion = DELETION[lang];
          await app.page.getByRole("button", { name: deletion.open }).click();
          const box = app.page.getByRole("group", { name: deletion.box });
          await box.getByPlaceholder(deletion.password).fill("wrong-password");
          await box.getByRole("button", { name: deletion.confirm }).click();
          await box.getByRole("alert").getByText("Incorrect password").waitFor();
          // The whole page: the scrolled card grown to its content.
          await app.page.evaluate(() => {
            const scroller = document.querySelector('[data-testid="settings-page"]').parentElement;
            const height = scroller.scrollHeight + 200;
            document.body.style.height = `${height}px`;
            for (const el of [document.documentElement, document.body, document.getElementById("root")])
              el.style.height = `${height}px`;
            document.querySelector(".h-screen").style.height = `${height}px`;
          });
          await app.page.screenshot({ path: `${SHOTS}/settings-${theme}-${lang}.png`, fullPage: true });
        } finally {
          await app.close();
        }
      }
    }
  });
});
