// A GTK entry in a process of its own (tests/e2e/tools/text-target, built into <build>/tools/text-target):
// the application that has the keyboard focus when the app types text.
import path from 'node:path';
import { APP_BINARY, spawnProcess, waitFor } from './harness.mjs';

export const TEXT_TARGET =
  process.env.TAMBERLO_TEXT_TARGET || path.join(path.dirname(path.dirname(APP_BINARY)), 'tools/text-target');
// The app refuses an insertion less than this many milliseconds after the last accepted one.
export const REPEAT_WINDOW_MS = 3000;

/**
 * Starts the text target and waits until its window has the keyboard focus.
 * lines(): everything it printed so far, parsed; text(): its entry's current text.
 */
export async function startTextTarget(title = 'text-target') {
  const target = spawnProcess(TEXT_TARGET, [title]);
  const lines = () =>
    target
      .stdout()
      .split('\n')
      .filter((line) => line.trim() !== '')
      .flatMap((line) => {
        try {
          return [JSON.parse(line)];
        } catch {
          return []; // a line still being written
        }
      });
  let ready;
  try {
    ready = await waitFor(
      () => {
        if (target.hasExited()) throw new Error(`the text target exited: ${target.stderr()}`);
        return lines().find((line) => line.ready);
      },
      { timeoutMs: 15000, what: 'the text target to have the focus' },
    );
  } catch (error) {
    await target.stop();
    throw error;
  }
  return {
    window: ready.window,
    lines,
    texts: () => lines().filter((line) => 'text' in line),
    text: () =>
      lines()
        .filter((line) => 'text' in line)
        .at(-1)?.text ?? '',
    focusChanges: () => lines().filter((line) => 'focus' in line),
    stderr: target.stderr,
    stop: () => target.stop(),
  };
}
