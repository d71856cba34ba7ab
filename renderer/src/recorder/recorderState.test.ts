import { describe, expect, test } from "vitest";
import {
  createRecorderStore,
  INITIAL_RECORDER_STATE,
  isCapturing,
  type RecorderAction,
  recorderReducer,
  type RecorderState,
} from "./recorderState";

const run = (actions: RecorderAction[], from: RecorderState = INITIAL_RECORDER_STATE) => actions.reduce(recorderReducer, from);
const answer = { source_text: "hello" };

describe("the capture's phases", () => {
  test.each<[string, RecorderAction[], Partial<RecorderState>]>([
    [
      "a start clears what the last recording left",
      [{ type: "errorText", text: "old" }, { type: "replaceResult", result: answer }, { type: "start" }],
      { capture: "starting", errorLine: null, result: null },
    ],
    ["the capture shows once it runs", [{ type: "start" }, { type: "shown" }], { capture: "recording" }],
    [
      "a stop during the start keeps the recording look off",
      [{ type: "start" }, { type: "stopped" }, { type: "shown" }],
      { capture: "idle", processing: true },
    ],
    [
      "a stop awaits the result with level and clock at rest",
      [{ type: "start" }, { type: "shown" }, { type: "level", value: 80 }, { type: "elapsed", ms: 4000 }, { type: "stopped" }],
      { capture: "idle", processing: true, level: 0, elapsed: 0 },
    ],
    [
      "the result ends the wait and the live text",
      [
        { type: "start" },
        { type: "liveText", text: "hel" },
        { type: "stopped" },
        { type: "status", key: "recorder.translating" },
        { type: "result", result: answer },
      ],
      { processing: false, result: answer, liveText: "", statusLine: "" },
    ],
    [
      "a text not typed stays marked through an edit of its result",
      [
        { type: "result", result: answer },
        { type: "notTyped", on: true },
        { type: "replaceResult", result: { source_text: "edited" } },
      ],
      { notTyped: true, result: { source_text: "edited" } },
    ],
    [
      "the next result is not marked for the last one's text",
      [
        { type: "result", result: answer },
        { type: "notTyped", on: true },
        { type: "result", result: { source_text: "next" } },
      ],
      { notTyped: false },
    ],
    [
      "nor is a new recording",
      [{ type: "result", result: answer }, { type: "notTyped", on: true }, { type: "start" }],
      { notTyped: false, result: null },
    ],
    [
      "a failed start shows why and ends any wait",
      [{ type: "start" }, { type: "stopped" }, { type: "startFailed", text: "Recording failed: Unknown error" }],
      { capture: "idle", processing: false, errorLine: { text: "Recording failed: Unknown error" } },
    ],
    [
      "an empty error text clears the line",
      [
        { type: "errorKey", key: "recorder.max_limit" },
        { type: "settled", errorText: "" },
      ],
      { errorLine: null },
    ],
    [
      "a settle without a text keeps the error line",
      [{ type: "errorText", text: "WebSocket connection failed" }, { type: "settled" }],
      { errorLine: { text: "WebSocket connection failed" } },
    ],
    [
      "a desktop run's recording shows without a start",
      [{ type: "mirror", change: { recording: true, errorLine: "", resetElapsed: true } }],
      { capture: "recording", elapsed: 0 },
    ],
    [
      "a desktop run's transcription ends the recording look",
      [
        { type: "mirror", change: { recording: true } },
        { type: "mirror", change: { recording: false, processing: true, statusLine: "recorder.processing" } },
      ],
      { capture: "idle", processing: true, statusLine: "recorder.processing" },
    ],
  ])("%s", (_case, actions, expected) => {
    expect(run(actions)).toMatchObject(expected);
  });

  test("a start or a shown capture counts as capturing; idle does not", () => {
    expect([run([]), run([{ type: "start" }]), run([{ type: "start" }, { type: "shown" }])].map(isCapturing)).toEqual([
      false,
      true,
      true,
    ]);
  });
});

test("the store tells its listeners of changes only, and its state is read at once", () => {
  const store = createRecorderStore();
  let calls = 0;
  const off = store.subscribe(() => calls++);
  store.dispatch({ type: "level", value: 0 });
  expect(calls).toBe(0);
  store.dispatch({ type: "start" });
  expect([calls, store.get().capture]).toEqual([1, "starting"]);
  off();
  store.dispatch({ type: "shown" });
  expect([calls, store.get().capture]).toEqual([1, "recording"]);
});

test("the view's state stays the same object while only the level moves", () => {
  const store = createRecorderStore();
  store.dispatch({ type: "start" });
  store.dispatch({ type: "shown" });
  const recording = store.getView();
  store.dispatch({ type: "level", value: 90 });
  store.dispatch({ type: "level", value: 120 });
  expect(store.getView()).toBe(recording);
  expect(store.get().level).toBe(120);
  store.dispatch({ type: "elapsed", ms: 1000 });
  expect(store.getView()).not.toBe(recording);
  expect(store.getView()).toMatchObject({ capture: "recording", elapsed: 1000 });
  // The stop's rest level comes with the stopped look itself.
  store.dispatch({ type: "stopped" });
  expect([store.get().level, store.getView().capture]).toEqual([0, "idle"]);
});
