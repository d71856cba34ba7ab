// The Flashcards page with a deck of 5,000 cards in the real app: from the press on the rail's Flashcards
// button to the first card on screen (the stand-in's own time for the pull subtracted),
// and from a grade press to the next card drawn.
//
//   node bench/flashcards.mjs [--visits N] [--grades N]      (inside scripts/test-session.sh)

import { fileURLToPath } from 'node:url';
import { startApp, startStandin } from '../tests/e2e/lib/harness.mjs';
import { signIn } from '../tests/e2e/lib/session.mjs';
import { quantile, round } from './stats.mjs';

function deck(size) {
  return Array.from({ length: size }, (_, i) => ({
    termKey: `learn-${i % 400}::mot${i}`,
    learnItemId: `learn-${i % 400}`,
    term: `mot${i}`,
    translation: `word${i}`,
    definition: `the definition of word ${i}`,
    register: ['formal', 'standard', 'informal', ''][i % 4],
    sourceLang: 'fr',
    targetLang: 'en',
    easeFactor: 2.5,
    interval: i % 30,
    repetitions: i % 5,
    // A third is due, the rest spread over the coming weeks.
    nextReviewAt: i % 3 === 0 ? 1000 + i : Date.now() + (i % 40) * 86_400_000,
    lastReviewedAt: 0,
    topics: 'work,travel,food',
    isManual: false,
    deleted: i % 97 === 0,
    clientUpdatedAt: 1,
  }));
}

// In the page: press the rail button, resolve once the first card's term is in the document and painted.
function visitScript(done) {
  const rail = /** @type {HTMLElement} */ (document.querySelector('nav button[aria-label="Flashcards"]'));
  const recorder = /** @type {HTMLElement} */ (document.querySelector('nav button[aria-label="Recorder"]'));
  const found = () => document.querySelector('[data-testid="flashcard-term"]');
  const go = () => {
    const start = performance.now();
    const finish = () => requestAnimationFrame(() => done({ ok: true, ms: performance.now() - start, domMs }));
    let domMs = null;
    const observer = new MutationObserver(() => {
      if (!found()) return;
      observer.disconnect();
      domMs = performance.now() - start;
      finish();
    });
    observer.observe(document.body, { childList: true, subtree: true });
    rail.click();
    if (found()) {
      observer.disconnect();
      domMs = performance.now() - start;
      finish();
    }
  };
  // Leave the page first, so the press mounts it anew.
  recorder.click();
  requestAnimationFrame(() => requestAnimationFrame(go));
}

// In the page: reveal, then press Good `count` times; each time from the press to the next term in the
// document (React commits a press's update in a microtask) and to the frame that shows it.
function gradeScript(count, done) {
  const samples = [];
  const committed = [];
  const term = () => document.querySelector('[data-testid="flashcard-term"]')?.textContent;
  const step = () => {
    if (samples.length >= count) return done({ ok: true, samples, committed });
    const card = /** @type {HTMLElement | null} */ (document.querySelector('[data-testid="flashcard"]'));
    if (!card) {
      // A session holds 20 cards; the deck has many more due.
      const restart = [...document.querySelectorAll('button')].find((b) => b.textContent.includes('New session'));
      if (!restart) return done({ ok: false, error: 'no card on screen' });
      restart.click();
      return requestAnimationFrame(() => setTimeout(step, 0));
    }
    card.click();
    requestAnimationFrame(() => {
      const good = /** @type {HTMLElement | null} */ (document.querySelector('[data-grade="good"]'));
      if (!good) return done({ ok: false, error: 'no grade buttons after the reveal' });
      const before = term();
      const observer = new MutationObserver(() => {
        if (term() === before) return;
        observer.disconnect();
        committed.push(performance.now() - start);
        requestAnimationFrame(() => {
          samples.push(performance.now() - start);
          setTimeout(step, 0);
        });
      });
      observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      const start = performance.now();
      good.click();
    });
  };
  step();
}

export async function measureFlashcards({ size = 5000, visits = 9, grades = 40 } = {}) {
  const standin = await startStandin();
  const app = await startApp({ eventTap: false });
  try {
    await fetch(`${standin.url}/__standin/flashcards/seed`, { method: 'POST', body: JSON.stringify({ cards: deck(size) }) });
    await app.switchToLabel('main');
    await app.waitForLoad();
    await signIn(app, `http://localhost:${standin.port}`, {}, { ready: 'nav button[aria-label="Flashcards"]' });

    const pageMs = [];
    const domMs = [];
    const standinMs = [];
    // The first visit loads the page's module as well; it is reported apart.
    let firstVisit = null;
    for (let visit = 0; visit <= visits; visit++) {
      await standin.clearLog();
      const result = await app.driver.executeAsyncScript(`(${visitScript})(arguments[arguments.length - 1]);`);
      if (!result.ok) throw new Error(result.error);
      const log = await standin.log();
      // The Learn list is asked for alongside the deck, so only the deck's time is the stand-in's share.
      const own = log
        .filter((r) => r.method === 'GET' && r.path === '/api/flashcards')
        .reduce((sum, r) => sum + (r.handlerMs ?? 0), 0);
      const figure = { ms: result.ms - own, domMs: result.domMs - own, standinMs: own };
      if (visit === 0) firstVisit = figure;
      else {
        pageMs.push(figure.ms);
        domMs.push(figure.domMs);
        standinMs.push(own);
      }
    }
    const graded = await app.driver.executeAsyncScript(
      `(${gradeScript})(arguments[0], arguments[arguments.length - 1]);`,
      grades,
    );
    if (!graded.ok) throw new Error(graded.error);
    const figures = (values) => ({
      medianMs: round(quantile(values, 0.5), 2),
      p95Ms: round(quantile(values, 0.95), 2),
      minMs: round(Math.min(...values), 2),
      maxMs: round(Math.max(...values), 2),
      n: values.length,
    });
    return {
      size,
      pullToFirstCard: {
        ...figures(pageMs),
        domMedianMs: round(quantile(domMs, 0.5), 2),
        standinMedianMs: round(quantile(standinMs, 0.5), 2),
        firstVisitMs: round(firstVisit.ms, 1),
      },
      gradeToNextCard: { ...figures(graded.samples), committedMedianMs: round(quantile(graded.committed, 0.5), 2) },
    };
  } finally {
    await app.stop();
    await standin.stop();
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const arg = (name, fallback) => {
    const at = process.argv.indexOf(name);
    return at >= 0 ? Number(process.argv[at + 1]) : fallback;
  };
  const result = await measureFlashcards({ visits: arg('--visits', 9), grades: arg('--grades', 40) });
  console.log(JSON.stringify(result, null, 2));
}
