// The recorder view's controls in Chromium, through what the user sees: the header's summary, the mode switch,
// the language pickers with their disabled choices and the swap, and the shortcut hint.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { demoSession, until, suiteEnvironment } from "./harness.mjs";
import { openRecorder, startRecorderEnvironment } from "./recorder-env.mjs";

const settingsOf = async (app) => JSON.parse(await app.item("tamberlo_settings"));
const disabledOptions = (select) =>
  select.evaluate((element) => [...element.options].filter((o) => o.disabled).map((o) => o.value));

describe("recorder layout", { timeout: 600_000 }, () => {
  let env;
  suiteEnvironment(startRecorderEnvironment, (started) => (env = started));

  /** The recorder signed in, its stored settings French to English in transcription view mode. */
  const openFrenchToEnglish = async () =>
    openRecorder(env, {
      session: await demoSession(env),
      storage: { tamberlo_settings: JSON.stringify({ sourceLang: "fr", targetLang: "en", mode: "transcription" }) },
    });

  test("header summary follows the stored settings; the switch highlight follows the view mode at once", async () => {
    const app = await openFrenchToEnglish();
    const { page } = app;
    try {
      const summary = page.getByTestId("settings-summary");
      await page.getByRole("heading", { name: "Voice Recorder" }).waitFor();
      assert.equal(await summary.innerText(), "FR\n(Transcription)");
      const transcription = page.getByRole("button", { name: "Transcription", exact: true });
      const translation = page.getByRole("button", { name: "Translation", exact: true });
      assert.equal(await transcription.getAttribute("aria-pressed"), "true");
      assert.equal(await translation.getAttribute("aria-pressed"), "false");
      // Transcription view mode: no target picker, no swap.
      assert.equal(await page.getByLabel("Target Language").count(), 0);
      assert.equal(await page.getByRole("button", { name: "Swap languages" }).count(), 0);

      await translation.click();
      assert.equal(await translation.getAttribute("aria-pressed"), "true");
      await until(async () => (await summary.innerText()).replace(/\s+/g, " ") === "FR EN", { what: "summary FR → EN" });
      assert.deepEqual(await settingsOf(app), { sourceLang: "fr", targetLang: "en", mode: "translation" });
      assert.equal(await page.getByLabel("Target Language").count(), 1);
    } finally {
      await app.close();
    }
  });

  test("pickers: the disabled choices, the trading of places, the swap", async () => {
    const app = await openFrenchToEnglish();
    const { page } = app;
    try {
      const source = page.getByLabel("Source Language");
      await source.waitFor({ state: "attached" });
      assert.equal(await source.getAttribute("title"), "Source Language");
      assert.deepEqual(await source.evaluate((element) => [...element.options].map((o) => `${o.value}:${o.textContent}`)), [
        "fr:French",
        "en:English",
        "es:Spanish",
        "de:German",
        "it:Italian",
        "pt:Portuguese",
        "ja:Japanese",
        "zh:Chinese",
      ]);
      // Transcription view mode: the source list disables nothing, and the target's language as source trades places.
      assert.deepEqual(await disabledOptions(source), []);
      await source.selectOption("en");
      await until(async () => (await settingsOf(app)).sourceLang === "en", { what: "source en" });
      assert.deepEqual(await settingsOf(app), { sourceLang: "en", targetLang: "fr", mode: "transcription" });

      await page.getByRole("button", { name: "Translation", exact: true }).click();
      const target = page.getByLabel("Target Language");
      await target.waitFor({ state: "attached" });
      assert.deepEqual(await disabledOptions(source), ["fr"]);
      assert.deepEqual(await disabledOptions(target), ["en"]);
      assert.equal(await source.inputValue(), "en");
      assert.equal(await target.inputValue(), "fr");

      await page.getByRole("button", { name: "Swap languages" }).click();
      await until(async () => (await settingsOf(app)).sourceLang === "fr", { what: "swap" });
      assert.deepEqual(await settingsOf(app), { sourceLang: "fr", targetLang: "en", mode: "translation" });
      assert.deepEqual(await disabledOptions(source), ["en"]);

      await target.selectOption("de");
      await until(async () => (await settingsOf(app)).targetLang === "de", { what: "target de" });
      assert.equal((await page.getByTestId("settings-summary").innerText()).replace(/\s+/g, " "), "FR DE");
      assert.deepEqual(await app.problems(), []);
    } finally {
      await app.close();
    }
  });

  for (const [platform, keys] of [
    ["MacIntel", ["Cmd", "Shift", "Space"]],
    ["Linux x86_64", ["Ctrl", "Shift", "Space"]],
  ]) {
    test(`the shortcut hint on ${platform}`, async () => {
      const session = await demoSession(env);
      const app = await openRecorder(env, {
        session,
        initScript: `Object.defineProperty(Navigator.prototype, "platform", { get: () => ${JSON.stringify(platform)} });`,
      });
      try {
        const hint = app.page.getByTestId("shortcut-hint");
        await hint.waitFor();
        assert.deepEqual(await hint.locator("kbd").allInnerTexts(), keys);
        assert.match(await hint.innerText(), /to toggle recording from anywhere/);
        assert.match(await app.recordButton().innerText(), /^record$/i);
      } finally {
        await app.close();
      }
    });
  }
});
