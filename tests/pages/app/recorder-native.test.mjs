// The recorder's native road in Chromium inside the fake shell (Chromium's user agent names Linux, so the
// page records through native capture): hotkey events, the page's own upload of the WAV the fake native side
// answers to the stand-in's POST /api/transcribe, typing and the copied flash, the failure texts, the upload's
// token, sign-out during a recording, and the mirror of the native pipeline's events.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { DEMO, demoSession, signIn, sleep, until, suiteEnvironment } from "./harness.mjs";
import { openRecorder, RECORDER_SHELL_ANSWERS, startRecorderEnvironment, toneRecording, WINDOWS_AGENT } from "./recorder-env.mjs";

const WAV = toneRecording(2);
const answers = (extra = {}) => ({
  ...RECORDER_SHELL_ANSWERS,
  start_native_recording: { value: 48000 },
  stop_native_recording: WAV,
  ...extra,
});
const RECORDER_COMMANDS = [
  "ensure_min_input_volume",
  "start_native_recording",
  "show_recording_overlay",
  "hide_recording_overlay",
  "stop_native_recording",
  "type_text",
  "reset_recording_state",
];
const snapshot = (state, values = {}) => ({
  runId: "run-1",
  state,
  busy: state !== "idle",
  recordingActive: state === "recording",
  lastError: null,
  engine: "native",
  fallbackToLegacy: true,
  consecutiveFailures: 0,
  ...values,
});

describe("native recorder", { timeout: 600_000 }, () => {
  let env;
  suiteEnvironment(startRecorderEnvironment, (started) => (env = started));

  async function open(options = {}) {
    const session = options.session ?? (await demoSession(env));
    const app = await openRecorder(env, { session, shell: { answers: answers(options.answers) }, ...options.open });
    await app.recordButton().waitFor();
    await app.shell.waitForListener("hotkey-start-recording");
    await app.shell.waitForListener("pipeline:state");
    return { app, session };
  }

  const uploads = () => env.requests("POST /api/transcribe");
  /** A press of the record button, and another once it shows the recording. */
  const recordAndStop = async (app) => {
    await app.recordButton().click();
    await until(async () => /^stop$/i.test(await app.recordButton().innerText()), { what: "recording" });
    await app.recordButton().click();
  };

  test("hotkey start and stop: native capture, the page's upload, the text typed and the copied flash", async () => {
    const { app, session } = await open();
    const { page, shell } = app;
    try {
      // A stop in the same task as the accepted start is a bounce however slow the machine: a timer would
      // fire late under load, past the cooldown.
      await page.evaluate(() => {
        window.__fakeShell.emit("hotkey-start-recording", null);
        window.__fakeShell.emit("hotkey-stop-recording", null);
      });
      await shell.waitForCall("show_recording_overlay");
      await page.getByTestId("rec-badge").waitFor();
      assert.deepEqual(await shell.commandNames(RECORDER_COMMANDS), [
        "ensure_min_input_volume",
        "start_native_recording",
        "show_recording_overlay",
      ]);
      await until(() => app.lines("[Hotkey] stop ignored (cooldown)").length > 0, { what: "the bounce ignored" });
      const elapsed = page.getByTestId("elapsed");
      await until(async () => /^00:0[1-9]/.test(await elapsed.innerText()), { what: "the clock past a second" });
      assert.equal(app.lines("[Hotkey] stop ignored (cooldown)").length, 1);
      assert.match(await app.recordButton().innerText(), /^stop$/i);
      assert.match((await elapsed.innerText()).replace(/\s+/g, " "), /^00:0[1-9] \/ 05:00$/);
      // The view animates its own level (40 to 100) and sends the pill no bands.
      const radius = Number(await page.getByTestId("level-ring").locator("circle").getAttribute("r"));
      assert.ok(radius >= 40 + (40 / 255) * 10 && radius < 40 + (100 / 255) * 10, `ring radius ${radius}`);
      assert.equal((await shell.calls()).filter((c) => c.cmd === "plugin:event|emit_to").length, 0);

      await shell.emit("hotkey-stop-recording");
      await page.getByTestId("result-source").waitFor({ timeout: 10_000 });
      assert.deepEqual(await shell.commandNames(RECORDER_COMMANDS), [
        "ensure_min_input_volume",
        "start_native_recording",
        "show_recording_overlay",
        "hide_recording_overlay",
        "stop_native_recording",
        "type_text",
      ]);
      const [upload] = uploads();
      assert.equal(uploads().length, 1);
      assert.deepEqual(upload.transcribe.query, [["source_lang", "fr"]]);
      assert.equal(upload.headers.authorization, `Bearer ${session.token}`);
      assert.deepEqual(
        upload.parts.map(({ name, filename, contentType }) => ({ name, filename, contentType })),
        [{ name: "audio", filename: "recording.wav", contentType: "audio/wav" }],
      );
      assert.equal(upload.transcribe.audio.description, "2.00 s, 440 Hz");
      // The upload went through the shell's fetch, not the web view's.
      assert.ok((await shell.calls()).some((c) => c.cmd === "plugin:http|fetch" && c.args.url.includes("/api/transcribe")));

      assert.equal(await page.getByTestId("result-source").innerText(), "2.00 s, 440 Hz");
      assert.equal(await page.getByTestId("result-translation").count(), 0);
      const typed = (await shell.calls()).find((c) => c.cmd === "type_text");
      assert.deepEqual(typed.args, { text: "2.00 s, 440 Hz" });
      await page.getByTestId("copied").waitFor();
      assert.equal(env.sessions().length, 0, "no live socket on the native road");
      assert.equal(app.lines("[Hotkey] start-recording received, isRecording: false loading: false").length, 1);
      assert.deepEqual(await app.problems(), []);
    } finally {
      await app.close();
    }
  });

  test("translation with auto-reformulation and dictation: the query, the parts, the translation typed", async () => {
    const { app } = await open({
      open: {
        storage: {
          tamberlo_settings: JSON.stringify({ sourceLang: "fr", targetLang: "en", mode: "translation" }),
          tamberlo_auto_reformulate: "true",
          tamberlo_writing_tone: "casual",
          tamberlo_writing_format: "email",
          tamberlo_dictation_mode: "true",
        },
      },
    });
    const { page, shell } = app;
    try {
      await app.recordButton().click();
      await shell.waitForCall("show_recording_overlay");
      await until(async () => /^stop$/i.test(await app.recordButton().innerText()), { what: "recording" });
      await app.recordButton().click();
      await page.getByTestId("result-translation").waitFor({ timeout: 10_000 });
      const [upload] = uploads();
      assert.deepEqual(upload.transcribe.query, [
        ["source_lang", "fr"],
        ["target_lang", "en"],
        ["dictation_mode", "true"],
      ]);
      assert.deepEqual(
        upload.parts.map(({ name, value }) => [name, value ?? null]),
        [
          ["audio", null],
          ["auto_reformulate", "true"],
          ["tone", "casual"],
          ["format", "email"],
        ],
      );
      assert.equal(await page.getByTestId("result-translation").innerText(), "[en] 2.00 s, 440 Hz");
      const [typed] = await shell.waitForCall("type_text");
      assert.deepEqual(typed.args, { text: "[en] 2.00 s, 440 Hz" });
    } finally {
      await app.close();
    }
  });

  test("failure texts of the native road, and the next dictation works", async () => {
    const { app } = await open();
    const { page, shell } = app;
    const dictate = async () => {
      await recordAndStop(app);
      await app.untilIdle();
    };
    const cases = [
      {
        name: "upload refused with an error field",
        fault: { status: 500, body: { error: "Quota exceeded" } },
        shown: "Quota exceeded",
      },
      { name: "upload refused, body not JSON", fault: { status: 500, body: "<html>oops</html>" }, shown: "Server error" },
      { name: "upload refused, JSON without error", fault: { status: 500, body: { detail: "x" } }, shown: "Server error: 500" },
      {
        name: "stop_native_recording refused",
        answer: ["stop_native_recording", { error: "No audio recorded" }],
        shown: "Failed to process recording",
      },
    ];
    try {
      for (const failure of cases) {
        env.standin.faults.clear();
        await shell.answer("stop_native_recording", WAV);
        await shell.answer("type_text", { value: true });
        if (failure.fault) env.setFault({ route: "POST /api/transcribe", ...failure.fault });
        if (failure.answer) await shell.answer(...failure.answer);
        await dictate();
        await until(async () => (await app.errorLine().count()) > 0, { what: `${failure.name}: error line` });
        assert.equal(await app.errorLine().innerText(), failure.shown, failure.name);
        assert.equal(await page.getByTestId("result-card").count(), 0, failure.name);
        assert.equal(await page.getByTestId("copied").count(), 0, failure.name);
        // Only a recording whose upload failed is kept to be sent again.
        assert.equal(await page.getByRole("button", { name: "Retry" }).count(), failure.fault ? 1 : 0, failure.name);
      }
      assert.equal(app.lines("Native recording stop error:").length, cases.length);

      // A typing request that fails is no failure of the recording: its result shows, marked not typed.
      env.standin.faults.clear();
      await shell.answer("stop_native_recording", WAV);
      await shell.answer("type_text", { error: "paste failed" });
      await dictate();
      await page.getByTestId("not-typed").waitFor();
      assert.equal(await page.getByTestId("result-source").innerText(), "2.00 s, 440 Hz");
      assert.equal(await app.errorLine().count(), 0);
      assert.equal(await page.getByTestId("copied").count(), 0);

      // A refused native start: the command's plain text goes to the console and to the error line.
      await shell.answer("start_native_recording", { error: "Already recording" });
      await app.recordButton().click();
      await until(async () => (await app.errorLine().innerText()) === "Recording failed: Already recording", {
        what: "refused start",
      });
      await app.untilIdle();
      assert.ok(app.lines("Recording error:").some((m) => m.text.includes("Already recording")));
      assert.equal((await shell.commandNames(["reset_recording_state"])).length, 1);

      // type_text answering false (the native repeat guard): no flash until it is typed.
      env.standin.faults.clear();
      await shell.answer("start_native_recording", { value: 48000 });
      await shell.answer("type_text", { value: false });
      const typedBefore = (await shell.commandNames(["type_text"])).length;
      await dictate();
      await shell.waitForCall("type_text", { count: typedBefore + 1 });
      assert.equal(await page.getByTestId("copied").count(), 0);
      await shell.answer("type_text", { value: true });
      await page.getByTestId("copied").waitFor({ timeout: 10_000 });
      assert.equal(await app.errorLine().count(), 0);
      assert.equal(await page.getByTestId("result-source").innerText(), "2.00 s, 440 Hz");
    } finally {
      await app.close();
    }
  });

  test("a typing request still under way: the next result waits for it, then is typed", async () => {
    const { app } = await open({ answers: { type_text: { hold: true } } });
    const { page, shell } = app;
    try {
      for (let i = 0; i < 2; i++) {
        await recordAndStop(app);
        await until(() => uploads().length === i + 1, { what: `upload ${i + 1}` });
        await page.getByTestId("result-source").waitFor();
        await app.untilIdle();
      }
      assert.equal((await shell.commandNames(["type_text"])).length, 1);
      await shell.release("type_text", { value: true });
      await page.getByTestId("copied").waitFor();
      await shell.waitForCall("type_text", { count: 2 });
      await shell.release("type_text", { value: true });
    } finally {
      await app.close();
    }
  });

  test("the upload carries the token the start obtained, not the App's stale copy", async () => {
    // The App's token expires within the minute; the one a refresh gives does not.
    await env.setAuthConfig({ accessTtlSeconds: 30 });
    const session = await demoSession(env);
    await env.setAuthConfig({ accessTtlSeconds: 900 });
    const { app } = await open({ session });
    try {
      await recordAndStop(app);
      await app.page.getByTestId("result-source").waitFor({ timeout: 10_000 });
      // The start found the token expiring within a minute and refreshed it.
      assert.equal(env.requests("POST /api/auth/refresh").length, 1);
      const stored = JSON.parse(await app.item("tamberlo_auth")).token;
      assert.notEqual(stored, session.token);
      assert.equal(uploads()[0].headers.authorization, `Bearer ${stored}`);
    } finally {
      await app.close();
    }
  });

  test("a stop while the native start is still under way: that recording is stopped and dropped, nothing uploaded", async () => {
    const { app } = await open({ answers: { start_native_recording: { hold: true } } });
    const { page, shell } = app;
    try {
      await app.recordButton().click();
      await shell.waitForCall("start_native_recording");
      await shell.emit("hotkey-stop-recording", null);
      await app.untilIdle("the start ended");
      await shell.release("start_native_recording", { value: 48000 });
      const [stop] = await shell.waitForCall("stop_native_recording");
      await until(async () => (await shell.calls()).some((c) => c.cmd === "plugin:http|release_held" && c.settled), {
        what: "the recording released",
      });
      const held = await page.evaluate(() => window.__fakeShell.heldBytes.size);
      assert.equal(held, 0, "the native side holds no recording for the page");
      assert.ok(stop.settled);
      // Nothing uploaded: a negative check, so a wait of time after the release seen above.
      await sleep(500);
      assert.equal(uploads().length, 0);
      assert.deepEqual(await shell.commandNames(["show_recording_overlay"]), []);
      assert.equal(await page.getByTestId("processing-box").count(), 0);
      assert.equal(await app.errorLine().count(), 0);
    } finally {
      await app.close();
    }
  });

  /** How many recordings the fake native side holds for the page. */
  const heldCount = (page) => page.evaluate(() => window.__fakeShell.heldBytes.size);
  const UPLOAD_REFUSED = { route: "POST /api/transcribe", status: 500, body: { error: "Backend down" } };

  test("ten failed uploads, then one that succeeds: the native side holds at most the recording offered for Retry", async () => {
    const { app } = await open();
    const { page } = app;
    const retry = page.getByRole("button", { name: "Retry" });
    try {
      env.setFault(UPLOAD_REFUSED);
      for (let i = 1; i <= 10; i++) {
        await recordAndStop(app);
        await until(() => uploads().length === i, { what: `upload ${i}` });
        await retry.waitFor();
        // The one before was given back when this dictation started.
        await until(async () => (await heldCount(page)) === 1, { what: `dictation ${i}: one recording held` });
      }
      env.standin.faults.clear();
      await recordAndStop(app);
      await page.getByTestId("result-source").waitFor({ timeout: 10_000 });
      await until(async () => (await heldCount(page)) === 0, { what: "nothing held after the success" });
      assert.equal(uploads().length, 11);
      assert.equal(await retry.count(), 0);
    } finally {
      await app.close();
    }
  });

  test("a sign-out gives back the recording offered for Retry, and the one whose upload it interrupted", async () => {
    const { app } = await open();
    const { page, shell } = app;
    const logOut = async () => {
      await page.getByRole("button", { name: "Logout" }).click();
      await page.getByRole("button", { name: "Log In" }).waitFor();
    };
    try {
      env.setFault(UPLOAD_REFUSED);
      await recordAndStop(app);
      await page.getByRole("button", { name: "Retry" }).waitFor();
      assert.equal(await heldCount(page), 1);
      await logOut();
      await until(async () => (await heldCount(page)) === 0, { what: "the kept recording given back" });

      await signIn(page, DEMO);
      await app.recordButton().waitFor();
      await shell.waitForListener("hotkey-start-recording");
      env.setFault({ route: "POST /api/transcribe", hold: true });
      await recordAndStop(app);
      await until(() => uploads().length === 2, { what: "the held upload" });
      assert.equal(await heldCount(page), 1);
      await logOut();
      // The held upload now meets the refusal, after the view has gone.
      env.setFault(UPLOAD_REFUSED);
      await until(() => uploads()[1].answeredAt, { what: "the upload answered" });
      await until(async () => (await heldCount(page)) === 0, { what: "the interrupted recording given back" });
      assert.equal(await page.getByRole("button", { name: "Retry" }).count(), 0);
    } finally {
      await app.close();
    }
  });

  for (const road of ["native", "streaming"]) {
    test(`sign-out during a ${road} recording releases it and resets the native state`, async () => {
      const { app } = await open({ open: road === "streaming" ? { agent: WINDOWS_AGENT } : {} });
      const { page, shell } = app;
      try {
        await app.recordButton().click();
        await shell.waitForCall("show_recording_overlay", { timeout: 10_000 });
        await page.getByRole("button", { name: "Logout" }).click();
        await page.getByRole("button", { name: "Log In" }).waitFor();
        await shell.waitForCall("reset_recording_state");
        if (road === "native") {
          await shell.waitForCall("stop_native_recording");
        } else {
          await until(() => env.sessions()[0].closed, { what: "socket closed" });
          assert.equal(env.sessions()[0].closed.by, "client");
        }
        // Nothing uploaded after the release: a negative check, so a wait of time from the release seen above.
        await sleep(1000);
        assert.equal(uploads().length, 0);
        assert.equal(await shell.listening("hotkey-start-recording"), 0);
        assert.equal(await shell.listening("pipeline:state"), 1, "only the App's own subscription is left");

        // Signed in again, a recording starts afresh.
        await signIn(page, DEMO);
        await app.recordButton().waitFor();
        await shell.waitForListener("hotkey-start-recording");
        await shell.emit("hotkey-start-recording");
        await shell.waitForCall("show_recording_overlay", { count: 2, timeout: 10_000 });
        assert.match(await app.recordButton().innerText(), /^stop$/i);
      } finally {
        await app.close();
      }
    });
  }

  test("the stop command and the typing leave before the view shows the stop and the result", async () => {
    const { app } = await open({ answers: { stop_native_recording: { hold: true } } });
    const { page, shell } = app;
    try {
      // When each part of the view first appears, on the clock the fake shell stamps its calls with.
      await page.evaluate(() => {
        const seen = (window.__seen = {});
        new MutationObserver(() => {
          for (const id of ["processing-box", "result-source"]) {
            if (seen[id] === undefined && document.querySelector(`[data-testid="${id}"]`)) seen[id] = performance.now();
          }
        }).observe(document.body, { childList: true, subtree: true });
      });
      await app.recordButton().click();
      await page.getByTestId("rec-badge").waitFor();
      await shell.emit("hotkey-stop-recording");
      const [stop] = await shell.waitForCall("stop_native_recording");
      const [hide] = await shell.waitForCall("hide_recording_overlay");
      // With the stop's answer held back the view shows the stop all the same.
      await page.getByTestId("processing-box").waitFor();
      const processingAt = await page.evaluate(() => window.__seen["processing-box"]);
      assert.ok(hide.at <= stop.at && stop.at < processingAt, `hide ${hide.at}, stop ${stop.at}, look ${processingAt}`);
      assert.match(await app.recordButton().innerText(), /^processing$/i);
      assert.equal(await page.getByTestId("rec-badge").count(), 0);

      await shell.release("stop_native_recording", WAV);
      const [typed] = await shell.waitForCall("type_text", { timeout: 10_000 });
      await page.getByTestId("result-source").waitFor();
      const resultAt = await page.evaluate(() => window.__seen["result-source"]);
      assert.ok(typed.at < resultAt, `typed ${typed.at}, result shown ${resultAt}`);
      assert.deepEqual(typed.args, { text: "2.00 s, 440 Hz" });
      await page.getByTestId("copied").waitFor();
      assert.deepEqual(await app.problems(), []);
    } finally {
      await app.close();
    }
  });

  test("configuration reports (pipeline:state idle) leave the view's own recording and processing alone", async () => {
    const { app } = await open({ answers: { stop_native_recording: { hold: true } } });
    const { page, shell } = app;
    try {
      await app.recordButton().click();
      await page.getByTestId("rec-badge").waitFor();
      await shell.emit("pipeline:state", snapshot("idle", { runId: null }));
      // Still counting: a mirrored "idle" would have set it to 00:00 and stopped the tick.
      await until(async () => /^00:0[1-9]/.test(await page.getByTestId("elapsed").innerText()), {
        what: "the clock past a second",
      });
      assert.match((await page.getByTestId("elapsed").innerText()).replace(/\s+/g, " "), /^00:0[1-9] \/ 05:00$/);
      await shell.emit("pipeline:state", snapshot("error", { lastError: "an old failure" }));
      await app.recordButton().click();
      await page.getByTestId("processing-box").waitFor();
      await shell.emit("pipeline:state", snapshot("idle", { runId: null }));
      // A hotkey start while the result is processed does nothing. Events arrive in order: once the hotkey is
      // seen (still loading), the "idle" before it has been handled too.
      await shell.emit("hotkey-start-recording");
      await until(() => app.lines("[Hotkey] start-recording received").length > 0, { what: "hotkey start seen" });
      assert.equal(app.lines("[Hotkey] start-recording received, isRecording: false loading: true").length, 1);
      assert.equal(await page.getByTestId("processing-box").count(), 1);
      assert.match(await app.recordButton().innerText(), /^processing$/i);
      assert.equal((await shell.commandNames(["start_native_recording"])).length, 1);

      await shell.release("stop_native_recording", WAV);
      await page.getByTestId("result-source").waitFor({ timeout: 10_000 });
      assert.equal(await app.errorLine().count(), 0);
    } finally {
      await app.close();
    }
  });

  test("a native pipeline run is mirrored: recording, processing, its result and its errors", async () => {
    const { app } = await open();
    const { page, shell } = app;
    try {
      await shell.emit("pipeline:state", snapshot("starting"));
      await shell.emit("pipeline:state", snapshot("recording"));
      await page.getByTestId("rec-badge").waitFor();
      assert.match(await app.recordButton().innerText(), /^stop$/i);
      await until(async () => /^00:01/.test(await page.getByTestId("elapsed").innerText()), { what: "00:01" });
      await shell.emit("pipeline:state", snapshot("stopping"));
      await shell.emit("pipeline:state", snapshot("transcribing"));
      await page.getByTestId("processing-box").waitFor();
      assert.match(await app.recordButton().innerText(), /^processing$/i);
      await shell.emit("pipeline:state", snapshot("pasting"));
      await shell.emit("pipeline:state", snapshot("done"));
      await shell.emit("pipeline:result", {
        runId: "run-1",
        sessionId: "s-1",
        transcriptionId: "t-1",
        sourceText: "bonjour",
        translatedText: "hello",
        mode: "translation",
        pasted: true,
      });
      await shell.emit("pipeline:state", snapshot("idle", { runId: null }));
      await page.getByTestId("result-translation").waitFor();
      assert.equal(await page.getByTestId("result-source").innerText(), "bonjour");
      assert.equal(await page.getByTestId("result-translation").innerText(), "hello");
      await page.getByTestId("copied").waitFor();
      await app.untilIdle();
      assert.equal((await shell.commandNames(["type_text"])).length, 0, "the native side typed it itself");

      // A failed run: its error state shows lastError; an empty lastError leaves the line as it was.
      await shell.emit("pipeline:state", snapshot("starting", { runId: "run-2" }));
      await shell.emit("pipeline:state", snapshot("error", { runId: "run-2", lastError: "No input device available" }));
      await until(async () => (await app.errorLine().count()) > 0, { what: "error line" });
      assert.equal(await app.errorLine().innerText(), "No input device available");
      await shell.emit("pipeline:state", snapshot("starting", { runId: "run-3" }));
      await shell.emit("pipeline:state", snapshot("error", { runId: "run-3", lastError: "" }));
      // The line must not change: a negative check, nothing observable marks the event handled.
      await sleep(300);
      assert.equal(await app.errorLine().innerText(), "No input device available");
      await shell.emit("pipeline:error", { runId: "run-3", stage: "transcribing", message: "", fallbackLegacy: false });
      await until(async () => (await app.errorLine().innerText()) === "Transcription failed", { what: "pipeline:error" });
      await shell.emit("pipeline:permission-required", {
        runId: "run-4",
        permission: "auth",
        message: "Authentication token is missing",
      });
      await until(async () => (await app.errorLine().innerText()) === "Authentication token is missing", { what: "permission" });
      await app.untilIdle();
    } finally {
      await app.close();
    }
  });
});
