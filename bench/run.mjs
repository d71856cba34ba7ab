// Runs every benchmark against build/app/tamberlo and prints a table; the figures are also
// written to build/bench/results.json. Run inside scripts/test-session.sh (make bench does).

import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { ROOT, startApp, startStandin } from '../tests/e2e/lib/harness.mjs';
import { measureDictation } from './dictation.mjs';
import { firstRequestRows, measureFetch, measureFirstRequest } from './fetch.mjs';
import { measureFlashcards } from './flashcards.mjs';
import { measureFloor } from './floor.mjs';
import { binarySizes, measureMemory } from './footprint.mjs';
import { measureMatcher, measureStreamToMark } from './insights.mjs';
import { measureHotkey } from './hotkey.mjs';
import { measurePages } from './pages.mjs';
import { measureRoundTrip } from './roundtrip.mjs';
import { measureSpeech } from './speech.mjs';
import { measureSettings } from './settings.mjs';
import { measureStartup } from './startup.mjs';
import { measureTyping } from './typing.mjs';
import { round } from './stats.mjs';

const mib = (bytes) => `${(bytes / 1024 / 1024).toFixed(1)} MiB`;

const loadBefore = os.loadavg();
const startup = await measureStartup({ runs: 12 });
const sizes = binarySizes();
const app = await startApp({ eventTap: false });
let roundTrip;
let memory;
/** @type {Partial<Awaited<ReturnType<typeof measureTyping>>> & { error?: string }} */
let typing;
let hotkey;
try {
  await app.switchToLabel('main');
  await app.waitForLoad();
  memory = await measureMemory(app);
  roundTrip = await measureRoundTrip(app);
  hotkey = await measureHotkey(app);
  // Last: its text target takes the keyboard focus from the main window.
  // A failed measure leaves its row marked instead of losing the whole table.
  typing = await measureTyping(app).catch((error) => ({ error: String(error.message ?? error).split('\n')[0] }));
} finally {
  await app.stop();
}
// Its own app, signed in against its own stand-in. The 5-minute case is separate:
// node bench/dictation.mjs --minutes 5 --samples 1
const dictation = await measureDictation({ seconds: 10, samples: 7 });
const flashcards = await measureFlashcards({ size: 5000, visits: 9, grades: 40 });
const speech = await measureSpeech({ samples: 15 });
// Its own app too, with 1,000 learn items and 1,000 sessions at its own stand-in.
const pages = await measurePages({ samples: 15 });
const insightMarks = await measureStreamToMark();
const matcher = await measureMatcher();
// Its own app too, signed in on the Settings page.
const settings = await measureSettings();
const fetchStandin = await startStandin();
const fetchApp = await startApp({ eventTap: false });
let fetched;
let firstRequest;
try {
  await fetchApp.switchToLabel('main');
  await fetchApp.waitForLoad();
  // First: it needs an app that has made no request yet.
  firstRequest = await measureFirstRequest(fetchApp, fetchStandin);
  fetched = await measureFetch(fetchApp, fetchStandin);
} finally {
  await fetchApp.stop();
  await fetchStandin.stop();
}
const floor = await measureFloor({ pairs: 7 });
const loadAfter = os.loadavg();

const rows = [
  [
    'start-up: spawn -> main page DOMContentLoaded',
    `median ${startup.median} ms (min ${startup.min}, max ${startup.max}, IQR ${startup.iqr}; n=${startup.n})`,
    '<= 300 ms',
  ],
  ...Object.entries(roundTrip).map(([command, figures]) => [
    `round trip ${command}`,
    `median ${figures.medianMs} ms, p95 ${figures.p95Ms} ms, mean ${figures.meanMs} ms (${figures.calls} calls; answer: ${figures.answer})`,
    '<= 0.5 ms median',
  ]),
  [
    'hotkey: keydown of Space -> event in the main page (100 ms wait included)',
    `median ${hotkey.medianMs} ms, p95 ${hotkey.p95Ms} ms (min ${hotkey.minMs}, max ${hotkey.maxMs}; n=${hotkey.presses})`,
    '<= 120 ms median',
  ],
  [
    "type_text -> text in another app's entry (100 ms wait included)",
    typing.error
      ? `failed: ${typing.error}`
      : `median ${typing.medianMs} ms, p95 ${typing.p95Ms} ms (min ${typing.minMs}, max ${typing.maxMs}; n=${typing.samples})`,
    '<= 150 ms median',
  ],
  [
    "dictation: 2nd hotkey press -> text in another app's entry, 10 s recording (stand-in time subtracted; both 100 ms waits included)",
    `median ${dictation.medianMs} ms, p95 ${dictation.p95Ms} ms (min ${dictation.minMs}, max ${dictation.maxMs}; n=${dictation.samples}; steps: ${Object.entries(
      dictation.steps,
    )
      .map(([step, figure]) => `${step} ${figure?.medianMs ?? 'n/a'}`)
      .join(', ')})`,
    '<= 350 ms median',
  ],
  [
    "dictation: CPU of the app's processes while recording (user and system time, of one core)",
    `median ${dictation.recordingCpuPercent} % (n=${dictation.samples})`,
    'report',
  ],
  [
    'flashcards, 5,000-card deck: rail press -> first card drawn (stand-in time subtracted)',
    `median ${flashcards.pullToFirstCard.medianMs} ms, p95 ${flashcards.pullToFirstCard.p95Ms} ms (min ${flashcards.pullToFirstCard.minMs}, max ${flashcards.pullToFirstCard.maxMs}; n=${flashcards.pullToFirstCard.n}; first visit with the page module ${flashcards.pullToFirstCard.firstVisitMs} ms)`,
    '<= 100 ms',
  ],
  [
    'flashcards: grade press -> next card drawn',
    `median ${flashcards.gradeToNextCard.medianMs} ms, p95 ${flashcards.gradeToNextCard.p95Ms} ms (committed ${flashcards.gradeToNextCard.committedMedianMs} ms; n=${flashcards.gradeToNextCard.n})`,
    '<= 16 ms median',
  ],
  ...['cached', 'uncached'].map((kind) => [
    `speech: Listen press -> audio playing, ${kind}${kind === 'uncached' ? ' (stand-in answering at once)' : ''}`,
    `median ${speech[kind].medianMs} ms, p95 ${speech[kind].p95Ms} ms (min ${speech[kind].minMs}, max ${speech[kind].maxMs}; n=${speech[kind].samples})`,
    kind === 'cached' ? '<= 50 ms median' : '<= 150 ms median',
  ]),
  .../** @type {[string, typeof pages.learn][]} */ ([
    ['Learn', pages.learn],
    ['History', pages.history],
  ]).map(([name, figures]) => [
    `navigation to ${name} -> first list drawn, 1,000 records (stand-in time subtracted)`,
    `median ${figures.median} ms, p95 ${figures.p95} ms (min ${figures.min}, max ${figures.max}; n=${figures.n}; first visit with the page's module ${figures.firstVisit.netMs} ms)`,
    '<= 100 ms median',
  ]),
  [
    'Learn detail with 30 rules and 60 vocabulary cards drawn',
    `median ${pages.detail.median} ms, p95 ${pages.detail.p95} ms (min ${pages.detail.min}, max ${pages.detail.max}; n=${pages.detail.n})`,
    '<= 50 ms',
  ],
  [
    'insights: streamed item written by the stand-in -> its mark on screen',
    `median ${insightMarks.medianMs} ms, p95 ${insightMarks.p95Ms} ms (min ${insightMarks.minMs}, max ${insightMarks.maxMs}; n=${insightMarks.n})`,
    '<= 30 ms median',
  ],
  [
    'findInsightMatches: 5,000 characters, 50 rules, 100 vocabulary items',
    `median ${matcher.medianMs} ms, p95 ${matcher.p95Ms} ms (n=${matcher.runs})`,
    '<= 5 ms median',
  ],
  [
    'settings: click on a preference -> its "pipeline_set_config" answered by "pipeline:state" in the page',
    `median ${settings.preferenceAnswered.medianMs} ms, p95 ${settings.preferenceAnswered.p95Ms} ms (min ${settings.preferenceAnswered.minMs}, max ${settings.preferenceAnswered.maxMs}; n=${settings.preferenceAnswered.samples})`,
    '<= 20 ms median',
  ],
  [
    'settings: preset click -> "Hotkey set!" (test_hotkey, set_hotkey on real X11)',
    `median ${settings.presetSet.medianMs} ms, p95 ${settings.presetSet.p95Ms} ms (min ${settings.presetSet.minMs}, max ${settings.presetSet.maxMs}; n=${settings.presetSet.samples})`,
    '<= 100 ms median',
  ],
  ...firstRequestRows(firstRequest),
  ['binary size (as built / stripped)', `${mib(sizes.builtBytes)} / ${mib(sizes.strippedBytes)}`, ''],
  ...memory.processes.map((process) => [
    `VmRSS at idle: ${process.name} (${process.pid})`,
    `${(process.rssKiB / 1024).toFixed(1)} MiB`,
    '',
  ]),
  ['VmRSS at idle: total', `${(memory.totalKiB / 1024).toFixed(1)} MiB`, ''],
];
const widths = [0, 1, 2].map((column) => Math.max(...rows.map((row) => row[column].length), 4));
const line = (cells) => cells.map((cell, column) => cell.padEnd(widths[column])).join(' | ');
console.log(line(['measure', 'figure', 'goal']));
console.log(widths.map((width) => '-'.repeat(width)).join('-|-'));
for (const row of rows) console.log(line(row));

// Against the floor: the lean WebKitGTK program (alternating runs, medians of per-pair ratios), the
// fixed waits of the dictation's road, and the web view's own fetch.
const pair = (figures, unit) => [`${figures.app} ${unit}`, `${figures.lean} ${unit}`, `${figures.ratio} (n=${figures.n})`];
const { memory: m } = floor;
const floorRows = [
  ['spawn to main page DOMContentLoaded', ...pair(floor.startup, 'ms'), '<= 1.05'],
  ['idle: resident pages of the tree counted once', ...pair(m.unique, 'MiB'), 'report'],
  ['pill + panel open: resident pages counted once (lean: one view)', ...pair(m.uniqueOpen, 'MiB'), '<= 1.10'],
  ['idle: summed RSS', ...pair(m.rss, 'MiB'), 'report'],
  ['idle: summed PSS', ...pair(m.pss, 'MiB'), 'report'],
  ['idle: private anonymous (Pss_Anon)', ...pair(m.anon, 'MiB'), 'report'],
  [
    'pill + panel open: summed RSS / PSS / private anonymous',
    `${m.rssOpen.app} / ${m.pssOpen.app} / ${m.anonOpen.app} MiB`,
    `${m.rssOpen.lean} / ${m.pssOpen.lean} / ${m.anonOpen.lean} MiB`,
    `${m.rssOpen.ratio} / ${m.pssOpen.ratio} / ${m.anonOpen.ratio}`,
    'report',
  ],
  [
    'processes in the tree (idle / open)',
    `${floor.processes.app} / ${floor.processes.appOpen}`,
    `${floor.processes.lean}`,
    '',
    '',
  ],
  ['command round trip vs a bare script-message reply', ...pair(floor.roundTrip, 'ms'), '<= 1.15'],
  [
    '2nd key press to text, 10 s clip, stand-in subtracted',
    `${dictation.medianMs} ms`,
    'floor 200 ms',
    `+${round(dictation.medianMs - 200)} ms`,
    '<= +15 ms',
  ],
  [
    "shell fetch streamed download vs the web view's fetch",
    `${fetched.shell.downloadMBps} MB/s`,
    `${fetched.webview.downloadMBps} MB/s`,
    `${round(fetched.comparison.downloadRatio * 100, 0)} %`,
    '>= 80 %',
  ],
  [
    "shell fetch upload vs the web view's fetch",
    `${fetched.shell.uploadMBps} MB/s`,
    `${fetched.webview.uploadMBps} MB/s`,
    `${round(fetched.comparison.uploadRatio * 100, 0)} %`,
    '>= 80 %',
  ],
];
const floorWidths = [0, 1, 2, 3, 4].map((column) => Math.max(...floorRows.map((row) => row[column].length), 8));
const floorLine = (cells) => cells.map((cell, column) => cell.padEnd(floorWidths[column])).join(' | ');
console.log('');
console.log(floorLine(['metric', 'Tamberlo', 'lean', 'ratio', 'goal']));
console.log(floorWidths.map((width) => '-'.repeat(width)).join('-|-'));
for (const row of floorRows) console.log(floorLine(row));
console.log(
  `load average before ${loadBefore.map((v) => v.toFixed(1)).join(' ')}, after ${loadAfter.map((v) => v.toFixed(1)).join(' ')}`,
);

const out = path.join(ROOT, 'build/bench/results.json');
fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(
  out,
  `${JSON.stringify({ when: new Date().toISOString(), loadBefore, loadAfter, floor, fetched, firstRequest, startup, roundTrip, hotkey, typing, dictation, flashcards, speech, pages, insightMarks, matcher, settings, sizes, memory }, null, 2)}\n`,
);
console.log(`\nwritten to ${path.relative(ROOT, out)}`);
