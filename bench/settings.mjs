// The Settings page in the real app, signed in against an in-process stand-in:
//
// 1. A preference change to its "pipeline_set_config": from the click on the dictation switch to the native
//    side's answer to that call, the "pipeline:state" event, arriving back in the page. The call reaches the
//    native side before that, so the figure is an upper bound of the click-to-native time.
// 2. A preset click to "Hotkey set!" on real X11: test_hotkey and set_hotkey (the grab, the store's save)
//    and the render, alternating between two free presets.
//
// Both ends of each sample are read in the page (performance.now()).
//
//   node bench/settings.mjs      (inside scripts/test-session.sh)

import { fileURLToPath } from 'node:url';
import { createStandin } from '../standin/server.mjs';
import { startApp, waitFor } from '../tests/e2e/lib/harness.mjs';
import { signIn } from '../tests/e2e/lib/session.mjs';
import { round, summary } from './stats.mjs';

const SAMPLES = 20;

function measurePreference(done) {
  const internals = window.__TAMBERLO_INTERNALS__;
  const toggle = /** @type {HTMLElement} */ (
    document.querySelector('[data-testid="settings-page"] [role="switch"][aria-label="Dictation Mode"]')
  );
  let clickedAt = null;
  internals
    .listen('pipeline:state', () => {
      if (clickedAt === null) return;
      done({ ok: true, backMs: performance.now() - clickedAt });
      clickedAt = null;
    })
    .then(
      (unlisten) => {
        window.__benchUnlisten = unlisten;
        clickedAt = performance.now();
        toggle.click();
      },
      (error) => done({ ok: false, error: String(error) }),
    );
}

function measurePreset(label, done) {
  const page = document.querySelector('[data-testid="settings-page"]');
  const button = [...page.querySelectorAll('button')].find((b) => b.textContent === label);
  const finished = () => {
    const status = page.querySelector('[data-testid="hotkey-status"]');
    const current = page.querySelector('[data-testid="hotkey-current"]');
    return status?.textContent === 'Hotkey set!' && current?.textContent === label;
  };
  const observer = new MutationObserver(() => {
    if (!finished()) return;
    observer.disconnect();
    done({ ok: true, ms: performance.now() - clickedAt });
  });
  observer.observe(page, { subtree: true, childList: true, characterData: true });
  const clickedAt = performance.now();
  button.click();
}

export async function measureSettings({ samples = SAMPLES } = {}) {
  const standin = createStandin();
  const { port } = await standin.listen(0);
  const backend = `http://localhost:${port}`;
  const app = await startApp({ eventTap: false });
  try {
    await app.switchToLabel('main');
    await app.waitForLoad();
    await signIn(app, backend, {}, { ready: 'nav button' });
    const { driver } = app;
    await waitFor(() => driver.executeScript('return document.querySelectorAll("nav button").length >= 5;'), {
      what: 'the rail',
    });
    await driver.executeScript('document.querySelectorAll("nav button")[4].click();');
    await waitFor(
      () =>
        driver.executeScript(
          'return !!document.querySelector(\'[data-testid="settings-page"] [data-testid="hotkey-current"]\');',
        ),
      {
        what: 'the settings page',
      },
    );

    const back = [];
    for (let i = 0; i < samples + 1; i++) {
      const result = await driver.executeAsyncScript(measurePreference);
      if (!result.ok) throw new Error(`preference sample failed: ${result.error}`);
      await driver.executeScript('window.__benchUnlisten?.();');
      if (i === 0) continue; // warm-up
      back.push(result.backMs);
    }

    const presets = [];
    const labels = ['Ctrl+Shift+R', 'Ctrl+Alt+V'];
    for (let i = 0; i < samples + 1; i++) {
      const result = await driver.executeAsyncScript(measurePreset, labels[i % 2]);
      if (!result.ok) throw new Error(`preset sample failed: ${result.error}`);
      if (i > 0) presets.push(result.ms);
    }
    const figures = (values) => {
      const s = summary(values);
      return { medianMs: round(s.median), p95Ms: round(s.p95), minMs: round(s.min), maxMs: round(s.max), samples: values.length };
    };
    return { preferenceAnswered: figures(back), presetSet: figures(presets) };
  } finally {
    await app.stop();
    await standin.close();
  }
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const figures = await measureSettings();
  console.log(JSON.stringify(figures, null, 2));
}
