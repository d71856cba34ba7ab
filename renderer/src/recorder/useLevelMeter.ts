// The loudness the rings follow while recording, once per animation frame: from the streaming graph's
// analyser (also sent to the recording pill as its bands, inside the shell), or a lively stand-in level for
// native capture, whose samples the page never sees.
import { isInShell } from "@shell/core";
import { emitTo } from "@shell/event";
import { useCallback, useEffect, useMemo, useRef } from "react";
import type { RecorderStore } from "./recorderState";
import { levelBands, levelOf } from "./streamingSession";

const NATIVE_LEVEL_BASE = 40;
const NATIVE_LEVEL_SPAN = 60;

export interface LevelMeter {
  /** Follows the analyser until it is gone. */
  followAnalyser(analyser: () => AnalyserNode | null): void;
  /** A moving level while `isRecording` holds. */
  simulate(isRecording: () => boolean): void;
  cancel(): void;
}

export function useLevelMeter(store: RecorderStore): LevelMeter {
  const frame = useRef<number | null>(null);

  const cancel = useCallback(() => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
  }, []);

  const followAnalyser = useCallback(
    (analyser: () => AnalyserNode | null) => {
      const bins = new Uint8Array(128);
      const sendBands = isInShell();
      let count = 0;
      const step = () => {
        frame.current = null;
        const node = analyser();
        if (!node) return;
        node.getByteFrequencyData(bins);
        store.dispatch({ type: "level", value: levelOf(bins) });
        if (sendBands && count % 2 === 0) emitTo("overlay", "audio-level", levelBands(bins)).catch(() => {});
        count += 1;
        frame.current = requestAnimationFrame(step);
      };
      step();
    },
    [store],
  );

  const simulate = useCallback(
    (isRecording: () => boolean) => {
      const step = () => {
        frame.current = null;
        if (!isRecording()) return;
        store.dispatch({ type: "level", value: NATIVE_LEVEL_BASE + Math.random() * NATIVE_LEVEL_SPAN });
        frame.current = requestAnimationFrame(step);
      };
      step();
    },
    [store],
  );

  useEffect(() => cancel, [cancel]);

  return useMemo(() => ({ followAnalyser, simulate, cancel }), [followAnalyser, simulate, cancel]);
}
