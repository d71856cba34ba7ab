// @vitest-environment node
import { describe, expect, test } from "vitest";
import { mirrorPermissionRequired, mirrorPipelineError, mirrorPipelineResult, mirrorPipelineState } from "./usePipelineEvents";

describe("pipeline:state mirror", () => {
  test.each([
    // state, lastError, a native run seen in progress, expected change, native run in progress afterwards
    ["recording", null, false, { recording: true, errorLine: "", resetElapsed: true, elapsedTick: "since-event" }, true],
    ["starting", null, false, { elapsedTick: "cancel" }, true],
    ["stopping", null, true, { elapsedTick: "cancel" }, true],
    [
      "transcribing",
      null,
      true,
      { elapsedTick: "cancel", recording: false, processing: true, statusLine: "recorder.processing" },
      true,
    ],
    [
      "pasting",
      null,
      true,
      { elapsedTick: "cancel", recording: false, processing: true, statusLine: "recorder.processing" },
      true,
    ],
    ["done", null, true, { elapsedTick: "cancel", processing: false, statusLine: "", resetElapsed: true }, false],
    ["idle", null, true, { elapsedTick: "cancel", processing: false, statusLine: "", resetElapsed: true }, false],
    [
      "error",
      "No audio recorded",
      true,
      {
        elapsedTick: "cancel",
        recording: false,
        processing: false,
        statusLine: "",
        resetElapsed: true,
        errorLine: "No audio recorded",
      },
      false,
    ],
    [
      "error with an empty lastError leaves the error line",
      "",
      true,
      { elapsedTick: "cancel", recording: false, processing: false, statusLine: "", resetElapsed: true },
      false,
    ],
    // The reports sent after every configuration push, with no native run in progress.
    ["idle", null, false, null, false],
    ["done", null, false, null, false],
    ["error", "an old failure", false, null, false],
  ])("%s (lastError %j, run seen %s)", (state, lastError, active, change, activeAfter) => {
    const name = state.split(" ")[0];
    expect(mirrorPipelineState({ state: name, lastError }, active)).toEqual({ change, nativeRunActive: activeAfter });
  });

  test("a run from start to end, with configuration reports before, during and after", () => {
    let active = false;
    const seen: (string | null)[] = [];
    for (const state of ["idle", "starting", "recording", "stopping", "transcribing", "pasting", "done", "idle", "idle"]) {
      const mirrored = mirrorPipelineState({ state, lastError: null }, active);
      active = mirrored.nativeRunActive;
      seen.push(mirrored.change ? state : null);
    }
    expect(seen).toEqual([null, "starting", "recording", "stopping", "transcribing", "pasting", "done", null, null]);
  });
});

describe("the other pipeline events", () => {
  const payload = {
    runId: "run-1",
    sessionId: "s1",
    transcriptionId: "t1",
    sourceText: "bonjour",
    translatedText: "hello",
    mode: "translation",
    pasted: true,
  };

  test.each([
    ["translated and pasted", payload, { learningAvailable: true, copied: true }],
    ["not pasted", { ...payload, pasted: false }, { learningAvailable: true }],
    ["no translation", { ...payload, translatedText: null }, { learningAvailable: false, copied: true }],
    ["empty translation", { ...payload, translatedText: "" }, { learningAvailable: false, copied: true }],
  ])("pipeline:result %s", (_case, event, extra) => {
    expect(mirrorPipelineResult(event)).toEqual({
      result: {
        session_id: "s1",
        transcription_id: "t1",
        source_text: "bonjour",
        translated_text: event.translatedText,
        mode: "translation",
      },
      processing: false,
      statusLine: "",
      ...extra,
    });
  });

  test.each([
    [mirrorPipelineError, { message: "Upload failed: 500" }, "Upload failed: 500"],
    [mirrorPipelineError, { message: "" }, "Transcription failed"],
    [mirrorPipelineError, null, "Transcription failed"],
    [mirrorPermissionRequired, { message: "Authentication token is missing" }, "Authentication token is missing"],
    [mirrorPermissionRequired, {}, "Permission required"],
  ] as const)("%o of %j shows %j", (mirror, event, text) => {
    expect(mirror(event as never)).toEqual({ errorLine: text, processing: false, statusLine: "" });
  });
});
