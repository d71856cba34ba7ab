// The insights stream as the real app receives it: a signed-in main page, a learn item in the stand-in's
// library, a translated result delivered as the native pipeline delivers it ("pipeline:result" through the
// shell's event bus), then the recorder's own request two seconds later, streamed through the shell's fetch.
// The page notes when each new mark is on screen (the animation frame after it appeared), the stand-in when it
// wrote each line, both on the machine's wall clock. Used by the end-to-end test and the benchmark.

import { waitFor } from './harness.mjs';
import { signIn } from './session.mjs';

/** Distinct words, so every streamed item adds exactly one mark. */
const WORDS = [
  'alpha',
  'bravo',
  'charlie',
  'delta',
  'echo',
  'foxtrot',
  'golf',
  'hotel',
  'india',
  'juliett',
  'kilo',
  'lima',
  'mike',
  'november',
  'oscar',
  'papa',
  'quebec',
  'romeo',
  'sierra',
  'tango',
  'uniform',
  'victor',
  'whiskey',
  'xray',
  'yankee',
  'zulu',
];

export function insightsFixture(items) {
  if (items > WORDS.length) throw new Error(`at most ${WORDS.length} items`);
  const words = WORDS.slice(0, items);
  const text = `${words.map((w, i) => (i === 0 ? w[0].toUpperCase() + w.slice(1) : w)).join(' ')}.`;
  const grammar = [];
  const vocabulary = [];
  words.forEach((word, i) => {
    if (i % 2 === 0) {
      grammar.push({
        name: `Rule ${i}`,
        category: 'syntax',
        marker: word,
        rule: 'r',
        pattern: 'p',
        equivalent: 'e',
        examples: [],
        target_highlight: word,
      });
    } else {
      vocabulary.push({ term: word.toUpperCase(), translation: word, definition: 'd', register: 'standard', collocations: [] });
    }
  });
  return { text, insights: { grammar, vocabulary, difficulty: 'B1', topics: [] } };
}

/** Signs the page in as `account` against `backend` (the stand-in) by seeding its storage, then reloads. */
export const signInPage = (app, backend, account) => signIn(app, backend, {}, { account, ready: '[data-testid="user-email"]' });

/**
 * One streamed answer of `items` items paced `delayMs` apart, for transcription `id`. Resolves with the stand-in's
 * log entry, the page's mark times and, per item, the time from the stand-in's write to the mark on screen.
 */
export async function streamIntoMarks({ app, standin, backend, id, items, delayMs }) {
  const { text, insights } = insightsFixture(items);
  standin.library.seed({ learnItems: [{ id, translated_text: text, learning_insights: insights }] });
  const config = await fetch(`${backend}/__standin/insights/config`, {
    method: 'POST',
    body: JSON.stringify({ itemDelayMs: delayMs }),
  });
  if (!config.ok) throw new Error(`insights config: ${config.status}`);

  await app.driver.executeScript(() => {
    window.__markTimes = [];
    let seen = 0;
    const observer = new MutationObserver(() => {
      const count = document.querySelectorAll('[data-mark]').length;
      if (count <= seen) return;
      seen = count;
      requestAnimationFrame(() => window.__markTimes.push({ count, at: performance.timeOrigin + performance.now() }));
    });
    observer.observe(document.body, { childList: true, subtree: true });
    window.__stopMarkTimes = () => observer.disconnect();
  });
  const payload = {
    runId: `run-${id}`,
    sessionId: `s-${id}`,
    transcriptionId: id,
    sourceText: 'source',
    translatedText: text,
    mode: 'translation',
    pasted: true,
  };
  await app.driver.executeAsyncScript(
    "const done = arguments[arguments.length - 1]; window.__TAMBERLO_INTERNALS__.invoke('plugin:event|emit_to', { target: 'main', event: 'pipeline:result', payload: arguments[0] }).then(() => done(null), (e) => done(String(e)));",
    payload,
  );
  const path = `/api/learn/${encodeURIComponent(id)}/generate-stream`;
  const entry = await waitFor(
    () => standin.requests.find((r) => r.method === 'POST' && r.path === path && r.insightsStream?.finished),
    {
      timeoutMs: 20000 + items * delayMs,
      what: 'the streamed answer',
    },
  );
  const markTimes = await waitFor(
    async () => {
      const times = await app.driver.executeScript('return window.__markTimes;');
      return times.length > 0 && times.at(-1).count === items ? times : null;
    },
    { timeoutMs: 10000, what: `${items} marks` },
  );
  await app.driver.executeScript('window.__stopMarkTimes();');
  const itemSent = entry.insightsStream.sent
    .filter((s) => s.type === 'grammar_item' || s.type === 'vocabulary_item')
    .map((s) => s.at);
  // A mark time covers every mark counted by then; each item's delay is to the first time its mark was counted.
  const delays = itemSent.map((sentAt, i) => markTimes.find((m) => m.count >= i + 1).at - sentAt);
  return { entry, text, markTimes, itemSent, delays };
}
