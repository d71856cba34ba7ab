// The recording pill in headless Chromium, served as the shell serves it (its content security policy with
// the build's hashes and a fresh style nonce), inside the shell through the real internals and page-global
// script with a fake native bridge, or outside it. Time is Playwright's fake clock: it drives both
// requestAnimationFrame (one frame every 16 ms) and performance.now, so every frame is counted exactly.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { chromium } from "playwright-core";
import { LAUNCH } from "./chromium.mjs";
import { installFakeShell } from "./fake-shell/fake-shell.mjs";
import { assertClean, collectErrors, CSP_HASHES, DIST, recordViolations, requireBuilt } from "./page-checks.mjs";
import { servePages } from "./serve-pages.mjs";

requireBuilt("/overlay.html");

const FRAME_MS = 16;
// A multiple of FRAME_MS, far enough ahead that loading the page never passes it.
const PAUSED_AT = 10_000;
// Bar position (0 = leftmost) of band j, written out by hand rather than computed the page's way.
const BAR_OF_BAND = [6, 7, 5, 8, 4, 9, 3, 10, 2, 11, 1, 12, 0, 13];
const BARS = 14;

/** Height in px that a bar shows at `level` (0..255). */
const heightAt = (level) => 4 + (level / 255) * 20;

/** Bar heights for levels given per band, lowest band first. */
function barHeightsFromBands(bandLevels) {
  const heights = new Array(BARS).fill(NaN);
  bandLevels.forEach((level, band) => (heights[BAR_OF_BAND[band]] = heightAt(level)));
  return heights;
}

/** The page writes heights with one decimal: each must be the expected one rounded to a tenth. */
function assertHeights(actual, expected, what) {
  const shown = (values) => values.map((v) => (Number.isFinite(v) ? v.toFixed(2) : String(v))).join(" ");
  assert.equal(actual.length, BARS, `${what}: bar count`);
  const ok = actual.every(
    (value, i) => Math.abs(value - expected[i]) <= 0.05 + 1e-9 && Math.abs(value * 10 - Math.round(value * 10)) < 1e-6,
  );
  assert.ok(ok, `${what}:\n  shown    ${shown(actual)}\n  expected ${shown(expected)}`);
}

describe("recording pill page", { timeout: 600_000 }, () => {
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

  /**
   * Opens the pill at its window size with the clock paused right after a frame at PAUSED_AT. Inside the
   * shell (the default) it waits until the page has subscribed, so events can be delivered at once.
   */
  async function openPill({ inShell = true, platform } = {}) {
    const context = await browser.newContext({ viewport: { width: 200, height: 48 } });
    await context.addInitScript(recordViolations);
    if (platform) {
      await context.addInitScript((name) => {
        Object.defineProperty(Navigator.prototype, "platform", { configurable: true, get: () => name });
      }, platform);
    }
    const shell = inShell ? await installFakeShell(context, { label: "overlay", globalApi: true }) : null;
    const page = await context.newPage();
    const problems = collectErrors(page, server.origin);
    await page.clock.install({ time: 0 });
    const response = await page.goto(`${server.origin}/overlay.html`, { waitUntil: "load" });
    assert.equal(response.status(), 200);
    if (shell) await shell.waitForListener("audio-level");
    await page.clock.pauseAt(PAUSED_AT);
    assert.equal(await page.evaluate(() => performance.now()), PAUSED_AT);

    return {
      page,
      shell,
      policy: response.headers()["content-security-policy"],
      emit: (payload) => shell.emit("audio-level", payload),
      frames: (count) => page.clock.runFor(count * FRAME_MS),
      heights: () => page.$$eval(".wave > .bar", (bars) => bars.map((bar) => parseFloat(bar.style.height))),
      async close() {
        try {
          await assertClean(page, problems, { waitMs: 100 });
        } finally {
          await context.close();
        }
      },
    };
  }

  /** Runs `body` on a freshly opened pill and checks on the way out that nothing broke the policy. */
  async function withPill(options, body) {
    const pill = await openPill(options);
    try {
      await body(pill);
    } finally {
      await pill.close();
    }
  }

  test("bands are laid out from the middle outwards, lowest band in the centre", () =>
    withPill({}, async (pill) => {
      // Distinct levels per band, so every bar's height tells which band it shows.
      const bands = Array.from({ length: BARS }, (_, band) => 18 * (band + 1));
      await pill.emit(bands);
      await pill.frames(1);
      const heights = await pill.heights();
      assertHeights(heights, barHeightsFromBands(bands.map((level) => level * 0.35)), "one frame after the event");
      const bandShownBy = heights.map((h) => heights.filter((other) => other < h).length);
      assert.deepEqual(bandShownBy, [12, 10, 8, 6, 4, 2, 0, 1, 3, 5, 7, 9, 11, 13]);
    }));

  // One full-scale event (and possibly a repeat of it), then none: every displayed frame moves the bars 35 % of
  // the remaining way toward 24 px while the last event is at most 400 ms old, then 35 % of the way to 4 px.
  for (const { name, repeatAfterFrame, lastFreshFrame } of [
    {
      name: "one event, then none: the frame exactly 400 ms later still rises, the one at 416 ms sinks",
      repeatAfterFrame: null,
      lastFreshFrame: 25,
    },
    { name: "a repeat 208 ms later keeps the bars up until 608 ms", repeatAfterFrame: 13, lastFreshFrame: 38 },
  ]) {
    test(`smoothing and staleness: ${name}`, () =>
      withPill({}, async (pill) => {
        const fullScale = new Array(BARS).fill(255);
        await pill.emit(fullScale);
        const peak = 1 - 0.65 ** lastFreshFrame;
        for (let frame = 1; frame <= lastFreshFrame + 12; frame++) {
          await pill.frames(1);
          if (frame === repeatAfterFrame) await pill.emit(fullScale);
          const level = frame <= lastFreshFrame ? 1 - 0.65 ** frame : peak * 0.65 ** (frame - lastFreshFrame);
          const phase = frame <= lastFreshFrame ? "rising" : "sinking";
          assertHeights(
            await pill.heights(),
            new Array(BARS).fill(4 + 20 * level),
            `${phase}, frame ${frame} (+${frame * FRAME_MS} ms)`,
          );
        }
      }));
  }

  // Every case follows a full-scale event and one frame, so each band must really be replaced, not kept.
  const PRIMED = 0.35 * 255;
  const zeros = new Array(BARS).fill(0);
  for (const { name, payload, bands } of [
    {
      name: "20 numbers: only the first 14 are used",
      payload: Array.from({ length: 20 }, (_, j) => 10 * (j + 1)),
      bands: Array.from({ length: BARS }, (_, j) => 10 * (j + 1)),
    },
    { name: "3 numbers: bands 3 to 13 count as 0", payload: [255, 128, 64], bands: [255, 128, 64, ...new Array(11).fill(0)] },
    { name: "an empty array is silence", payload: [], bands: zeros },
    {
      name: "300 counts as 255, negative values as 0",
      payload: [300, -5, 1e9, -0.5, ...new Array(10).fill(200)],
      bands: [255, 0, 255, 0, ...new Array(10).fill(200)],
    },
    {
      name: "null, false and 0 count as 0, fractions are kept",
      payload: [null, false, 0, 127.5, ...new Array(10).fill(51)],
      bands: [0, 0, 0, 127.5, ...new Array(10).fill(51)],
    },
    {
      name: "entries that are no number count as 0",
      payload: ["loud", {}, NaN, ...new Array(11).fill(153)],
      bands: [0, 0, 0, ...new Array(11).fill(153)],
    },
    {
      name: "an array-like object is not an array",
      payload: Object.assign({ length: 14 }, new Array(BARS).fill(255)),
      bands: zeros,
    },
    { name: "a string is not an array", payload: "ÿÿÿÿÿÿÿÿÿÿÿÿÿÿ", bands: zeros },
    { name: "a number is not an array", payload: 255, bands: zeros },
    { name: "null is not an array", payload: null, bands: zeros },
  ]) {
    test(`payload: ${name}`, () =>
      withPill({}, async (pill) => {
        await pill.emit(new Array(BARS).fill(255));
        await pill.frames(1);
        await pill.emit(payload);
        await pill.frames(1);
        const expected = barHeightsFromBands(bands.map((target) => PRIMED + (target - PRIMED) * 0.35));
        assertHeights(await pill.heights(), expected, "one frame after the payload");
      }));
  }

  test("while hidden the page updates nothing but keeps asking for frames, and resumes by itself", () =>
    withPill({}, async (pill) => {
      await pill.page.evaluate(() => {
        window.__visibility = "hidden";
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => window.__visibility });
        Object.defineProperty(document, "hidden", { configurable: true, get: () => window.__visibility === "hidden" });
      });
      await pill.emit(new Array(BARS).fill(255));
      await pill.frames(5);
      assertHeights(await pill.heights(), new Array(BARS).fill(4), "hidden for five frames");
      await pill.page.evaluate(() => (window.__visibility = "visible"));
      await pill.frames(1);
      // Exactly one step from rest: the hidden frames neither moved the bars nor stopped the loop.
      assertHeights(await pill.heights(), new Array(BARS).fill(11), "first visible frame");
    }));

  test("inside the shell: runs under the policy, subscribes to audio-level and sends nothing else", () =>
    withPill({}, async (pill) => {
      const { pages } = JSON.parse(readFileSync(CSP_HASHES, "utf8"));
      assert.equal(pages["/overlay.html"].length, 1);
      assert.ok(pill.policy.includes(pages["/overlay.html"][0]), "the page's inline-script hash is in its policy");
      assert.match(pill.policy, /; style-src 'self' 'unsafe-inline' 'nonce-[A-Za-z0-9+/=]+'; /);
      await pill.emit(new Array(BARS).fill(100));
      await pill.frames(30);
      const calls = await pill.shell.calls();
      assert.deepEqual(
        calls.map(({ cmd, args }) => ({ cmd, event: args.event })),
        [{ cmd: "plugin:event|listen", event: "audio-level" }],
      );
    }));

  test("outside the shell: resting bars and the pulsing dot, nothing else", () =>
    withPill({ inShell: false }, async (pill) => {
      assert.equal(await pill.page.evaluate(() => typeof window.__TAMBERLO__), "undefined");
      await pill.frames(30);
      assertHeights(await pill.heights(), new Array(BARS).fill(4), "after 30 frames");
      assert.equal(await pill.page.evaluate(() => document.getAnimations().length), 1);
    }));

  test("look: a 200 x 48 rounded pill, a 9 px glowing dot, 14 bars 4 px apart, no scroll bars", () =>
    withPill({ inShell: false }, async (pill) => {
      const look = await pill.page.evaluate(() => {
        // Measure the dot at the start of its pulse, where it is unscaled.
        for (const animation of document.getAnimations()) {
          animation.pause();
          animation.currentTime = 0;
        }
        const box = (el) => {
          const r = el.getBoundingClientRect();
          return { x: r.x, y: r.y, width: r.width, height: r.height };
        };
        const pillElement = document.body.firstElementChild;
        const [dot, wave] = pillElement.children;
        const bars = [...wave.children];
        const style = (el) => getComputedStyle(el);
        return {
          pill: box(pillElement),
          pillBackground: style(pillElement).backgroundColor,
          pillRadius: style(pillElement).borderRadius,
          pageBackground: [style(document.documentElement).backgroundColor, style(document.body).backgroundColor],
          scrolls: document.documentElement.scrollWidth > 200 || document.documentElement.scrollHeight > 48,
          dot: box(dot),
          dotColor: style(dot).backgroundColor,
          dotShadow: style(dot).boxShadow,
          dotRadius: style(dot).borderRadius,
          dotAnimation: [style(dot).animationDuration, style(dot).animationIterationCount, style(dot).animationTimingFunction],
          keyframes: document
            .getAnimations()[0]
            .effect.getKeyframes()
            .map((k) => [k.offset, k.transform, k.opacity]),
          wave: box(wave),
          bars: bars.map(box),
          barColor: [...new Set(bars.map((bar) => style(bar).backgroundColor))],
          barRadius: [...new Set(bars.map((bar) => style(bar).borderRadius))],
          text: document.body.innerText.trim(),
        };
      });
      assert.deepEqual(look.pill, { x: 0, y: 0, width: 200, height: 48 });
      assert.equal(look.pillBackground, "rgba(22, 22, 24, 0.88)");
      assert.equal(look.pillRadius, "24px");
      assert.deepEqual(look.pageBackground, ["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);
      assert.equal(look.scrolls, false);
      assert.deepEqual(look.dot, { x: 16, y: 19.5, width: 9, height: 9 });
      assert.equal(look.dotColor, "rgb(251, 113, 133)");
      assert.equal(look.dotShadow, "rgba(251, 113, 133, 0.8) 0px 0px 8px 0px");
      assert.equal(look.dotRadius, "50%");
      assert.deepEqual(look.dotAnimation, ["2s", "infinite", "cubic-bezier(0.4, 0, 0.6, 1)"]);
      assert.deepEqual(
        look.keyframes.map(([offset, transform, opacity]) => [offset, transform, Number(opacity)]),
        [
          [0, "scale(1)", 1],
          [0.5, "scale(1.25)", 0.7],
          [1, "scale(1)", 1],
        ],
      );
      // The wave takes the rest of the row (after 12 px of gap) and the full height.
      assert.deepEqual(look.wave, { x: 16 + 9 + 12, y: 0, width: 200 - 16 - 9 - 12 - 16, height: 48 });
      assert.equal(look.bars.length, BARS);
      for (const bar of look.bars)
        assert.deepEqual({ width: bar.width, height: bar.height, y: bar.y }, { width: 4, height: 4, y: 22 });
      for (let i = 1; i < BARS; i++) assert.equal(look.bars[i].x - (look.bars[i - 1].x + 4), 4, `gap before bar ${i}`);
      // The row of bars is centred in the wave area.
      const rowWidth = BARS * 4 + (BARS - 1) * 4;
      assert.equal(look.bars[0].x, look.wave.x + (look.wave.width - rowWidth) / 2);
      assert.deepEqual(look.barColor, ["rgb(249, 168, 212)"]);
      assert.deepEqual(look.barRadius, ["2px"]);
      assert.equal(look.text, "", "the pill shows no text");
    }));

  for (const { platform, background } of [
    { platform: "MacIntel", background: "rgb(11, 17, 32)" },
    { platform: "Linux x86_64", background: "rgba(0, 0, 0, 0)" },
    { platform: "Win32", background: "rgba(0, 0, 0, 0)" },
  ]) {
    test(`page background on platform ${platform}: ${background}`, () =>
      withPill({ inShell: false, platform }, async (pill) => {
        const backgrounds = await pill.page.evaluate(() => [
          getComputedStyle(document.documentElement).backgroundColor,
          getComputedStyle(document.body).backgroundColor,
        ]);
        assert.deepEqual(backgrounds, [background, background]);
      }));
  }
});
