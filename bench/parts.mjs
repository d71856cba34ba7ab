// Where the app's distance from the lean program goes: the lean program alone, linked with the
// app's extra libraries, given a page of React alone (bench/lean/react, built here with the app's
// React), given the app's own built main page, libraries and page together, and with two more
// windows of related views (what the pill and the panel add, as trivial pages), in alternating runs
// on the same display; each row is the median over the runs and its ratio to the plain lean program.
//
//   node bench/parts.mjs [--runs N]      (inside scripts/test-session.sh, after make build)

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ROOT, spawnProcess, waitFor } from '../tests/e2e/lib/harness.mjs';
import { LEAN_BINARY, settledTreeMemory } from './floor.mjs';
import { quantile, round } from './stats.mjs';

const LIBS_BINARY = path.join(ROOT, 'build/bench/lean_webview_libs');
const PAGE = ['--serve', path.join(ROOT, 'dist/renderer'), 'index.html'];
const REACT_PAGE = path.join(ROOT, 'build/bench/react-page');
const MiB = 1024 * 1024;

export const VARIANTS = {
  lean: { binary: LEAN_BINARY, args: [] },
  libraries: { binary: LIBS_BINARY, args: [] },
  react: { binary: LEAN_BINARY, args: ['--serve', REACT_PAGE, 'index.html'] },
  page: { binary: LEAN_BINARY, args: PAGE },
  both: { binary: LIBS_BINARY, args: PAGE },
  twoMoreViews: { binary: LEAN_BINARY, args: ['--extra-views', '2'] },
};

async function run({ binary, args }) {
  const spawnedAt = performance.timeOrigin + performance.now();
  const lean = spawnProcess(binary, args, { env: process.env });
  try {
    const line = await waitFor(() => /^dcl (\S+)$/m.exec(lean.stdout()), { timeoutMs: 20000, what: 'the page loaded' });
    return { startupMs: Number(line[1]) - spawnedAt, memory: await settledTreeMemory(lean.pid) };
  } finally {
    await lean.stop(5000);
  }
}

async function buildReactPage() {
  if (fs.existsSync(path.join(REACT_PAGE, 'index.html'))) return;
  const { build } = await import('vite');
  const { default: react } = await import('@vitejs/plugin-react');
  await build({
    root: path.join(ROOT, 'bench/lean/react'),
    base: './',
    logLevel: 'warn',
    plugins: [react()],
    build: { outDir: REACT_PAGE, emptyOutDir: true, modulePreload: { polyfill: false } },
  });
}

export async function measureParts({ runs = 7 } = {}) {
  await buildReactPage();
  const names = Object.keys(VARIANTS);
  for (const name of names) await run(VARIANTS[name]); // warm the file cache
  const results = Object.fromEntries(names.map((name) => [name, []]));
  for (let round = 0; round < runs; round++) {
    // A different order each round, so that no variant always follows another.
    const order = names.map((_, index) => names[(index + round) % names.length]);
    const figures = {};
    for (const name of order) figures[name] = await run(VARIANTS[name]);
    for (const name of names) results[name].push({ ...figures[name], base: figures.lean });
  }
  const median = (values) => quantile(values, 0.5);
  return Object.fromEntries(
    names.map((name) => {
      const list = results[name];
      const row = (pick, scale) => ({
        value: round(median(list.map(pick)) / scale, 1),
        ratio: round(median(list.map((entry) => pick(entry) / pick({ ...entry.base, base: entry.base }))), 2),
      });
      return [
        name,
        {
          startupMs: row((entry) => entry.startupMs, 1),
          uniqueMiB: row((entry) => entry.memory.unique, MiB),
          anonMiB: row((entry) => entry.memory.anon, MiB),
        },
      ];
    }),
  );
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const index = process.argv.indexOf('--runs');
  console.log(JSON.stringify(await measureParts({ runs: index > 0 ? Number(process.argv[index + 1]) : 7 }), null, 2));
}
