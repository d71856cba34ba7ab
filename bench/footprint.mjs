// Size of the binary (as built and stripped) and resident memory at idle: VmRSS of the app
// and of its WebKit child processes, 3 s after the main page has loaded.
//
//   node bench/footprint.mjs      (inside scripts/test-session.sh)

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { APP_BINARY, sleep, startApp } from '../tests/e2e/lib/harness.mjs';

export function binarySizes(binary = APP_BINARY) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlo-strip-'));
  try {
    const stripped = path.join(dir, 'tamberlo');
    execFileSync('strip', ['-o', stripped, binary]);
    return { builtBytes: fs.statSync(binary).size, strippedBytes: fs.statSync(stripped).size };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function processInfo(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const field = (name) => new RegExp(`^${name}:\\s*(.*)$`, 'm').exec(status)?.[1];
    return { pid, name: field('Name'), ppid: Number(field('PPid')), rssKiB: Number.parseInt(field('VmRSS') ?? '0', 10) };
  } catch {
    return null; // gone meanwhile
  }
}

/** The process and all its descendants, with their VmRSS. */
export function processTree(rootPid) {
  const all = fs
    .readdirSync('/proc')
    .filter((entry) => /^\d+$/.test(entry))
    .map((entry) => processInfo(Number(entry)))
    .filter(Boolean);
  const tree = [];
  const queue = [rootPid];
  while (queue.length > 0) {
    const pid = queue.shift();
    const info = all.find((process) => process.pid === pid);
    if (!info) continue;
    tree.push(info);
    for (const child of all) if (child.ppid === pid) queue.push(child.pid);
  }
  return tree;
}

const CLOCK_TICKS_PER_S = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

/** CPU time (user and system) the process and its descendants have used so far, in milliseconds. */
export function treeCpuMs(rootPid) {
  let ticks = 0;
  for (const { pid } of processTree(rootPid)) {
    try {
      // The fields after the command name, which may itself hold spaces: utime and stime are 14 and 15.
      const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ').pop().split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone meanwhile
    }
  }
  return (ticks * 1000) / CLOCK_TICKS_PER_S;
}

export async function measureMemory(app) {
  await sleep(3000);
  const tree = processTree(app.pid);
  return {
    processes: tree.map(({ pid, name, rssKiB }) => ({ pid, name, rssKiB })),
    totalKiB: tree.reduce((sum, process) => sum + process.rssKiB, 0),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  console.log(JSON.stringify(binarySizes(), null, 2));
  const app = await startApp({ eventTap: false });
  try {
    await app.switchToLabel('main');
    await app.waitForLoad();
    console.log(JSON.stringify(await measureMemory(app), null, 2));
  } finally {
    await app.stop();
  }
}
