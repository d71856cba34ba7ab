// tools/grab-key: another X client that holds a key combination (a passive grab on the root window), as a
// program that took it first would.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { APP_BINARY, spawnProcess, waitFor } from './harness.mjs';

export const GRAB_KEY = process.env.TAMBERLO_GRAB_KEY || path.join(path.dirname(APP_BINARY), '..', 'tools', 'grab-key');

/** Holds `combination` (e.g. "ctrl+shift+space") from another X client until the handle's stop(). */
export async function holdElsewhere(combination) {
  assert.ok(fs.existsSync(GRAB_KEY), `${GRAB_KEY} is missing: build the grab_key target`);
  const holder = spawnProcess(GRAB_KEY, [combination]);
  await waitFor(
    () => {
      if (holder.hasExited()) throw new Error(`grab-key ${combination} exited: ${holder.stderr()}`);
      return holder.stdout().includes('grabbed');
    },
    { what: `grab-key ${combination}` },
  );
  return holder;
}
