// The view follows the runs of the native pipeline, which records, uploads and types on the native side
// by itself (its commands start a run; the hotkey does not: a press only sends an event, which the
// recorder answers with a recording of its own): their states, results and errors, through the mirror
// functions of usePipelineEvents.
import { useRef } from "react";
import type { PipelineSnapshot } from "../desktop/bridgeTypes";
import type { RecorderStore } from "./recorderState";
import type { RecordingClock } from "./useRecordingClock";
import {
  mirrorPermissionRequired,
  mirrorPipelineError,
  mirrorPipelineResult,
  mirrorPipelineState,
  type MirrorChange,
  usePipelineEvents,
} from "./usePipelineEvents";

export interface PipelineMirrorOptions {
  store: RecorderStore;
  clock: RecordingClock;
  /** Whether the backend holds a translation of the mirrored result. */
  onLearningAvailable: (available: boolean) => void;
  /** The native side typed the mirrored result. */
  onTyped: () => void;
}

export function usePipelineMirror({ store, clock, onLearningAvailable, onTyped }: PipelineMirrorOptions): void {
  /** A native pipeline run has been seen in progress (its end states are mirrored, reports are not). */
  const runActive = useRef(false);
  // The events reach the handlers of the latest render, and so the latest callbacks.
  const apply = (change: MirrorChange) => {
    if (change.elapsedTick !== undefined) clock.followRun(change.elapsedTick);
    store.dispatch({ type: "mirror", change });
    if (change.learningAvailable !== undefined) onLearningAvailable(change.learningAvailable);
    if (change.copied) onTyped();
  };

  usePipelineEvents({
    onState: (snapshot: PipelineSnapshot) => {
      const mirrored = mirrorPipelineState(snapshot, runActive.current);
      runActive.current = mirrored.nativeRunActive;
      if (mirrored.change) apply(mirrored.change);
    },
    onResult: (payload) => apply(mirrorPipelineResult(payload)),
    onError: (payload) => apply(mirrorPipelineError(payload)),
    onPermissionRequired: (payload) => apply(mirrorPermissionRequired(payload)),
  });
}
