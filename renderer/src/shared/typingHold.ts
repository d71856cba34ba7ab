// While the hotkey editor records a combination, the main window holds the keyboard: a text typed then
// would land in the editor as a combination (its Control+V). Whoever needs the keyboard quiet takes a hold;
// typing waits until the last hold is released.

let holds = 0;
let waiters: Array<() => void> = [];

/** Holds typing back until the returned release is called (once; later calls do nothing). */
export function holdTyping(): () => void {
  holds += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holds -= 1;
    if (holds === 0) {
      const woken = waiters;
      waiters = [];
      for (const wake of woken) wake();
    }
  };
}

export const isTypingHeld = (): boolean => holds > 0;

/** Resolves at once when nothing holds typing back, else once the last hold is released. */
export function whenTypingAllowed(): Promise<void> {
  if (holds === 0) return Promise.resolve();
  return new Promise((resolve) => waiters.push(resolve));
}
