// How long a process's main thread keeps working without once going back to wait for events, that is how
// long its event loop answers nothing. A worker thread reads the thread's state, its count of voluntary
// context switches and its CPU time from /proc every fraction of a millisecond; a block is a run of
// readings in which the thread is runnable ("R": on a CPU or waiting for one) and has not slept in between.
// Each block is told by its CPU time (the work done in it) and its wall time, which a machine under load
// lengthens by the time the thread waits for a CPU: the figure is the block with the most work.
//
//   const sampler = await sampleMainThread(pid);  ...  const { cpuMs, wallMs, readings } = await sampler.stop();

import { Worker } from 'node:worker_threads';

const SAMPLER = `
const { parentPort, workerData } = require('node:worker_threads');
const fs = require('node:fs');
const { pid, stop } = workerData;
const task = '/proc/' + pid + '/task/' + pid + '/';
const read = () => {
  try {
    const stat = fs.readFileSync(task + 'stat', 'utf8');
    // The state follows the command name, which is in parentheses and may hold spaces.
    const state = stat[stat.lastIndexOf(')') + 2];
    const slept = Number(/^voluntary_ctxt_switches:\\s*(\\d+)/m.exec(fs.readFileSync(task + 'status', 'utf8'))[1]);
    const cpu = Number(fs.readFileSync(task + 'schedstat', 'utf8').split(' ')[0]) / 1e6;
    return { at: Number(process.hrtime.bigint()) / 1e6, state, slept, cpu };
  } catch {
    return null;
  }
};
let longest = { cpuMs: 0, wallMs: 0 };
let readings = 0;
let start = null;
let last = read();
parentPort.postMessage('ready');
while (Atomics.load(stop, 0) === 0 && last) {
  const now = read();
  if (!now) break;
  readings++;
  if (now.state === 'R' && now.slept === last.slept) {
    if (start === null) start = last;
    const block = { cpuMs: now.cpu - start.cpu, wallMs: now.at - start.at };
    if (block.cpuMs > longest.cpuMs) longest = block;
  } else {
    start = null;
  }
  last = now;
}
parentPort.postMessage({ ...longest, readings });
`;

/** Watches the main thread of `pid` from its first reading on; stop() answers {cpuMs, wallMs, readings}. */
export async function sampleMainThread(pid) {
  const stop = new Int32Array(new SharedArrayBuffer(4));
  const worker = new Worker(SAMPLER, { eval: true, workerData: { pid, stop } });
  const message = () =>
    new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
    });
  if ((await message()) !== 'ready') throw new Error('the main-thread sampler did not start');
  // Registered now: the answer comes only once stop() has been asked for.
  const result = message();
  return {
    async stop() {
      Atomics.store(stop, 0, 1);
      const value = await result;
      await worker.terminate();
      return value;
    },
  };
}
