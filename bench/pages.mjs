// The Learn and History pages with a long history, in the real app: 1,000 learn items and 1,000 sessions
// (two transcriptions each) at an in-process stand-in.
//
// - navigation: a click on the rail's button -> the first list entry in the page's DOM, then the end of the
//   next frame (the frame that draws it). The stand-in's own time for the list request (from its
//   body's last byte to its answer's) is subtracted. The page is left for the recorder between samples, so
//   every sample mounts the page afresh; the first visit (which also loads the page's module) is reported
//   apart from the median.
// - detail: a click on a learn item with 30 grammar rules and 60 vocabulary items -> all 90 cards in the
//   DOM, then the end of the next frame. No request is involved.
//
//   node bench/pages.mjs [--samples N]      (inside scripts/test-session.sh)

import { fileURLToPath } from 'node:url';
import { createStandin } from '../standin/server.mjs';
import { startApp, waitFor } from '../tests/e2e/lib/harness.mjs';
import { signIn } from '../tests/e2e/lib/session.mjs';
import { round, summary } from './stats.mjs';

const COUNT = 1000;

function seedLibrary(library) {
  const now = Date.now();
  const at = (minutes) => new Date(now - minutes * 60_000).toISOString();
  const insights = (rules, words) => ({
    grammar: Array.from({ length: rules }, (_, i) => ({
      name: `Rule ${i + 1}`,
      category: ['tense', 'mood', 'syntax', 'agreement', 'voice', 'other'][i % 6],
      marker: `marker ${i}`,
      rule: 'A rule explained in one sentence, long enough to wrap on a narrow window.',
      pattern: 'subject + verb + object',
      equivalent: "'equivalent' form",
      examples: ['An example sentence.', 'Another example sentence.'],
    })),
    vocabulary: Array.from({ length: words }, (_, i) => ({
      term: `terme ${i + 1}`,
      translation: `term ${i + 1}`,
      definition: 'What the word means, in a sentence.',
      register: ['formal', 'standard', 'informal'][i % 3],
      collocations: ['one collocation', 'another one'],
      usage_note: i % 2 ? 'A usage note.' : undefined,
    })),
    difficulty: ['A1', 'A2', 'B1', 'B2', 'C1', 'C2'][now % 6],
    topics: ['work', 'travel'],
  });
  const learnItems = Array.from({ length: COUNT }, (_, i) => ({
    id: `item-${i}`,
    source_lang: 'fr',
    target_lang: 'en',
    source_text: `Phrase numéro ${i} dictée en français, assez longue pour tenir sur deux lignes dans la liste des leçons.`,
    translated_text: `Sentence number ${i} dictated in French.`,
    created_at: at(i * 37),
    learning_insights: i === 0 ? insights(30, 60) : i % 3 ? insights(2, 3) : null,
  }));
  const sessions = Array.from({ length: COUNT }, (_, i) => ({
    id: `session-${i}`,
    mode: i % 2 ? 'translation' : 'transcription',
    source_lang: 'fr',
    target_lang: i % 2 ? 'en' : null,
    created_at: at(i * 41),
  }));
  const transcriptions = sessions.flatMap((session, i) =>
    [0, 1].map((n) => ({
      id: `t-${i}-${n}`,
      session_id: session.id,
      source_text: `Dictation ${n} of session ${i}.`,
      translated_text: i % 2 ? `Translation ${n} of session ${i}.` : null,
      created_at: at(i * 41 - n),
    })),
  );
  library.seed({ learnItems, sessions, transcriptions });
}

// In the page: clicks, then reports when `selector` has `count` matches and when the next frame came.
function clickAndTime(clickSelector, selector, count, done) {
  const start = performance.now();
  let finished = false;
  const check = () => {
    if (finished || document.querySelectorAll(selector).length < count) return;
    finished = true;
    observer.disconnect();
    const drawnAt = performance.now();
    // The frame's callbacks run before its style, layout and paint; a message posted from them is handled
    // once that frame has been drawn.
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => done({ domMs: drawnAt - start, frameMs: performance.now() - start });
      channel.port2.postMessage(null);
    });
  };
  const observer = new MutationObserver(check);
  observer.observe(document.body, { subtree: true, childList: true });
  document.querySelector(clickSelector).click();
  check();
}

const rail = (label) => `button[aria-label="${label}"]`;
const stats = (values) =>
  /** @type {ReturnType<typeof summary>} */ (
    Object.fromEntries(Object.entries(summary(values)).map(([key, value]) => [key, round(value)]))
  );

export async function measurePages({ samples = 15 } = {}) {
  const standin = createStandin();
  seedLibrary(standin.library);
  const { port } = await standin.listen(0);
  const backend = `http://localhost:${port}`;
  const app = await startApp({ eventTap: false });
  try {
    await app.switchToLabel('main');
    await app.waitForLoad();
    await signIn(app, backend, {}, { ready: '[data-testid="user-email"]' });

    const leave = async (rootSelector) => {
      await app.driver.executeScript('document.querySelector(arguments[0]).click();', rail('Recorder'));
      await waitFor(
        async () => !(await app.driver.executeScript('return !!document.querySelector(arguments[0]);', rootSelector)),
        {
          what: 'the page to go away',
        },
      );
    };

    async function navigation(label, route, entrySelector, rootSelector) {
      const times = [];
      let first = null;
      for (let sample = 0; sample <= samples; sample++) {
        const before = standin.requests.length;
        const figure = await app.driver.executeAsyncScript(clickAndTime, rail(label), entrySelector, 1);
        const request = standin.requests.slice(before).find((r) => `${r.method} ${r.path}` === route);
        await waitFor(() => request.handlerMs !== null, { what: 'the stand-in answer' });
        const netMs = figure.frameMs - request.handlerMs;
        if (sample === 0) first = { frameMs: round(figure.frameMs), standinMs: round(request.handlerMs), netMs: round(netMs) };
        else times.push(netMs);
        await leave(rootSelector);
      }
      return { firstVisit: first, ...stats(times), samples: times.map((time) => round(time)) };
    }

    const learn = await navigation('Learn', 'GET /api/learn', '[data-testid="learn-entry"]', '[data-testid="learn-page"]');
    const history = await navigation(
      'History',
      'GET /api/history',
      '[data-testid="session-entry"]',
      '[data-testid="history-page"]',
    );

    // The detail of the item with 30 rules and 60 words (the newest, so the first entry).
    await app.driver.executeAsyncScript(clickAndTime, rail('Learn'), '[data-testid="learn-entry"]', 1);
    const detailTimes = [];
    const detailDom = [];
    for (let sample = 0; sample <= samples; sample++) {
      const figure = await app.driver.executeAsyncScript(
        clickAndTime,
        '[data-testid="learn-entry"]',
        '[data-testid="grammar-card"], [data-testid="vocabulary-card"]',
        90,
      );
      if (sample > 0) {
        detailTimes.push(figure.frameMs);
        detailDom.push(figure.domMs);
      }
      await app.driver.executeAsyncScript(clickAndTime, '[data-testid="learn-detail"] button', '[data-testid="learn-entry"]', 1);
    }
    const generated = standin.requests.filter((r) => r.path.endsWith('/generate')).length;
    if (generated !== 0) throw new Error('the detail benchmark asked for a generation');
    return {
      learn,
      history,
      detail: { ...stats(detailTimes), domMedian: stats(detailDom).median, samples: detailTimes.map((time) => round(time)) },
    };
  } finally {
    await app.stop();
    await standin.close();
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const index = process.argv.indexOf('--samples');
  const samples = index > 0 ? Number(process.argv[index + 1]) : 15;
  console.log(JSON.stringify(await measurePages({ samples }), null, 2));
}
