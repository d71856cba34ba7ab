// The app against the lean WebKitGTK program (build/bench/lean_webview: one window, one view, a
// trivial page from a custom scheme) on the same display, in alternating runs; each figure is the
// median of the per-pair ratios, so a load that changes during the run weighs on both sides alike.
//
// Memory of a process tree: "unique" counts every resident page of the tree once (physical frames
// from /proc/<pid>/pagemap, needs root; shared libraries and the shared web process count once),
// "rss" sums VmRSS, "pss" sums Pss and "anon" sums private anonymous memory (smaps_rollup).
//
//   node bench/floor.mjs [--pairs N]      (inside scripts/test-session.sh)

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ROOT, sleep, spawnProcess, startApp, waitFor } from '../tests/e2e/lib/harness.mjs';
import { processTree } from './footprint.mjs';
import { measureRoundTrip } from './roundtrip.mjs';
import { quantile, round } from './stats.mjs';

export const LEAN_BINARY = path.join(ROOT, 'build/bench/lean_webview');
const MiB = 1024 * 1024;

function smapsRollup(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number.parseInt(new RegExp(`^${name}:\\s*(\\d+)`, 'm').exec(text)?.[1] ?? '0', 10) * 1024;
    return { pss: field('Pss'), anon: field('Pss_Anon') };
  } catch {
    return { pss: 0, anon: 0 };
  }
}

/** Physical frames resident in `pid`'s mappings that have resident pages, added to `frames`. */
function addFrames(pid, frames) {
  let smaps;
  let fd;
  try {
    smaps = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8');
    fd = fs.openSync(`/proc/${pid}/pagemap`, 'r');
  } catch {
    return;
  }
  try {
    const buffer = Buffer.alloc(8 * 65536);
    let range = null;
    for (const line of smaps.split('\n')) {
      const header = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
      if (header) {
        range = [Number.parseInt(header[1], 16) / 4096, Number.parseInt(header[2], 16) / 4096];
        continue;
      }
      const rss = /^Rss:\s+(\d+)/.exec(line);
      if (!rss || !range || rss[1] === '0') continue;
      for (let page = range[0]; page < range[1]; page += 65536) {
        const count = Math.min(65536, range[1] - page);
        const read = fs.readSync(fd, buffer, 0, count * 8, page * 8);
        for (let offset = 0; offset + 8 <= read; offset += 8) {
          const high = buffer.readUInt32LE(offset + 4);
          if ((high & 0x80000000) === 0) continue; // not present
          frames.add((high & 0x7fffff) * 2 ** 32 + buffer.readUInt32LE(offset));
        }
      }
      range = null;
    }
  } finally {
    fs.closeSync(fd);
  }
}

export function treeMemory(rootPid) {
  const tree = processTree(rootPid);
  const frames = new Set();
  let pss = 0;
  let anon = 0;
  for (const process of tree) {
    addFrames(process.pid, frames);
    const rollup = smapsRollup(process.pid);
    pss += rollup.pss;
    anon += rollup.anon;
  }
  return {
    processes: tree.length,
    unique: frames.size * 4096,
    rss: tree.reduce((sum, process) => sum + process.rssKiB * 1024, 0),
    pss,
    anon,
  };
}

/** Waits until the tree's summed RSS holds still (within 1 %) for a second, at most 15 s. */
async function settled(rootPid) {
  let last = 0;
  let stable = 0;
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline && stable < 4) {
    await sleep(250);
    const now = processTree(rootPid).reduce((sum, process) => sum + process.rssKiB, 0);
    stable = last && Math.abs(now - last) / last < 0.01 ? stable + 1 : 0;
    last = now;
  }
}

/** The tree's memory once it holds still. */
export async function settledTreeMemory(rootPid) {
  await settled(rootPid);
  return treeMemory(rootPid);
}

async function leanRun({ roundTrip = false } = {}) {
  const spawnedAt = performance.timeOrigin + performance.now();
  const lean = spawnProcess(LEAN_BINARY, roundTrip ? ['--roundtrip', '1000'] : [], { env: process.env });
  try {
    const dclLine = await waitFor(() => /^dcl (\S+)$/m.exec(lean.stdout()), { timeoutMs: 20000, what: 'the lean page loaded' });
    const result = { startupMs: Number(dclLine[1]) - spawnedAt };
    if (roundTrip) {
      const line = await waitFor(() => /^roundtrip (\S+)$/m.exec(lean.stdout()), {
        timeoutMs: 60000,
        what: 'the lean round trips',
      });
      result.roundTripMs = Number(line[1]);
    }
    await settled(lean.pid);
    result.memory = treeMemory(lean.pid);
    return result;
  } finally {
    await lean.stop(5000);
  }
}

async function appRun({ roundTrip = false } = {}) {
  const app = await startApp({ eventTap: false });
  try {
    await app.switchToLabel('main');
    await app.waitForLoad();
    const page = await app.driver.executeScript(`
      const entry = performance.getEntriesByType('navigation')[0];
      return { origin: performance.timeOrigin, dcl: entry.domContentLoadedEventStart };`);
    const result = { startupMs: page.origin + page.dcl - app.spawnedAt };
    await settled(app.pid);
    result.memory = treeMemory(app.pid);
    if (roundTrip) result.roundTripMs = (await measureRoundTrip(app))['plugin:app|version'].meanMs;
    await app.invoke('show_recording_overlay', {});
    await app.invoke('show_translation_panel', {});
    await settled(app.pid);
    result.memoryOpen = treeMemory(app.pid);
    return result;
  } finally {
    await app.stop();
  }
}

export async function measureFloor({ pairs = 7 } = {}) {
  await appRun();
  await leanRun(); // warm the file cache for both
  // Round trips: the mean of 1,000 sequential calls on both sides (the clock's 1 ms resolution
  // makes the whole loop the only fine figure).
  const runs = [];
  for (let pair = 0; pair < pairs; pair++) {
    // Alternate which goes first, so neither always follows the other.
    const roundTrip = pair < 3;
    if (pair % 2 === 0) runs.push({ app: await appRun({ roundTrip }), lean: await leanRun({ roundTrip }) });
    else {
      const lean = await leanRun({ roundTrip });
      runs.push({ app: await appRun({ roundTrip }), lean });
    }
  }
  const median = (values) => quantile(values, 0.5);
  const row = (pick, scale = 1, digits = 1) => {
    const pairsWith = runs.filter((run) => pick(run.app) !== undefined && pick(run.lean) !== undefined);
    return {
      app: round(median(pairsWith.map((run) => pick(run.app))) / scale, digits),
      lean: round(median(pairsWith.map((run) => pick(run.lean))) / scale, digits),
      ratio: round(median(pairsWith.map((run) => pick(run.app) / pick(run.lean))), 2),
      n: pairsWith.length,
    };
  };
  const memoryRows = {};
  for (const key of ['unique', 'rss', 'pss', 'anon']) {
    memoryRows[key] = row((side) => side.memory[key], MiB);
    memoryRows[`${key}Open`] = row((side) => (side.memoryOpen ?? side.memory)[key], MiB);
  }
  return {
    startup: row((side) => side.startupMs),
    roundTrip: row((side) => side.roundTripMs, 1, 3),
    memory: memoryRows,
    processes: {
      app: runs[0].app.memory.processes,
      appOpen: runs[0].app.memoryOpen.processes,
      lean: runs[0].lean.memory.processes,
    },
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const index = process.argv.indexOf('--pairs');
  console.log(JSON.stringify(await measureFloor({ pairs: index > 0 ? Number(process.argv[index + 1]) : 7 }), null, 2));
}
