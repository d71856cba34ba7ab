// The result card in the real app: a signed-in app against its own stand-in, dictations through the hotkey
// into a GTK entry of another process, the card's buttons pressed through WebDriver (its clicks are delivered
// inside the web view, so the entry keeps the keyboard focus), and the speech the card plays recorded from
// the session's null sink.
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { SESSION_SINK, goertzelPower } from './audio.mjs';
import { sleep, spawnProcess, waitFor } from './harness.mjs';
import { hotkeyDictation, withUpload } from './session.mjs';
import { REPEAT_WINDOW_MS } from './text-target.mjs';

/** The card's page side as a test reads it. */
export function cardPage(app) {
  const driver = app.driver;
  const text = (testId) =>
    driver.executeScript(`const e = document.querySelector('[data-testid="${testId}"]'); return e ? e.textContent : null;`);
  return {
    text,
    errorLine: () =>
      driver.executeScript('const e = document.querySelector(\'[role="alert"]\'); return e ? e.textContent : null;'),
    exists: async (testId) => (await text(testId)) !== null,
    attribute: (testId, name) =>
      driver.executeScript(
        `const e = document.querySelector('[data-testid="${testId}"]'); return e ? e.getAttribute(arguments[0]) : null;`,
        name,
      ),
    /** Presses a button of the result card by its visible text. */
    async press(label) {
      const [button] = await driver.findElements(
        By.xpath(`//*[@data-testid="result-card"]//button[normalize-space(.)=${JSON.stringify(label)}]`),
      );
      if (!button) throw new Error(`no button "${label}" on the result card`);
      await button.click();
    },
    async pressTestId(testId) {
      await driver.findElement(By.css(`[data-testid="${testId}"]`)).click();
    },
    /** Puts a text into the source editor as typing would (React sees an input event). */
    async fillEditor(value) {
      await driver.executeScript(
        `const area = document.querySelector('[data-testid="source-editor"]');
         Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, arguments[0]);
         area.dispatchEvent(new Event('input', { bubbles: true }));`,
        value,
      );
    },
  };
}

/**
 * Dictations into the text target, spaced by the app's repeat window. `typed(previous)` waits for the entry
 * to grow and answers what was added.
 */
export function dictations({ app, target, tone, uploads }) {
  const dictate = hotkeyDictation({ tone, app });
  let lastTyping = 0;
  const spaced = async () => {
    const wait = lastTyping + REPEAT_WINDOW_MS + 250 - Date.now();
    if (wait > 0) await sleep(wait);
  };
  return {
    spaced,
    async typed(previous, what) {
      await waitFor(() => target.text().length > previous.length, { timeoutMs: 10000, what });
      lastTyping = Date.now();
      if (!target.text().startsWith(previous)) throw new Error(`the entry lost its earlier text: "${target.text()}"`);
      return target.text().slice(previous.length);
    },
    /** Presses the hotkey, lets the tone play into the microphone for `ms`, presses it again; waits for the upload. */
    async dictate(ms = 1500) {
      await spaced();
      await withUpload(uploads, () => dictate({ holdMs: ms }));
    },
  };
}

/** Records the null sink's monitor (16 kHz mono) until stopped; samples() reads what came so far. */
export async function recordSink(dir, sink = SESSION_SINK) {
  const file = path.join(dir, `sink-${Date.now()}.raw`);
  const reader = spawnProcess('parec', [
    '--raw',
    '--format=s16le',
    '--rate=16000',
    '--channels=1',
    '--latency-msec=10',
    `--device=${sink}.monitor`,
    file,
  ]);
  await waitFor(() => fs.existsSync(file) && fs.statSync(file).size > 0, { timeoutMs: 5000, what: 'the sink recording' });
  return {
    samples() {
      const bytes = fs.readFileSync(file);
      return new Int16Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 2));
    },
    stop: () => reader.stop(),
  };
}

/** The power of one frequency in a block of samples (Goertzel), per sample. */
export function tonePower(samples, hz, rate = 16000) {
  return goertzelPower(samples, hz, rate) / samples.length;
}

/** Whether the last `ms` of a recording hold the tone clearly above the microphone's 440 Hz and silence. */
export function hearsTone(samples, hz, { ms = 300, rate = 16000 } = {}) {
  const block = samples.subarray(Math.max(0, samples.length - Math.round((ms / 1000) * rate)));
  if (block.length === 0) return false;
  const power = tonePower(block, hz, rate);
  return power > 1e5 && power > 20 * tonePower(block, 440, rate) && power > 20 * tonePower(block, hz * 1.37, rate);
}
