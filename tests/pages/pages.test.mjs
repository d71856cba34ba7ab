// The three pages in headless Chromium under the exact policy the shell sends, outside and inside the shell.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { chromium } from "playwright-core";
import { internalsScript } from "./fake-shell/fake-shell.mjs";
import { servePages } from "./serve-pages.mjs";
import { LAUNCH } from "./chromium.mjs";
import {
  assertClean as assertNoProblems,
  collectErrors,
  CSP_HASHES,
  DIST,
  GLOBAL_JS,
  recordViolations,
  requireBuilt,
} from "./page-checks.mjs";

requireBuilt();

// What the native side does for its own pages: a bridge, then the internals and the global object as
// user scripts. The fake bridge answers like the shell and records what it received.
function shellScripts(label, answers) {
  const key = randomBytes(16).toString("hex");
  const bridge = `
    window.__bridgeMessages = [];
    window.webkit = { messageHandlers: { tamberlo: { postMessage(text) {
      const message = JSON.parse(text);
      window.__bridgeMessages.push(message);
      const answers = ${JSON.stringify(answers)};
      if (message.key !== ${JSON.stringify(key)}) return Promise.resolve(JSON.stringify({ ok: false, error: "bad key" }));
      if (message.cmd in answers) return Promise.resolve(JSON.stringify({ ok: true, value: answers[message.cmd] }));
      return Promise.resolve(JSON.stringify({ ok: false, error: "unknown command: " + message.cmd }));
    } } } };`;
  const internals = internalsScript(key, label);
  return { key, scripts: [bridge, internals, readFileSync(GLOBAL_JS, "utf8")] };
}

describe("pages under the shell's content security policy", { timeout: 600_000 }, () => {
  let browser;
  let server;

  before(async () => {
    server = await servePages(DIST, JSON.parse(readFileSync(CSP_HASHES, "utf8")));
    browser = await chromium.launch(LAUNCH);
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  /** Opens a page in a fresh context; returns it with the console errors and violations it collects. */
  async function open(path, initScripts = []) {
    const context = await browser.newContext();
    await context.addInitScript(recordViolations);
    for (const script of initScripts) await context.addInitScript({ content: script });
    const page = await context.newPage();
    const consoleErrors = collectErrors(page, server.origin);
    const response = await page.goto(`${server.origin}${path}`, { waitUntil: "load" });
    assert.equal(response.status(), 200);
    return {
      page,
      consoleErrors,
      policy: response.headers()["content-security-policy"],
      violations: () => page.evaluate(() => window.__violations),
      close: () => context.close(),
    };
  }

  const assertClean = (opened) => assertNoProblems(opened.page, opened.consoleErrors, { waitMs: 200 });

  test("the main page renders the sign-in screen outside the shell, styled, with no violation", async () => {
    const opened = await open("/index.html");
    try {
      const { page } = opened;
      await page.locator('form input[type="email"]').waitFor();
      assert.equal(await page.title(), "Tamberlo");
      assert.equal(await page.getByRole("heading", { level: 1 }).count(), 1);
      // the stylesheet (Tailwind) applied: the form is a flex column
      assert.equal(await page.locator("form").evaluate((el) => getComputedStyle(el).display), "flex");
      assert.match(opened.policy, /^default-src 'self' ipc: tamberlo: 'unsafe-inline' 'unsafe-eval' data: blob: 'sha256-/);
      assert.doesNotMatch(opened.policy, /nonce-/);
      await assertClean(opened);
    } finally {
      await opened.close();
    }
  });

  test("the audio worklet loads from its fixed path and registers pcm-processor", async () => {
    const opened = await open("/index.html");
    try {
      const registered = await opened.page.evaluate(async () => {
        const context = new AudioContext();
        await context.audioWorklet.addModule("./workers/pcm-processor.js");
        const node = new AudioWorkletNode(context, "pcm-processor");
        await context.close();
        return node instanceof AudioWorkletNode;
      });
      assert.equal(registered, true);
      await assertClean(opened);
    } finally {
      await opened.close();
    }
  });

  const barCount = (page) => page.locator(".wave > .bar").count();

  // With its script blocked, a page shows none of what the script draws.
  for (const { path, ranNothing } of [
    { path: "/overlay.html", ranNothing: async (page) => assert.equal(await barCount(page), 0) },
    { path: "/panel.html", ranNothing: async (page) => assert.equal(await page.locator("#waiting").textContent(), "") },
  ]) {
    test(`${path} served without its inline hash: the script is blocked and reported`, async () => {
      const opened = await open(`${path}?omit-inline-hashes`);
      try {
        const { page } = opened;
        await page.waitForFunction(() => window.__violations.length > 0);
        const violations = await opened.violations();
        assert.deepEqual(
          violations.map(({ directive, blocked }) => ({ directive, blocked })),
          [{ directive: "script-src-elem", blocked: "inline" }],
        );
        await ranNothing(page);
      } finally {
        await opened.close();
      }
    });
  }

  describe("/overlay.html", () => {
    test("outside the shell it draws its bars, its script run by its hash and its style by the nonce", async () => {
      const opened = await open("/overlay.html");
      try {
        const { page } = opened;
        assert.equal(await page.title(), "Tamberlo Pill");
        assert.equal(await barCount(page), 14);
        // The nonce is what lets the style block apply: with a nonce in style-src, 'unsafe-inline' is ignored.
        assert.match(opened.policy, /; style-src 'self' 'unsafe-inline' 'nonce-[A-Za-z0-9+/=]+'; /);
        assert.equal(await page.locator(".pill").evaluate((el) => getComputedStyle(el).borderTopLeftRadius), "24px");
        await assertClean(opened);
      } finally {
        await opened.close();
      }
    });

    test("inside the shell it listens to audio-level through the global object and sends nothing else", async () => {
      const opened = await open("/overlay.html", shellScripts("overlay", { "plugin:event|listen": null }).scripts);
      try {
        const { page } = opened;
        await page.waitForFunction(() => window.__bridgeMessages.length > 0);
        await assertClean(opened);
        const messages = await page.evaluate(() => window.__bridgeMessages.map(({ cmd, args }) => ({ cmd, event: args.event })));
        assert.deepEqual(messages, [{ cmd: "plugin:event|listen", event: "audio-level" }]);
      } finally {
        await opened.close();
      }
    });
  });

  describe("/panel.html", () => {
    test("outside the shell it shows only its waiting text, its script run by its hash and its style by the nonce", async () => {
      const opened = await open("/panel.html");
      try {
        const { page } = opened;
        assert.equal(await page.title(), "Tamberlo Panel");
        assert.equal(await page.locator("#waiting").textContent(), "Waiting for a recording…");
        assert.equal(await page.locator("#waiting").isVisible(), true);
        assert.equal(await page.locator("#translation").isVisible(), false);
        assert.match(opened.policy, /; style-src 'self' 'unsafe-inline' 'nonce-[A-Za-z0-9+/=]+'; /);
        assert.equal(await page.locator("#card").evaluate((el) => getComputedStyle(el).borderTopLeftRadius), "16px");
        await assertClean(opened);
      } finally {
        await opened.close();
      }
    });

    test("inside the shell it listens through the global object and announces itself to main", async () => {
      const answers = { "plugin:event|listen": null, "plugin:event|emit_to": null };
      const opened = await open("/panel.html", shellScripts("panel", answers).scripts);
      try {
        const { page } = opened;
        await page.waitForFunction(() => window.__bridgeMessages.some((m) => m.cmd === "plugin:event|emit_to"));
        const messages = await page.evaluate(() => window.__bridgeMessages.map(({ cmd, args }) => ({ cmd, args })));
        assert.deepEqual(
          messages
            .filter((m) => m.cmd === "plugin:event|listen")
            .map((m) => m.args.event)
            .sort(),
          ["panel-clear", "panel-content", "panel-explain-result", "panel-flashcard-result", "tamberlo://window-moved"],
        );
        assert.deepEqual(messages.at(-1), {
          cmd: "plugin:event|emit_to",
          args: { target: "main", event: "panel-ready", payload: {} },
        });
        await assertClean(opened);
      } finally {
        await opened.close();
      }
    });
  });
});
