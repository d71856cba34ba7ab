// The streaming recorder in Chromium with a fake microphone (a WAV of rising one-second tones) against the
// stand-in's live-transcription socket: the handshake order, the held-back frames and their cap, the failure
// table, a socket replaced by the next start, the 5-minute limit on a fake clock, and, inside a fake shell
// whose user agent is not Linux, the pill, the level bands and the typing of the result.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { sha256 } from "../../../standin/lib/multipart.mjs";
import { wavFile } from "../../../standin/lib/wav.mjs";
import { demoSession, pauseClockAhead, sleep, until, suiteEnvironment } from "./harness.mjs";
import { frameStep, openRecorder, RECORDER_SHELL_ANSWERS, startRecorderEnvironment, WINDOWS_AGENT } from "./recorder-env.mjs";

const FRAME_BYTES = 8192;
const SAMPLE_RATE = 16000;
/** Inside the fake shell with a user agent that is not Linux: the page streams and shows the pill. */
const IN_SHELL = { agent: WINDOWS_AGENT, shell: { answers: RECORDER_SHELL_ANSWERS } };

const authOkAt = (session) => session.sent.find((m) => m.type === "auth_ok")?.atMs;

/** Frames as steps of the fake microphone must never go down: the audio went out in capture order. */
function assertCaptureOrder(steps) {
  const heard = steps.filter((s) => s !== null);
  for (let i = 1; i < heard.length; i++)
    assert.ok(heard[i] >= heard[i - 1], `frame ${i} (${heard[i]} Hz) after ${heard[i - 1]} Hz`);
}

describe("streaming recorder", { timeout: 600_000 }, () => {
  let env;
  suiteEnvironment(startRecorderEnvironment, (started) => (env = started));

  test("handshake: the token first, held frames oldest first, the short last frame, the stop 500 ms after", async () => {
    // Longer than the fake device takes to deliver its first frames, so that several are held back.
    env.setSocketFaults({ authDelayMs: 8000 });
    const session = await demoSession(env);
    const app = await openRecorder(env, { session });
    const { page } = app;
    try {
      await app.recordButton().click();
      // Recording shown before the server has accepted anything.
      await page.getByRole("button", { name: /^stop$/i }).waitFor();
      await page.getByTestId("rec-badge").waitFor();
      await until(() => authOkAt(env.sessions()[0]) !== undefined, { timeout: 15_000, what: "auth_ok" });
      // Enough live frames after the held-back burst to tell the two apart.
      await until(
        async () => {
          const at = (await app.sends()).filter((s) => s.kind === "binary").map((s) => s.at);
          let burst = 1;
          while (burst < at.length && at[burst] - at[burst - 1] < 60) burst += 1;
          return at.length >= 8 && at.length - burst >= 2;
        },
        { timeout: 15_000, what: "live frames after the held ones" },
      );
      const stopAskedAt = await page.evaluate(() => performance.now());
      await app.recordButton().click();
      const source = page.getByTestId("result-source");
      await source.waitFor({ timeout: 10_000 });

      const [record] = env.sessions();
      assert.equal(env.sessions().length, 1);
      assert.equal(record.firstMessage.text, `{"type":"auth","token":"${session.token}"}`);
      assert.equal(record.search, "?source_lang=fr");
      assert.equal(record.messages.filter((m) => m.phase === "before_auth_ok" && m.kind === "binary").length, 0);
      // Frames captured while the token waited went out together, in one turn of the page's event loop, right
      // after auth_ok; live frames follow 256 ms apart.
      const sent = await app.sends();
      const frameTimes = sent.filter((s) => s.kind === "binary").map((s) => s.at);
      // (The test's own copy of each frame takes a few ms, so the burst is told by the gaps between frames.)
      let held = 1;
      while (held < frameTimes.length && frameTimes[held] - frameTimes[held - 1] < 60) held += 1;
      const burst = frameTimes.slice(0, held);
      assert.ok(
        burst.length >= 3,
        `held-back frames: ${burst.length}; frames at ${frameTimes.map((at) => Math.round(at - sent[0].at))} ms after the auth message`,
      );
      const sizes = record.frameSizes;
      assert.ok(sizes.length >= 8, `frames: ${sizes.length}`);
      assert.deepEqual(sizes.slice(0, -1), new Array(sizes.length - 1).fill(FRAME_BYTES));
      const last = sizes.at(-1);
      assert.ok(last > 0 && last <= FRAME_BYTES && last % 256 === 0, `last frame ${last} bytes`);
      assert.equal(record.stopIndex, record.messages.length - 1, "the stop is the last message");

      const sends = sent;
      assert.deepEqual(
        sends.map((s) => s.kind),
        ["text", ...sizes.map(() => "binary"), "text"],
      );
      assert.equal(sends.at(-1).text, '{"type":"stop"}');
      // The stop waits 500 ms from the click (the last frame comes from the audio thread meanwhile, sooner or
      // later depending on the machine's load, so the gap to it is not fixed).
      const wait = sends.at(-1).at - stopAskedAt;
      assert.ok(wait >= 500, `stop message ${Math.round(wait)} ms after the click`);
      assertCaptureOrder((await app.frames()).map(frameStep));

      // The result describes the audio the socket received; outside the shell nothing is typed.
      assert.equal(await source.innerText(), record.audio.description);
      assert.equal(await page.getByTestId("copied").count(), 0);
      assert.match(await app.recordButton().innerText(), /^record$/i);
      assert.equal(await page.getByTestId("rec-badge").count(), 0);
      assert.deepEqual(await app.problems(), []);
    } finally {
      await app.close();
    }
  });

  test("a stop before auth_ok: no pill, no elapsed time; then only the last 120 frames and the stop", async () => {
    env.setSocketFaults({ authDelayMs: 75_000 });
    const session = await demoSession(env);
    const app = await openRecorder(env, { session, ...IN_SHELL });
    const { page, shell } = app;
    try {
      await app.recordButton().click();
      await page.getByRole("button", { name: /^stop$/i }).waitFor();
      // More than 120 frames held back, however slowly the fake device starts.
      await until(() => page.evaluate(() => window.__workletFrames > 124), { timeout: 70_000, what: "125 frames" });
      assert.equal((await page.getByTestId("elapsed").innerText()).replace(/\s+/g, " "), "00:00 / 05:00");
      await app.recordButton().click();
      // The stop goes out right after the delayed auth_ok.
      await page.getByTestId("result-source").waitFor({ timeout: 80_000 });

      const [record] = env.sessions();
      const binary = record.messages.filter((m) => m.kind === "binary");
      assert.equal(binary.length, 120);
      assert.ok(binary.every((m) => m.phase === "recording"));
      assert.equal(record.stopIndex, record.messages.length - 1);
      const sizes = record.frameSizes;
      assert.deepEqual(sizes.slice(0, -1), new Array(119).fill(FRAME_BYTES));
      // The worklet's last frame, flushed at the stop, is among those sent: the oldest frames gave way.
      assert.ok(sizes.at(-1) < FRAME_BYTES, `last frame ${sizes.at(-1)} bytes`);
      // Exactly the newest 120 of the frames the worklet delivered, in capture order.
      const prints = await app.framePrints();
      assert.ok(prints.captured.length > 125, `captured ${prints.captured.length}`);
      assert.deepEqual(prints.sent, prints.captured.slice(-120));
      assertCaptureOrder((await app.frames()).map(frameStep));

      const names = await shell.commandNames(["show_recording_overlay", "hide_recording_overlay", "reset_recording_state"]);
      assert.deepEqual(names, ["hide_recording_overlay"]);
    } finally {
      await app.close();
    }
  });

  // Runs in the page: every microphone request is counted and its streams kept; with __holdMicrophone set the
  // request waits until __releaseMicrophone().
  function microphoneTap() {
    window.__microphone = { asked: 0, streams: [] };
    const ask = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
    navigator.mediaDevices.getUserMedia = async (constraints) => {
      window.__microphone.asked++;
      if (window.__holdMicrophone) await new Promise((resolve) => (window.__releaseMicrophone = resolve));
      const stream = await ask(constraints);
      window.__microphone.streams.push(stream);
      return stream;
    };
  }

  for (const wait of ["token refresh", "input volume check", "microphone"]) {
    test(`a stop during the start's ${wait} ends the start: no microphone left open, no socket, no frame`, async () => {
      if (wait === "token refresh") {
        // A token that expires within the minute is refreshed first; the refresh is held until after the stop.
        await env.setAuthConfig({ accessTtlSeconds: 30 });
        env.setFault({ route: "POST /api/auth/refresh", hold: true });
      }
      const session = await demoSession(env);
      await env.setAuthConfig({ accessTtlSeconds: 900 });
      const answers = {
        ...RECORDER_SHELL_ANSWERS,
        ...(wait === "input volume check" ? { ensure_min_input_volume: { hold: true } } : {}),
      };
      const app = await openRecorder(env, { session, agent: WINDOWS_AGENT, shell: { answers }, initScript: microphoneTap });
      const { page, shell } = app;
      try {
        await shell.waitForListener("hotkey-stop-recording");
        if (wait === "microphone") await page.evaluate(() => (window.__holdMicrophone = true));
        await app.recordButton().click();
        if (wait === "token refresh")
          await until(() => env.requests("POST /api/auth/refresh").length === 1, { what: "the refresh" });
        if (wait === "input volume check") await shell.waitForCall("ensure_min_input_volume");
        if (wait === "microphone")
          await until(() => page.evaluate(() => window.__microphone.asked === 1), { what: "the microphone asked" });

        await shell.emit("hotkey-stop-recording", null);
        await app.untilIdle("the start ended");
        assert.equal(await page.getByTestId("processing-box").count(), 0);

        // The wait ends after the stop.
        if (wait === "token refresh") {
          env.clearFault("POST /api/auth/refresh");
          await until(() => env.requests("POST /api/auth/refresh")[0].answeredAt, { what: "the refresh answered" });
        }
        if (wait === "input volume check") await shell.release("ensure_min_input_volume", { value: 100 });
        if (wait === "microphone") await page.evaluate(() => window.__releaseMicrophone());
        // Time for a start that went on to open the microphone and the socket and send its first frames (a
        // frame is 256 ms of audio).
        await sleep(1500);

        const microphone = await page.evaluate(() => ({
          asked: window.__microphone.asked,
          live: window.__microphone.streams.flatMap((stream) => stream.getTracks()).filter((t) => t.readyState === "live").length,
        }));
        assert.deepEqual(microphone, { asked: wait === "microphone" ? 1 : 0, live: 0 });
        assert.deepEqual(await app.sends(), [], "nothing sent on a socket");
        assert.equal(env.sessions().length, 0, "no socket reached the stand-in");
        assert.deepEqual(await shell.commandNames(["show_recording_overlay"]), []);
        assert.equal(await page.getByTestId("rec-badge").count(), 0);
        assert.equal(await app.errorLine().count(), 0);

        // The next start, without the slow wait, records as usual.
        await shell.answer("ensure_min_input_volume", { value: 100 });
        await page.evaluate(() => (window.__holdMicrophone = false));
        await app.recordButton().click();
        await page.getByRole("button", { name: /^stop$/i }).waitFor();
        await until(() => env.sessions()[0]?.authenticated, { timeout: 10_000, what: "the next recording's socket" });
        await app.recordButton().click();
        await page.getByTestId("result-source").waitFor({ timeout: 10_000 });
      } finally {
        await app.close();
      }
    });
  }

  const FAILURES = [
    { name: "token refused without a message", faults: { authError: true }, shown: "Recording failed: Authentication failed" },
    { name: "token refused with a message", faults: { authError: "Token revoked" }, shown: "Recording failed: Token revoked" },
    { name: "closed instead of answering the token", faults: { closeAt: "token" }, shown: "Recording failed: WebSocket closed" },
    { name: "upgrade refused", http: { status: 503, body: "busy" }, shown: "Recording failed: WebSocket failed" },
    {
      name: "stopped before auth_ok, then refused",
      faults: { authDelayMs: 1500, authError: "Nope" },
      stopEarly: true,
      shown: "Recording failed: Nope",
    },
    {
      name: "server error instead of the result",
      faults: { resultError: "Backend busy" },
      stopAfterAuth: true,
      shown: "Backend busy",
    },
    { name: "server error without a message", faults: { resultError: true }, stopAfterAuth: true, shown: "Transcription failed" },
    {
      name: "closed instead of the result",
      faults: { closeAt: "stop" },
      stopAfterAuth: true,
      shown: "WebSocket connection closed",
    },
    // Chromium reports a connection cut without a close frame as a close (1006) without an error event.
    {
      name: "connection dropped mid-recording",
      faults: { dropAfterFrames: 2 },
      lostWhileRecording: true,
      shown: "WebSocket connection closed",
    },
    {
      name: "closed right after auth_ok",
      faults: { closeAt: "auth_ok" },
      lostWhileRecording: true,
      shown: "WebSocket connection closed",
    },
  ];

  test("failure table: the error line, and the view never stays processing", async () => {
    const session = await demoSession(env);
    const app = await openRecorder(env, { session, ...IN_SHELL });
    const { page, shell } = app;
    try {
      await app.recordButton().waitFor();
      for (const failure of FAILURES) {
        env.standin.faults.clear();
        env.setSocketFaults(failure.faults ?? {});
        if (failure.http) env.setFault({ route: "GET /ws/transcribe", ...failure.http });
        const sessionsBefore = env.sessions().length;
        const resetsBefore = (await shell.commandNames(["reset_recording_state"])).length;
        await app.recordButton().click();
        if (failure.stopEarly) {
          await page.getByRole("button", { name: /^stop$/i }).waitFor();
          // The token is out and its answer still held back.
          await until(() => env.sessions()[sessionsBefore]?.firstMessage, {
            timeout: 10_000,
            what: `${failure.name}: token sent`,
          });
          await app.recordButton().click();
        }
        if (failure.stopAfterAuth || failure.lostWhileRecording) {
          await until(() => env.sessions()[sessionsBefore]?.authenticated, { timeout: 10_000, what: `${failure.name}: auth_ok` });
        }
        if (failure.lostWhileRecording) {
          // The recording ends with the loss, which is on the error line at once: nothing to stop.
          await until(async () => (await app.errorLine().count()) > 0, { timeout: 10_000, what: `${failure.name}: error line` });
          assert.match(await app.recordButton().innerText(), /^record$/i, failure.name);
          assert.equal(await page.getByTestId("rec-badge").count(), 0, failure.name);
        }
        if (failure.stopAfterAuth) {
          await until(() => env.sessions()[sessionsBefore].frameSizes.length >= 2, {
            timeout: 10_000,
            what: `${failure.name}: frames`,
          });
          await app.recordButton().click();
        }
        await app.untilIdle(failure.name);
        await until(async () => (await app.errorLine().count()) > 0, { timeout: 5000, what: `${failure.name}: error line` });
        assert.equal(await app.errorLine().innerText(), failure.shown, failure.name);
        assert.equal(await page.getByTestId("processing-box").count(), 0, failure.name);
        const failedStart = failure.shown.startsWith("Recording failed: ");
        const resets = (await shell.commandNames(["reset_recording_state"])).length - resetsBefore;
        assert.equal(resets, failedStart ? 1 : 0, `${failure.name}: reset_recording_state`);
      }

      // And the next recording works.
      env.standin.faults.clear();
      env.setSocketFaults({});
      await app.recordButton().click();
      await until(() => env.sessions().at(-1)?.authenticated, { timeout: 10_000, what: "clean auth_ok" });
      await until(() => env.sessions().at(-1).frameSizes.length >= 2, { timeout: 10_000, what: "clean frames" });
      await app.recordButton().click();
      await page.getByTestId("result-source").waitFor({ timeout: 10_000 });
      assert.equal(await app.errorLine().count(), 0);
      assert.equal(await page.getByTestId("result-source").innerText(), env.sessions().at(-1).audio.description);
    } finally {
      await app.close();
    }
  });

  // Runs in the page: every microphone stream and audio context the page makes is kept, to see them closed.
  function graphTap() {
    window.__graph = { streams: [], contexts: [] };
    const ask = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
    navigator.mediaDevices.getUserMedia = async (constraints) => {
      const stream = await ask(constraints);
      window.__graph.streams.push(stream);
      return stream;
    };
    const Context = window.AudioContext;
    window.AudioContext = class extends Context {
      constructor(...args) {
        super(...args);
        window.__graph.contexts.push(this);
      }
    };
  }

  const LOST_SOCKETS = [
    { name: "the connection cut mid-recording", faults: { dropAfterFrames: 3 } },
    { name: "closed instead of the result", faults: { closeAt: "stop" }, stopFirst: true },
  ];
  for (const lost of LOST_SOCKETS) {
    test(`${lost.name}: the recording ends at once, and Retry uploads all it captured`, async () => {
      env.setSocketFaults(lost.faults);
      const session = await demoSession(env);
      const app = await openRecorder(env, { session, ...IN_SHELL, initScript: graphTap });
      const { page, shell } = app;
      try {
        await app.recordButton().click();
        await shell.waitForCall("show_recording_overlay", { timeout: 10_000 });
        if (lost.stopFirst) {
          await until(() => env.sessions()[0].frameSizes.length >= 3, { timeout: 10_000, what: "frames heard" });
          await app.recordButton().click();
        }
        await until(async () => (await app.errorLine().count()) > 0, { timeout: 10_000, what: "the loss shown" });
        // At the loss, in one look: the failure, the recording ended, the pill gone, the microphone closed.
        const seen = await page.evaluate(() => ({
          alert: document.querySelector('[role="alert"]')?.textContent,
          stopButton: [...document.querySelectorAll("button")].some((b) => /^stop$/i.test(b.textContent.trim())),
          shown: ["rec-badge", "elapsed", "live-transcript", "processing-box"].filter((id) =>
            document.querySelector(`[data-testid="${id}"]`),
          ),
          liveTracks: window.__graph.streams.flatMap((stream) => stream.getTracks()).filter((t) => t.readyState === "live")
            .length,
        }));
        assert.deepEqual(seen, { alert: "WebSocket connection closed", stopButton: false, shown: [], liveTracks: 0 });
        assert.match(await app.recordButton().innerText(), /^record$/i);
        assert.equal(await app.recordButton().isEnabled(), true);
        assert.deepEqual(await shell.commandNames(["show_recording_overlay", "hide_recording_overlay"]), [
          "show_recording_overlay",
          "hide_recording_overlay",
        ]);
        // Nothing is sent until the user asks.
        assert.equal(env.requests("POST /api/transcribe").length, 0);

        // Once the graph is closed no frame can come any more: what the page captured is final.
        await until(() => page.evaluate(() => window.__graph.contexts.every((context) => context.state === "closed")), {
          what: "the audio graph closed",
        });
        const captured = await app.capturedPcm();
        const [record] = env.sessions();
        const heard = record.frameSizes.reduce((sum, size) => sum + size, 0);
        assert.ok(
          captured.length >= heard && heard >= 3 * FRAME_BYTES,
          `captured ${captured.length} bytes, the socket got ${heard}`,
        );

        await page.getByRole("button", { name: "Retry" }).click();
        const source = page.getByTestId("result-source");
        await source.waitFor({ timeout: 10_000 });
        const uploads = env.requests("POST /api/transcribe");
        assert.equal(uploads.length, 1);
        const [upload] = uploads;
        assert.equal(upload.headers.authorization, `Bearer ${session.token}`);
        assert.deepEqual(upload.transcribe.query, [["source_lang", "fr"]]);
        const audio = upload.parts.find((part) => part.name === "audio");
        assert.deepEqual([audio.filename, audio.contentType], ["recording.wav", "audio/wav"]);
        // Every frame the page captured, in order, as a 16 kHz WAV, byte for byte.
        assert.equal(audio.sha256, sha256(wavFile(captured, SAMPLE_RATE)));
        assert.equal(await source.innerText(), upload.transcribe.audio.description);
        const [typed] = await shell.waitForCall("type_text");
        assert.deepEqual(typed.args, { text: upload.transcribe.audio.description });
        assert.equal(await app.errorLine().count(), 0);
        assert.equal(await page.getByRole("button", { name: "Retry" }).count(), 0);
        assert.equal(env.sessions().length, 1, "no new socket");
      } finally {
        await app.close();
      }
    });
  }

  test("odd result messages are read where they enter: what the card shows, and no render error", async () => {
    const unreadable = "The Tamberlo service sent an answer that cannot be read";
    const ODD_RESULTS = [
      { name: "optional fields missing", data: { source_text: "bonjour" }, source: "bonjour", typed: "bonjour" },
      {
        name: "null where text is expected",
        data: { source_text: "salut", translated_text: null, transcription_id: null, mode: null },
        source: "salut",
        typed: "salut",
      },
      { name: "a number as text", data: { source_text: 42, translated_text: 7 }, source: "42", translation: "7", typed: "7" },
      { name: "an unknown extra key", data: { source_text: "hi", confidence: 0.5 }, source: "hi", typed: "hi" },
      { name: "an empty object", data: {}, shown: unreadable },
      { name: "a list where an object is expected", data: [{ source_text: "x" }], shown: unreadable },
      { name: "no data at all", data: null, shown: unreadable },
    ];
    const session = await demoSession(env);
    const app = await openRecorder(env, { session, ...IN_SHELL });
    const { page, shell } = app;
    try {
      await app.recordButton().waitFor();
      for (const odd of ODD_RESULTS) {
        env.setSocketFaults({ resultData: odd.data });
        const sessionsBefore = env.sessions().length;
        const typedBefore = (await shell.commandNames(["type_text"])).length;
        await app.recordButton().click();
        await until(() => env.sessions()[sessionsBefore]?.frameSizes.length >= 1, {
          timeout: 10_000,
          what: `${odd.name}: frames`,
        });
        await app.recordButton().click();
        await app.untilIdle(odd.name);
        if (odd.shown) {
          await until(async () => (await app.errorLine().count()) > 0, { what: `${odd.name}: error line` });
          assert.equal(await app.errorLine().innerText(), odd.shown, odd.name);
          assert.equal(await page.getByTestId("result-card").count(), 0, odd.name);
          assert.equal((await shell.commandNames(["type_text"])).length, typedBefore, `${odd.name}: nothing typed`);
        } else {
          await page.getByTestId("result-source").waitFor();
          assert.equal(await page.getByTestId("result-source").innerText(), odd.source, odd.name);
          assert.equal(await page.getByTestId("result-translation").count(), odd.translation ? 1 : 0, odd.name);
          if (odd.translation) assert.equal(await page.getByTestId("result-translation").innerText(), odd.translation);
          assert.equal(await app.errorLine().count(), 0, odd.name);
          const [typed] = (await shell.waitForCall("type_text", { count: typedBefore + 1 })).slice(typedBefore);
          assert.deepEqual(typed.args, { text: odd.typed }, odd.name);
        }
      }
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.close();
    }
  });

  test("inside the shell: the pill after auth_ok, level bands every second frame, the result typed", async () => {
    env.setSocketFaults({ authDelayMs: 1000 });
    const session = await demoSession(env);
    const countFrames = () => {
      window.__frames = 0;
      const request = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (callback) => request((time) => (window.__frames++, callback(time)));
    };
    const app = await openRecorder(env, { session, ...IN_SHELL, initScript: countFrames });
    const { page, shell } = app;
    try {
      await app.recordButton().click();
      await shell.waitForCall("ensure_min_input_volume");
      await page.getByRole("button", { name: /^stop$/i }).waitFor();
      assert.deepEqual(await shell.commandNames(["show_recording_overlay"]), [], "no pill before auth_ok");
      await shell.waitForCall("show_recording_overlay", { timeout: 10_000 });
      assert.ok(env.sessions()[0].authenticated);

      // Animation frames and level events counted together, in one turn of the page's event loop.
      const probe = () =>
        page.evaluate(() => ({
          frames: window.__frames,
          emits: window.__fakeShell.calls.filter((c) => c.cmd === "plugin:event|emit_to").length,
        }));
      await until(async () => (await probe()).emits > 0, { timeout: 10_000, what: "first level event" });
      const first = await probe();
      // A window of animation frames, however fast the machine draws them.
      const second = await until(
        async () => {
          const now = await probe();
          return now.frames - first.frames >= 30 && now;
        },
        { timeout: 20_000, what: "30 animation frames" },
      );
      const frames = second.frames - first.frames;
      const emits = second.emits - first.emits;
      assert.ok(frames > 10, `${frames} animation frames`);
      assert.ok(Math.abs(emits - frames / 2) <= 1, `${emits} level events over ${frames} frames`);
      const levels = (await shell.calls()).filter((c) => c.cmd === "plugin:event|emit_to");
      for (const { args } of levels) {
        assert.equal(args.target, "overlay");
        assert.equal(args.event, "audio-level");
        assert.equal(args.payload.length, 14);
        assert.ok(args.payload.every((value) => value >= 0 && value <= 255));
      }
      assert.ok(
        levels.some(({ args }) => args.payload.some((value) => value > 0)),
        "some level above zero",
      );

      await app.recordButton().click();
      const [hide] = await shell.waitForCall("hide_recording_overlay");
      await page.getByTestId("result-source").waitFor({ timeout: 10_000 });
      const stopSend = (await app.sends()).at(-1);
      assert.equal(stopSend.text, '{"type":"stop"}');
      assert.ok(stopSend.at - hide.at >= 450, `pill hidden ${Math.round(stopSend.at - hide.at)} ms before the stop message`);

      const description = env.sessions()[0].audio.description;
      const [typed] = await shell.waitForCall("type_text");
      assert.deepEqual(typed.args, { text: description });
      await page.getByTestId("copied").waitFor();
      assert.equal(await page.getByTestId("copied").innerText(), "COPIED");
      await page.getByTestId("copied").waitFor({ state: "detached", timeout: 4000 });
      assert.deepEqual(
        (await shell.calls()).filter((c) => c.cmd === "ensure_min_input_volume").map((c) => c.args),
        [{ minPercent: 50 }],
      );
      assert.equal(app.lines("[Audio] Input volume ensured: 100%").length, 1);
    } finally {
      await app.close();
    }
  });

  test("two starts at once make one recording; the next start closes the open socket of the last result", async () => {
    const session = await demoSession(env);
    const app = await openRecorder(env, { session, ...IN_SHELL });
    const { page, shell } = app;
    try {
      await app.recordButton().waitFor();
      await shell.waitForListener("hotkey-start-recording");
      // The button and the hotkey in the same turn of the page's event loop.
      await page.evaluate(() => {
        [...document.querySelectorAll("button")].find((b) => /^record$/i.test(b.textContent.trim())).click();
        window.__fakeShell.emit("hotkey-start-recording", null);
      });
      await until(() => app.lines("[Hotkey] start-recording received, isRecording: true").length === 1, {
        what: "hotkey start seen",
      });
      await until(() => env.sessions()[0]?.authenticated, { timeout: 10_000, what: "auth_ok" });
      await until(() => env.sessions()[0].frameSizes.length >= 2, { timeout: 10_000, what: "frames" });
      await app.recordButton().click();
      await page.getByTestId("result-source").waitFor({ timeout: 10_000 });
      assert.equal(env.sessions().length, 1);
      // The socket stays open after its result: a negative check, nothing later to wait for but time.
      await sleep(300);
      assert.equal(env.sessions()[0].closed, null);

      await app.recordButton().click();
      await until(() => env.sessions()[1]?.authenticated, { timeout: 10_000, what: "second auth_ok" });
      await until(() => env.sessions()[0].closed, { what: "first socket closed" });
      assert.equal(env.sessions()[0].closed.by, "client");
      // Frames still arriving on the new socket after the old one closed.
      const framesAtClose = env.sessions()[1].frameSizes.length;
      await until(() => env.sessions()[1].frameSizes.length >= framesAtClose + 3, {
        timeout: 10_000,
        what: "frames after the close",
      });
      // The old socket's late close did not disturb the new recording.
      assert.match(await app.recordButton().innerText(), /^stop$/i);
      assert.equal(await app.errorLine().count(), 0);
      await app.recordButton().click();
      await until(
        async () =>
          (await page
            .getByTestId("result-source")
            .innerText()
            .catch(() => "")) === env.sessions()[1].audio.description,
        {
          timeout: 10_000,
          what: "second result",
        },
      );
      assert.equal(env.sessions().length, 2);
      assert.equal(await app.errorLine().count(), 0);
    } finally {
      await app.close();
    }
  });

  test("translation with reformulation: the query, the live text replaced, the status line, the translation", async () => {
    env.setSocketFaults({ resultDelayMs: 2000 });
    const session = await demoSession(env);
    const app = await openRecorder(env, {
      session,
      storage: {
        tamberlo_settings: JSON.stringify({ sourceLang: "fr", targetLang: "en", mode: "translation" }),
        tamberlo_auto_reformulate: "true",
        tamberlo_dictation_mode: "true",
      },
    });
    const { page } = app;
    try {
      await app.recordButton().click();
      const live = page.getByTestId("live-transcript");
      await live.waitFor({ timeout: 10_000 });
      assert.equal(await live.locator("div").first().textContent(), "Live transcription");
      const described = /^\d+\.\d\d s, \d+ Hz$/;
      const firstLive = await live.locator("p").innerText();
      assert.match(firstLive, described);
      // Each live_text replaces the last one.
      const nextLive = await until(
        async () => {
          const text = await live.locator("p").innerText();
          return text !== firstLive && text;
        },
        { timeout: 10_000, what: "the next live text" },
      );
      assert.match(nextLive, described);
      await app.recordButton().click();
      const box = page.getByTestId("processing-box");
      await box.waitFor();
      await until(async () => (await box.innerText()).includes("Translating..."), { timeout: 5000, what: "status line" });
      assert.match((await box.innerText()).replace(/\n+/g, "|"), /^Source \(fr\)\|\d+\.\d\d s, \d+ Hz\|Translating\.\.\.$/);
      await page.getByTestId("result-translation").waitFor({ timeout: 10_000 });

      const [record] = env.sessions();
      assert.equal(
        record.search,
        "?source_lang=fr&target_lang=en&auto_reformulate=true&tone=standard&format=paragraph&dictation_mode=true",
      );
      assert.deepEqual(
        record.sent.filter((m) => m.type === "status").map((m) => m.status),
        ["reformulating", "translating"],
      );
      assert.equal(await page.getByTestId("result-translation").innerText(), `[en] ${record.audio.description}`);
      assert.equal(await page.getByTestId("live-transcript").count(), 0);
    } finally {
      await app.close();
    }
  });

  test("the 5-minute limit on a fake clock: 04:59, then the stop by itself, the limit text and the result", async () => {
    const session = await demoSession(env);
    const app = await openRecorder(env, { session, clock: true });
    const { page } = app;
    try {
      await app.recordButton().click();
      await until(() => env.sessions()[0]?.authenticated, { timeout: 10_000, what: "auth_ok" });
      // From here the page's time moves only when the test moves it: the stop's own steps must not run while
      // a loaded machine is still looking at the limit text.
      await pauseClockAhead(page);
      await page.clock.fastForward(299_000);
      const elapsed = page.getByTestId("elapsed");
      await until(async () => (await elapsed.innerText()).startsWith("04:59"), { what: "04:59" });
      assert.equal((await elapsed.innerText()).replace(/\s+/g, " "), "04:59 / 05:00");
      assert.match(await page.getByTestId("rec-badge").innerText(), /REC\s+04:59/);

      await page.clock.fastForward(1000);
      await until(async () => (await app.errorLine().count()) > 0, { what: "limit text" });
      assert.equal(await app.errorLine().innerText(), "Recording stopped automatically after 5 minutes maximum limit");
      assert.match(await app.recordButton().innerText(), /^processing$/i);
      assert.equal(await app.recordButton().isDisabled(), true);
      // The stop's own steps: the stop message 500 ms later, the graph 300 ms after that.
      assert.equal(env.sessions()[0].stopIndex, null);
      await page.clock.runFor(600);
      await until(() => env.sessions()[0].stopIndex !== null, { what: "stop message" });
      await page.getByTestId("result-source").waitFor({ timeout: 10_000 });
      assert.equal(await app.errorLine().innerText(), "Recording stopped automatically after 5 minutes maximum limit");
      assert.equal(env.sessions().length, 1);
    } finally {
      await app.close();
    }
  });
});
