// The native pipeline's four events, and how the recorder view mirrors them.
import { useEffect, useEffectEvent } from "react";
import { getDesktopBridge } from "../desktop/bridgeAccess";
import type {
  PermissionRequiredPayload,
  PipelineErrorPayload,
  PipelineResultPayload,
  PipelineSnapshot,
} from "../desktop/bridgeTypes";
import type { TranscribeResult } from "../shared/transcribeResult";

export interface PipelineEventHandlers {
  onState?: (snapshot: PipelineSnapshot) => void;
  onResult?: (result: PipelineResultPayload) => void;
  onError?: (error: PipelineErrorPayload) => void;
  onPermissionRequired?: (request: PermissionRequiredPayload) => void;
}

/** Subscribes for the view's life; each payload goes to the latest handler. */
export function usePipelineEvents(handlers: PipelineEventHandlers): void {
  const onState = useEffectEvent((payload: PipelineSnapshot) => handlers.onState?.(payload));
  const onResult = useEffectEvent((payload: PipelineResultPayload) => handlers.onResult?.(payload));
  const onError = useEffectEvent((payload: PipelineErrorPayload) => handlers.onError?.(payload));
  const onPermissionRequired = useEffectEvent((payload: PermissionRequiredPayload) => handlers.onPermissionRequired?.(payload));

  useEffect(() => {
    const bridge = getDesktopBridge();
    if (!bridge) return;
    const offs = [
      bridge.onPipelineState?.((payload) => onState(payload)),
      bridge.onPipelineResult?.((payload) => onResult(payload)),
      bridge.onPipelineError?.((payload) => onError(payload)),
      bridge.onPipelinePermissionRequired?.((payload) => onPermissionRequired(payload)),
    ];
    return () => {
      for (const off of offs) off?.();
    };
  }, []);
}

/** What a pipeline event changes in the view; absent members stay as they are. */
export interface MirrorChange {
  /** `isRecordingRef` and the recording look together. */
  recording?: boolean;
  processing?: boolean;
  /** Dictionary key of the status line, or "" to clear it. */
  statusLine?: "" | "recorder.processing";
  /** The error line's text; "" clears it. */
  errorLine?: string;
  resetElapsed?: true;
  /** "cancel": stop the elapsed-time tick; "since-event": replace it by one counting from this event. */
  elapsedTick?: "cancel" | "since-event";
  result?: TranscribeResult;
  learningAvailable?: boolean;
  copied?: true;
}

const RUN_STATES = new Set(["starting", "recording", "stopping", "transcribing", "pasting"]);

/**
 * The view mirrors the states of a native pipeline run. The native side also reports its state after every
 * configuration push (each token refresh, each settings change): an "idle", or the "error" a failed run
 * leaves behind, that does not end a run seen in progress is such a report, and must not end the view's own
 * recording or processing, nor bring back an old error.
 */
export function mirrorPipelineState(
  snapshot: Pick<PipelineSnapshot, "state" | "lastError">,
  nativeRunActive: boolean,
): { change: MirrorChange | null; nativeRunActive: boolean } {
  const { state } = snapshot;
  if (RUN_STATES.has(state)) {
    switch (state) {
      case "recording":
        return {
          change: { recording: true, errorLine: "", resetElapsed: true, elapsedTick: "since-event" },
          nativeRunActive: true,
        };
      case "transcribing":
      case "pasting":
        return {
          change: { elapsedTick: "cancel", recording: false, processing: true, statusLine: "recorder.processing" },
          nativeRunActive: true,
        };
      default:
        return { change: { elapsedTick: "cancel" }, nativeRunActive: true };
    }
  }
  if (!nativeRunActive) return { change: null, nativeRunActive: false };
  switch (state) {
    case "done":
    case "idle":
      return {
        change: { elapsedTick: "cancel", processing: false, statusLine: "", resetElapsed: true },
        nativeRunActive: false,
      };
    case "error": {
      const change: MirrorChange = {
        elapsedTick: "cancel",
        recording: false,
        processing: false,
        statusLine: "",
        resetElapsed: true,
      };
      if (snapshot.lastError) change.errorLine = snapshot.lastError;
      return { change, nativeRunActive: false };
    }
    default:
      return { change: { elapsedTick: "cancel" }, nativeRunActive: true };
  }
}

/** The native side already typed the text when `pasted` is true. */
export function mirrorPipelineResult(payload: PipelineResultPayload): MirrorChange {
  const change: MirrorChange = {
    result: {
      session_id: payload.sessionId,
      transcription_id: payload.transcriptionId,
      source_text: payload.sourceText,
      translated_text: payload.translatedText,
      mode: payload.mode,
    },
    learningAvailable: typeof payload.translatedText === "string" && payload.translatedText !== "",
    processing: false,
    statusLine: "",
  };
  if (payload.pasted === true) change.copied = true;
  return change;
}

export function mirrorPipelineError(payload: Pick<PipelineErrorPayload, "message"> | null | undefined): MirrorChange {
  return { errorLine: payload?.message || "Transcription failed", processing: false, statusLine: "" };
}

export function mirrorPermissionRequired(payload: Pick<PermissionRequiredPayload, "message"> | null | undefined): MirrorChange {
  return { errorLine: payload?.message || "Permission required", processing: false, statusLine: "" };
}
