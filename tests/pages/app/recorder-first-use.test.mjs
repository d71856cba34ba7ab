// The recorder's failure paths and first-use looks in Chromium inside the fake shell, through what the user
// sees: a failed upload keeps the recording and offers Retry; a result the native repeat guard refused is
// typed once the guard's window has passed; no capture device is said plainly; the rings let clicks through;
// the REC badge stays above every page; the idle recorder shows its mascot in both themes.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, beforeEach, describe, test } from "node:test";
import { demoSession, until } from "./harness.mjs";
import { openRecorder, RECORDER_SHELL_ANSWERS, startRecorderEnvironment, toneRecording } from "./recorder-env.mjs";

const WAV = toneRecording(2);
const SCREENSHOTS = join(import.meta.dirname, "../../../build/screenshots");
const answers = (extra = {}) => ({
  ...RECORDER_SHELL_ANSWERS,
  has_native_audio: { value: true },
  start_native_recording: { value: 48000 },
  stop_native_recording: WAV,
  ...extra,
});

describe("recorder first use and failure paths", { timeout: 600_000 }, () => {
  let env;
  before(async () => {
    env = await startRecorderEnvironment();
    mkdirSync(SCREENSHOTS, { recursive: true });
  });
  after(async () => {
    await env?.close();
  });
  beforeEach(async () => {
    await env.reset();
  });

  async function open({ extra, storage } = {}) {
    const app = await openRecorder(env, { session: await demoSession(env), shell: { answers: answers(extra) }, storage });
    await app.recordButton().waitFor();
    await app.shell.waitForListener("pipeline:state");
    return app;
  }
  const uploads = () => env.requests("POST /api/transcribe");
  const startRecording = async (app) => {
    await app.recordButton().click();
    await until(async () => /^stop$/i.test(await app.recordButton().innerText()), { what: "recording" });
  };
  const dictate = async (app) => {
    await startRecording(app);
    await app.recordButton().click();
  };
  const retry = (app) => app.page.getByRole("button", { name: "Retry" });
  const typedTexts = async (app) => (await app.shell.calls()).filter((c) => c.cmd === "type_text").map((c) => c.args.text);

  test("a failed upload shows a plain text, keeps the recording and sends it again with Retry", async () => {
    const app = await open();
    const { page } = app;
    try {
      const unreadable = "The Tamberlo service sent an answer that cannot be read";
      for (const failure of [
        { fault: { drop: true }, shown: "Cannot reach the transcription service" },
        { fault: { status: 503, body: { error: "Transcriber overloaded" } }, shown: "Transcriber overloaded" },
        // Answers that are no transcription: the recording is kept all the same.
        { fault: { status: 200, body: {} }, shown: unreadable },
        { fault: { status: 200, body: "<html>OK</html>", contentType: "text/html" }, shown: unreadable },
        { fault: { status: 200, body: [{ source_text: "x" }] }, shown: unreadable },
      ]) {
        env.standin.faults.clear();
        env.setFault({ route: "POST /api/transcribe", ...failure.fault });
        const before = uploads().length;
        await dictate(app);
        await until(async () => (await app.errorLine().count()) > 0, { what: `error line: ${failure.shown}` });
        assert.equal(await app.errorLine().innerText(), failure.shown);
        await retry(app).waitFor();
        assert.ok(await retry(app).isVisible());
        assert.equal(await page.getByTestId("mascot").count(), 0);
        assert.equal(await page.getByTestId("copied").count(), 0);
        assert.deepEqual(await typedTexts(app), []);
        // (Chromium may send a POST again on its own when the connection was cut.)
        assert.ok(uploads().length > before, "the upload reached the backend");
      }

      await page.screenshot({ path: join(SCREENSHOTS, "recorder-upload-failed.png") });
      // The backend is back: one press of Retry sends the same recording; its text is shown and typed.
      env.standin.faults.clear();
      await retry(app).click();
      await page.getByTestId("result-source").waitFor({ timeout: 10_000 });
      assert.equal(await page.getByTestId("result-source").innerText(), "2.00 s, 440 Hz");
      await page.getByTestId("copied").waitFor();
      assert.deepEqual(await typedTexts(app), ["2.00 s, 440 Hz"]);
      const sent = uploads();
      assert.equal(sent.at(-1).bodyLength, sent[0].bodyLength);
      assert.equal(await app.errorLine().count(), 0);
      assert.equal(await retry(app).count(), 0);

      // A kept recording goes when a new recording starts.
      env.setFault({ route: "POST /api/transcribe", drop: true });
      await dictate(app);
      await retry(app).waitFor();
      await startRecording(app);
      assert.equal(await retry(app).count(), 0);
      assert.equal(await app.errorLine().count(), 0);
    } finally {
      await app.close();
    }
  });

  test("a second dictation within the guard's window is typed once it has passed; COPIED only then", async () => {
    const app = await open();
    const { page, shell } = app;
    const typeCalls = async () => (await shell.calls()).filter((c) => c.cmd === "type_text");
    try {
      await dictate(app);
      await page.getByTestId("copied").waitFor();
      await until(async () => (await page.getByTestId("copied").count()) === 0, { timeout: 5000, what: "the flash to end" });
      // The native guard refuses what follows within its window; the page learns it from the false answer.
      await shell.answer("type_text", { value: false });
      await dictate(app);
      await shell.waitForCall("type_text", { count: 2 });
      await shell.answer("type_text", { value: true });
      await page.getByTestId("copied").waitFor({ timeout: 10_000 });
      const calls = await typeCalls();
      assert.equal(calls.length, 3, "sent once more, once the window had passed");
      assert.ok(calls[2].at - calls[0].at >= 3000, `the retry waited for the window (${calls[2].at - calls[0].at} ms)`);
      assert.ok(calls[2].at - calls[1].at < 3300, "and not much longer");
      assert.deepEqual(
        calls.map((c) => c.args.text),
        ["2.00 s, 440 Hz", "2.00 s, 440 Hz", "2.00 s, 440 Hz"],
      );
    } finally {
      await app.close();
    }
  });

  test("odd upload answers are read where they enter: what the card shows, and no render error", async () => {
    const app = await open();
    const { page } = app;
    const unreadable = "The Tamberlo service sent an answer that cannot be read";
    const ODD_ANSWERS = [
      { name: "optional fields missing", body: { source_text: "bonjour" }, source: "bonjour", typed: "bonjour" },
      {
        name: "null where text is expected",
        body: { source_text: "salut", translated_text: null, transcription_id: null, session_id: null },
        source: "salut",
        typed: "salut",
      },
      {
        name: "a number as text",
        body: { source_text: 42, translated_text: 7, transcription_id: 9 },
        source: "42",
        translation: "7",
        typed: "7",
      },
      { name: "an unknown extra key", body: { source_text: "hi", confidence: 0.5 }, source: "hi", typed: "hi" },
      { name: "an empty object", body: {}, shown: unreadable },
      { name: "a list where an object is expected", body: [{ source_text: "x" }], shown: unreadable },
    ];
    try {
      for (const odd of ODD_ANSWERS) {
        env.standin.faults.clear();
        env.setFault({ route: "POST /api/transcribe", status: 200, body: odd.body });
        const typedBefore = (await typedTexts(app)).length;
        await dictate(app);
        await app.untilIdle(odd.name);
        if (odd.shown) {
          await until(async () => (await app.errorLine().count()) > 0, { what: `${odd.name}: error line` });
          assert.equal(await app.errorLine().innerText(), odd.shown, odd.name);
          assert.equal(await page.getByTestId("result-card").count(), 0, odd.name);
          await retry(app).waitFor();
          assert.equal((await typedTexts(app)).length, typedBefore, `${odd.name}: nothing typed`);
        } else {
          await page.getByTestId("result-source").waitFor();
          assert.equal(await page.getByTestId("result-source").innerText(), odd.source, odd.name);
          assert.equal(await page.getByTestId("result-translation").count(), odd.translation ? 1 : 0, odd.name);
          assert.equal(await app.errorLine().count(), 0, odd.name);
          await until(async () => (await typedTexts(app)).length === typedBefore + 1, { what: `${odd.name}: typed` });
          assert.equal((await typedTexts(app)).at(-1), odd.typed, odd.name);
        }
      }
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.close();
    }
  });

  test("three dictations close together: each text typed once, in the order they were dictated", async () => {
    const app = await open();
    const { shell } = app;
    const dictateSeconds = async (seconds) => {
      await shell.answer("stop_native_recording", toneRecording(seconds));
      await dictate(app);
      await until(
        async () =>
          (
            await app.page
              .getByTestId("result-source")
              .innerText()
              .catch(() => "")
          ).startsWith(`${seconds}.00 s`),
        {
          what: `the result of ${seconds} s`,
        },
      );
      await app.untilIdle();
    };
    try {
      await dictateSeconds(1);
      await shell.waitForCall("type_text");
      // The native guard refuses the second text (it comes within 3 s of the first); while it waits for the
      // guard's window a third recording starts and ends.
      await shell.answer("type_text", { value: false });
      await dictateSeconds(2);
      await shell.waitForCall("type_text", { count: 2 });
      await shell.answer("stop_native_recording", toneRecording(3));
      await startRecording(app);
      // From here on the guard lets everything through: what is sent now is typed.
      await shell.answer("type_text", { value: true });
      const refusedUntilNow = (await typedTexts(app)).length;
      await app.recordButton().click();
      await until(async () => (await typedTexts(app)).includes("3.00 s, 440 Hz"), { timeout: 10_000, what: "the third text" });
      assert.deepEqual((await typedTexts(app)).slice(refusedUntilNow), ["2.00 s, 440 Hz", "3.00 s, 440 Hz"]);
    } finally {
      await app.close();
    }
  });

  test("no capture device: the view says so, the record button stays usable, a start says why", async () => {
    const app = await open({
      extra: {
        has_native_audio: { value: false },
        start_native_recording: { error: "No input device available: no sound server is running: Connection refused" },
      },
    });
    const { page } = app;
    try {
      const notice = page.getByTestId("no-audio-input");
      await notice.waitFor();
      assert.match(await notice.innerText(), /No microphone or sound server was found/);
      assert.equal(await page.getByTestId("shortcut-hint").count(), 0);
      assert.ok(await app.recordButton().isEnabled());
      await app.recordButton().click();
      await until(async () => (await app.errorLine().count()) > 0, { what: "error line" });
      assert.equal(
        await app.errorLine().innerText(),
        "No microphone or sound server was found (no sound server is running: Connection refused)",
      );
      await app.untilIdle();
      await page.screenshot({ path: join(SCREENSHOTS, "recorder-no-audio-input.png") });
      // The sound server is back: the next press records.
      await app.shell.answer("start_native_recording", { value: 48000 });
      await startRecording(app);
      assert.equal(await notice.count(), 0);
    } finally {
      await app.close();
    }
  });

  test("while recording the rings take no clicks: the swap button and the pickers answer", async () => {
    const app = await open({
      storage: { tamberlo_settings: JSON.stringify({ sourceLang: "fr", targetLang: "en", mode: "translation" }) },
    });
    const { page } = app;
    try {
      await startRecording(app);
      const swap = page.getByRole("button", { name: "Swap languages" });
      for (const target of [swap, page.getByLabel("Source Language"), page.getByLabel("Target Language")]) {
        const box = await target.boundingBox();
        const hit = await page.evaluate(
          ([x, y]) => {
            const element = document.elementFromPoint(x, y);
            return element?.closest("button, select")?.getAttribute("title") ?? element?.outerHTML.slice(0, 80);
          },
          [box.x + box.width / 2, box.y + box.height / 2],
        );
        assert.equal(hit, await target.getAttribute("title"));
      }
      const box = await swap.boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await until(async () => JSON.parse(await app.item("tamberlo_settings")).sourceLang === "en", {
        what: "swap while recording",
      });
      assert.match(await app.recordButton().innerText(), /^stop$/i);
    } finally {
      await app.close();
    }
  });

  test("the REC badge stays visible above every page while recording", async () => {
    const app = await open();
    const { page } = app;
    try {
      await startRecording(app);
      for (const name of ["History", "Learn", "Flashcards", "Settings", "Recorder"]) {
        await page.getByRole("button", { name, exact: true }).click();
        const badge = page.getByTestId("rec-badge");
        await badge.waitFor();
        const box = await badge.boundingBox();
        // Drawn and on top: what sits at its centre is the badge, and nothing above it is transparent.
        const seen = await page.evaluate(
          ([x, y]) => {
            const element = document.elementFromPoint(x, y);
            const badgeElement = element?.closest("[data-testid=rec-badge]");
            let opacity = 1;
            for (let node = badgeElement; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
            return { onTop: Boolean(badgeElement), opacity };
          },
          [box.x + box.width / 2, box.y + box.height / 2],
        );
        assert.ok(seen.onTop, `badge on top on ${name}`);
        assert.ok(seen.opacity > 0.3, `badge visible on ${name} (opacity ${seen.opacity})`);
      }
    } finally {
      await app.close();
    }
  });

  for (const theme of ["light", "dark"]) {
    test(`the idle recorder shows its mascot in the ${theme} theme`, async () => {
      const app = await open({ storage: { tamberlo_theme: theme } });
      const { page } = app;
      try {
        const mascot = page.getByTestId("mascot");
        await mascot.waitFor();
        await until(() => mascot.locator("img").evaluate((img) => img.complete), { what: "mascot loaded" });
        // Drawn, not a broken image: it decodes and paints a good share of its square.
        const drawn = await mascot.locator("img").evaluate((img) => {
          const canvas = document.createElement("canvas");
          canvas.width = canvas.height = 100;
          const context = canvas.getContext("2d");
          context.drawImage(img, 0, 0, 100, 100);
          const pixels = context.getImageData(0, 0, 100, 100).data;
          let painted = 0;
          for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) painted++;
          return { width: img.naturalWidth, painted };
        });
        assert.ok(drawn.width > 0, "the picture decodes");
        assert.ok(drawn.painted > 2000, `the picture paints (${drawn.painted} of 10000 pixels)`);
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), theme === "dark");
        await page.screenshot({ path: join(SCREENSHOTS, `recorder-idle-${theme}.png`) });
        // Gone while recording and while a result is shown.
        await startRecording(app);
        assert.equal(await mascot.count(), 0);
        await app.recordButton().click();
        await page.getByTestId("result-source").waitFor({ timeout: 10_000 });
        assert.equal(await mascot.count(), 0);
        assert.deepEqual(await app.problems(), []);
      } finally {
        await app.close();
      }
    });
  }
});
