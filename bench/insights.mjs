// Learning insights in the page:
//   - a streamed item's arrival to its mark on screen, in the real app: the stand-in writes one line per item,
//     100 ms apart, on loopback; the figure is from the stand-in's write of the line to the animation frame
//     after the page drew its mark (through the shell's fetch, the line reader, React and layout). Goal: at
//     most 30 ms median. 3 streams of 24 items, after one unmeasured stream.
//   - findInsightMatches on a 5,000-character text with 50 rules and 100 vocabulary items (in Node, the
//     page's own module): median of 200 runs after 50 unmeasured ones. Goal: at most 5 ms.
//
//   node bench/insights.mjs      (inside scripts/test-session.sh; TAMBERLO_BINARY picks the binary)

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createStandin } from '../standin/server.mjs';
import { startApp } from '../tests/e2e/lib/harness.mjs';
import { signInPage, streamIntoMarks } from '../tests/e2e/lib/insights-road.mjs';
import { round, summary } from './stats.mjs';

const DEMO = { email: 'demo@tamberlo.test', password: 'password123' };

export async function measureStreamToMark({ streams = 3, items = 24, delayMs = 100 } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlo-bench-insights-'));
  const standin = createStandin();
  const backend = `http://localhost:${(await standin.listen(0)).port}`;
  const app = await startApp({ env: { XDG_DATA_HOME: home }, eventTap: false });
  try {
    await app.switchToLabel('main');
    await app.waitForLoad();
    await signInPage(app, backend, DEMO);
    const delays = [];
    for (let run = 0; run <= streams; run++) {
      const measured = await streamIntoMarks({ app, standin, backend, id: `bench-${run}`, items, delayMs });
      if (run > 0) delays.push(...measured.delays);
    }
    const figures = summary(delays);
    return {
      medianMs: round(figures.median),
      p95Ms: round(figures.p95),
      minMs: round(figures.min),
      maxMs: round(figures.max),
      n: figures.n,
    };
  } finally {
    await app.stop();
    await standin.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

/** A 5,000-character text and insights whose rules take every road of the matcher, half of them found. */
export function matcherFixture() {
  const words = [];
  for (let i = 0; words.join(' ').length < 5000; i++) words.push(`w${(i * 7919) % 997}x`);
  const text = words.join(' ').slice(0, 5000);
  const grammar = Array.from({ length: 50 }, (_, i) => {
    const present = words[(i * 37) % words.length];
    const absent = `zz${i}q`;
    const kind = i % 4;
    return {
      name: `rule ${i}`,
      category: 'tense',
      marker: '',
      rule: '',
      pattern: '',
      examples: [],
      // Found directly, through a quoted fragment, through a word window, or not at all.
      target_highlight: kind === 0 ? present : absent,
      equivalent: kind === 1 ? `'${present}' or 'x'` : kind === 2 ? `${absent} ${present} + [X] verb` : `${absent} + [Y]`,
    };
  });
  const vocabulary = Array.from({ length: 100 }, (_, i) => ({
    term: `t${i}`,
    translation: i % 2 === 0 ? words[(i * 53) % words.length] : `none${i}`,
    definition: '',
    register: 'standard',
    collocations: [],
  }));
  return { text, insights: { grammar, vocabulary, difficulty: 'B1', topics: [] } };
}

export async function measureMatcher({ runs = 200, warmUp = 50 } = {}) {
  const { build } = await import('esbuild');
  const entry = fileURLToPath(new URL('../renderer/src/insights/insightMatches.ts', import.meta.url));
  const bundled = await build({ entryPoints: [entry], bundle: true, format: 'esm', platform: 'node', write: false });
  const module = await import(`data:text/javascript;base64,${Buffer.from(bundled.outputFiles[0].text).toString('base64')}`);
  const { text, insights } = matcherFixture();
  let matches = 0;
  for (let i = 0; i < warmUp; i++) matches = module.findInsightMatches(text, insights).length;
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    module.findInsightMatches(text, insights);
    times.push(performance.now() - start);
  }
  const figures = summary(times);
  return { medianMs: round(figures.median, 3), p95Ms: round(figures.p95, 3), textLength: text.length, matches, runs };
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const matcher = await measureMatcher();
  console.log(
    `findInsightMatches, ${matcher.textLength} characters, 50 rules, 100 vocabulary items (${matcher.matches} marks): median ${matcher.medianMs} ms, p95 ${matcher.p95Ms} ms (n=${matcher.runs}; goal <= 5 ms)`,
  );
  const stream = await measureStreamToMark();
  console.log(
    `streamed item -> its mark on screen (real app): median ${stream.medianMs} ms, p95 ${stream.p95Ms} ms (min ${stream.minMs}, max ${stream.maxMs}; n=${stream.n}; goal <= 30 ms median)`,
  );
}
