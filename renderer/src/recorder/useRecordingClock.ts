// The recording's clock: the elapsed time shown while recording, the recording limit, and the count of a
// desktop pipeline run's recording, which follows that run's events instead.
import { useCallback, useEffect, useMemo, useRef } from "react";
import { MAX_RECORDING_MS } from "./formatElapsed";
import type { RecorderStore } from "./recorderState";

const ELAPSED_TICK_MS = 1000;
const NATIVE_RUN_TICK_MS = 100;

export interface RecordingClock {
  /** Counts from now; `onLimit` runs when the limit is reached (by the tick, or by the limit's own timer while still recording). */
  start(isRecording: () => boolean, onLimit: () => void): void;
  /** Stops the count and the limit. */
  cancel(): void;
  /** A desktop run's events: "cancel" stops the count, "since-event" counts again from this event. */
  followRun(tick: "cancel" | "since-event"): void;
}

export function useRecordingClock(store: RecorderStore): RecordingClock {
  const timers = useRef<{
    tick: ReturnType<typeof setInterval> | null;
    limit: ReturnType<typeof setTimeout> | null;
  }>({ tick: null, limit: null });

  const cancel = useCallback(() => {
    const current = timers.current;
    if (current.limit !== null) clearTimeout(current.limit);
    if (current.tick !== null) clearInterval(current.tick);
    current.limit = null;
    current.tick = null;
  }, []);

  const start = useCallback(
    (isRecording: () => boolean, onLimit: () => void) => {
      const current = timers.current;
      store.dispatch({ type: "elapsed", ms: 0 });
      const startedAt = Date.now();
      current.tick = setInterval(() => {
        const sinceStart = Date.now() - startedAt;
        store.dispatch({ type: "elapsed", ms: sinceStart });
        if (sinceStart >= MAX_RECORDING_MS) onLimit();
      }, ELAPSED_TICK_MS);
      current.limit = setTimeout(() => {
        current.limit = null;
        if (isRecording()) onLimit();
      }, MAX_RECORDING_MS);
    },
    [store],
  );

  const followRun = useCallback(
    (tick: "cancel" | "since-event") => {
      const current = timers.current;
      if (current.tick !== null) {
        clearInterval(current.tick);
        current.tick = null;
      }
      if (tick === "since-event") {
        const since = Date.now();
        current.tick = setInterval(() => store.dispatch({ type: "elapsed", ms: Date.now() - since }), NATIVE_RUN_TICK_MS);
      }
    },
    [store],
  );

  useEffect(() => cancel, [cancel]);

  return useMemo(() => ({ start, cancel, followRun }), [start, cancel, followRun]);
}
