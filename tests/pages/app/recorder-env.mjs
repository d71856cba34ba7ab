// Set-up of the recorder's Chromium suites: the renderer build served under the shell's policy, an
// in-process stand-in (so a test can switch the live socket's faults and read its session records), and a
// Chromium of our own whose fake microphone plays a WAV file written here.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { parseFault } from "../../../standin/lib/faults.mjs";
import { dominantFrequency } from "../../../standin/lib/transcriber.mjs";
import { parseSocketFaults } from "../../../standin/routes/ws_transcribe.mjs";
import { wavFile } from "../../../standin/lib/wav.mjs";
import { LAUNCH } from "../chromium.mjs";
import { openApp, serveRendererAndStandin, until } from "./harness.mjs";

/** A user agent without "Linux": inside the (fake) shell the page then takes the streaming path. */
export const WINDOWS_AGENT =
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36";

export const SAMPLE_RATE = 16000;

/** The fake microphone's signal: one sine per second, 300 Hz, 400 Hz, ... so that time can be read back. */
export const stepHz = (second) => 300 + 100 * second;
const STEPS = 40;

/** A 16-bit mono PCM WAV of `seconds` at `rate`, each sample from `signal(t)` (-1..1). */
export function wavBytes(seconds, signal, rate = SAMPLE_RATE) {
  const count = Math.round(seconds * rate);
  const data = Buffer.alloc(count * 2);
  let phase = 0;
  for (let i = 0; i < count; i++) {
    const { hz, amplitude } = signal(i / rate);
    phase += (2 * Math.PI * hz) / rate;
    data.writeInt16LE(Math.round(Math.sin(phase) * amplitude * 32767), i * 2);
  }
  return wavFile(data, rate);
}

/** What the fake shell answers to the commands that every recording road uses. */
export const RECORDER_SHELL_ANSWERS = {
  ensure_min_input_volume: { value: 100 },
  show_recording_overlay: { value: null },
  hide_recording_overlay: { value: null },
  reset_recording_state: { value: null },
  type_text: { value: true },
  pipeline_get_config: { error: "not scripted" },
  pipeline_set_auth: { value: null },
  pipeline_clear_auth: { value: null },
};

/**
 * What the fake native capture answers to "stop_native_recording": a steady tone's WAV, which the fake shell
 * holds and names for the upload as the native side does.
 */
export const toneRecording = (seconds, hz = 440) => ({
  heldBytes: wavBytes(seconds, () => ({ hz, amplitude: 0.5 })).toString("base64"),
});

// Runs in the page before its scripts: a copy of everything the page sends on a socket, per socket.
function socketTap() {
  const send = WebSocket.prototype.send;
  window.__socketSends = [];
  WebSocket.prototype.send = function (data) {
    let entry;
    if (typeof data === "string") entry = { kind: "text", text: data };
    else {
      const bytes = new Uint8Array(data instanceof ArrayBuffer ? data : data.buffer);
      let binary = "";
      for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      entry = { kind: "binary", size: bytes.length, base64: btoa(binary) };
    }
    window.__socketSends.push({ url: this.url, at: performance.now(), ...entry });
    return send.call(this, data);
  };
  // Counts the frames the PCM worklet hands the page, sent or held back, and keeps a fingerprint and a copy of
  // each (this listener is added before the page's own, so it sees every buffer before the page can use it).
  window.__workletFrames = 0;
  window.__workletPrints = [];
  window.__workletBytes = [];
  const Worklet = window.AudioWorkletNode;
  if (Worklet) {
    window.AudioWorkletNode = class extends Worklet {
      constructor(...args) {
        super(...args);
        this.port.addEventListener("message", (event) => {
          if (!(event.data instanceof ArrayBuffer)) return;
          window.__workletFrames++;
          window.__workletPrints.push(fingerprint(new Uint8Array(event.data)));
          window.__workletBytes.push(new Uint8Array(event.data.slice(0)));
        });
      }
    };
  }
  window.__fingerprint = fingerprint;
  // FNV-1a over the bytes, with the length: tells two frames of audio apart.
  function fingerprint(bytes) {
    let hash = 0x811c9dc5;
    for (let i = 0; i < bytes.length; i++) hash = Math.imul(hash ^ bytes[i], 0x01000193) >>> 0;
    return `${bytes.length}:${hash.toString(16)}`;
  }
}

export async function startRecorderEnvironment() {
  const folder = mkdtempSync(join(tmpdir(), "recorder-mic-"));
  const wav = join(folder, "steps.wav");
  writeFileSync(
    wav,
    wavBytes(STEPS, (t) => ({ hz: stepHz(Math.floor(t)), amplitude: 0.6 })),
  );

  const { pages, standin, backend } = await serveRendererAndStandin();
  const browser = await chromium.launch({
    ...LAUNCH,
    args: [
      ...LAUNCH.args,
      "--use-fake-ui-for-media-stream",
      "--use-fake-device-for-media-stream",
      `--use-file-for-fake-audio-capture=${wav}%noloop`,
    ],
  });

  const socket = standin.transcribeSocket;
  return {
    browser,
    origin: pages.origin,
    backend,
    standin,
    /** The live socket's session records, oldest first. */
    sessions: () => socket.sessions,
    setSocketFaults(faults) {
      const parsed = parseSocketFaults(faults);
      if (parsed.error) throw new Error(parsed.error);
      socket.setFaults(parsed.faults);
    },
    setFault(fault) {
      const parsed = parseFault(fault);
      if (parsed.error) throw new Error(parsed.error);
      standin.faults.set(parsed.fault);
    },
    /** Removes the fault of `route`; requests it holds go on. */
    clearFault(route) {
      standin.faults.delete(route);
    },
    async setAuthConfig(config) {
      const response = await fetch(`${backend}/__standin/auth/config`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(config),
      });
      if (!response.ok) throw new Error(`auth config: ${response.status}`);
    },
    /** Backend requests since the last reset, without CORS preflights. */
    requests: (route) =>
      standin.requests.filter((r) => r.method !== "OPTIONS" && (route === undefined || `${r.method} ${r.path}` === route)),
    async reset() {
      socket.clearFaults();
      socket.clearSessions();
      socket.close();
      standin.faults.clear();
      standin.requests.length = 0;
      await fetch(`${backend}/__standin/auth/reset`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: "{}",
      });
    },
    async close() {
      await browser.close();
      await pages.close();
      await standin.close();
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

/**
 * The main page signed in as `session`, through the harness's openApp. `agent` replaces the user agent,
 * `clock` installs Playwright's fake clock before the page's scripts run; every socket send is tapped.
 */
export async function openRecorder(env, { session, agent, clock = false, shell, storage = {}, initScript } = {}) {
  const browser = {
    newContext: async () => {
      const context = await env.browser.newContext(agent ? { userAgent: agent } : {});
      await context.addInitScript(socketTap);
      if (initScript) await context.addInitScript(initScript);
      if (clock) await context.clock.install();
      return context;
    },
  };
  const app = await openApp(
    { ...env, browser },
    { storage: { ...(session ? { tamberlo_auth: JSON.stringify(session) } : {}), ...storage }, shell },
  );
  const { page } = app;
  const recordButton = () => page.getByRole("button", { name: /^(record|stop|processing)$/i });
  return {
    ...app,
    recordButton,
    /** Waits until the record button reads "Record" and can be pressed again. */
    untilIdle: (what = "record button idle") =>
      until(async () => /^record$/i.test(await recordButton().innerText()) && (await recordButton().isEnabled()), {
        timeout: 10_000,
        what,
      }),
    errorLine: () => page.getByRole("alert"),
    async sends() {
      return page.evaluate(() => window.__socketSends.map(({ base64, ...rest }) => ({ ...rest, hasData: base64 !== undefined })));
    },
    /** The frames the page sent on the socket of `url` (or on all), decoded to samples. */
    async frames(urlPart = "") {
      const sent = await page.evaluate(
        (part) => window.__socketSends.filter((s) => s.kind === "binary" && s.url.includes(part)),
        urlPart,
      );
      return sent.map((s) => {
        const bytes = Buffer.from(s.base64, "base64");
        return new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
      });
    },
    /** Every frame the worklet handed the page, in order, as one buffer of 16-bit samples. */
    async capturedPcm() {
      const base64 = await page.evaluate(() => {
        let binary = "";
        for (const bytes of window.__workletBytes)
          for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        return btoa(binary);
      });
      return Buffer.from(base64, "base64");
    },
    /** Fingerprints of the frames the worklet handed the page, and of the frames the page sent, in order. */
    async framePrints() {
      return page.evaluate(() => ({
        captured: window.__workletPrints,
        sent: window.__socketSends
          .filter((s) => s.kind === "binary")
          .map((s) => window.__fingerprint(Uint8Array.from(atob(s.base64), (c) => c.charCodeAt(0)))),
      }));
    },
    /** Lines the page wrote to its console, of any type, that start with `prefix`. */
    lines: (prefix) => app.consoleMessages.filter((m) => m.text.startsWith(prefix)),
  };
}

/** The frequency of a frame, rounded to the 100 Hz steps of the fake microphone (null for silence). */
export function frameStep(samples) {
  const hz = dominantFrequency(samples, SAMPLE_RATE);
  return hz === null ? null : Math.round(hz / 100) * 100;
}

/** A window point on the character at `offset` of the explainer's text: its left or right edge, mid-height. */
export const charPoint = (page, offset, edge = "left") =>
  page.evaluate(
    ([offset, edge]) => {
      const root = document.querySelector('[data-testid="selection-explainer"]');
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      let left = offset;
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (left < node.length) {
          const range = document.createRange();
          range.setStart(node, left);
          range.setEnd(node, left + 1);
          const box = range.getBoundingClientRect();
          return { x: edge === "left" ? box.left + 1 : box.right - 1, y: box.top + box.height / 2 };
        }
        left -= node.length;
      }
      throw new Error(`no character at ${offset}`);
    },
    [offset, edge],
  );
