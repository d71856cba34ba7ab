import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { LearningInsights } from "../shared/learningInsights";
import { useAutomaticInsights, type AutomaticInsightsInputs } from "./useAutomaticInsights";

const streamAnswer = () =>
  new Response(`data: ${JSON.stringify({ type: "grammar_item", data: { name: "a" } })}\n`, { status: 200 });

let fetchMock: ReturnType<typeof vi.fn>;
beforeEach(() => {
  vi.useFakeTimers();
  fetchMock = vi.fn(async () => streamAnswer());
  vi.stubGlobal("fetch", fetchMock);
  localStorage.setItem("tamberlo_backend_url", "http://backend");
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  localStorage.clear();
});

function render(initial: Partial<AutomaticInsightsInputs>) {
  let insights: LearningInsights | null = null;
  const base: AutomaticInsightsInputs = {
    transcriptionId: "t-1",
    translatedText: "hello",
    authToken: "token-1",
    getToken: () => "token-1",
    hasInsights: () => insights !== null,
    onInsights: (next) => {
      insights = next;
    },
  };
  const hook = renderHook((props: AutomaticInsightsInputs) => useAutomaticInsights(props), {
    initialProps: { ...base, ...initial },
  });
  return { ...hook, base, insights: () => insights };
}

test("exactly one POST 2 s after a translated result", async () => {
  const { insights, rerender, base } = render({});
  await vi.advanceTimersByTimeAsync(1999);
  expect(fetchMock).not.toHaveBeenCalled();
  await vi.advanceTimersByTimeAsync(1);
  await vi.waitFor(() => expect(insights()).not.toBeNull());
  rerender({ ...base }); // the same values again arm nothing
  await vi.advanceTimersByTimeAsync(10_000);
  expect(fetchMock).toHaveBeenCalledTimes(1);
  expect(fetchMock.mock.calls[0][0]).toBe("http://backend/api/learn/t-1/generate-stream");
});

test("a token change re-arms: the earlier wait is cancelled and one request follows 2 s after the change", async () => {
  const { rerender, base } = render({});
  await vi.advanceTimersByTimeAsync(1500);
  rerender({ ...base, authToken: "token-2", getToken: () => "token-2" });
  await vi.advanceTimersByTimeAsync(1999);
  expect(fetchMock).not.toHaveBeenCalled();
  await vi.advanceTimersByTimeAsync(1);
  await vi.waitFor(() => expect(fetchMock).toHaveBeenCalledTimes(1));
  expect(fetchMock.mock.calls[0][1].headers).toEqual({ Authorization: "Bearer token-2" });
  await vi.advanceTimersByTimeAsync(10_000);
  expect(fetchMock).toHaveBeenCalledTimes(1);
});

test.each([
  { name: "no translation", inputs: { translatedText: "" } },
  { name: "no transcription id", inputs: { transcriptionId: undefined } },
  { name: "insights held already", inputs: { hasInsights: () => true } },
])("nothing is sent with $name", async ({ inputs }) => {
  render(inputs);
  await vi.advanceTimersByTimeAsync(5000);
  expect(fetchMock).not.toHaveBeenCalled();
});

test("the recorder's end cancels the wait", async () => {
  const { unmount } = render({});
  await vi.advanceTimersByTimeAsync(1000);
  unmount();
  await vi.advanceTimersByTimeAsync(5000);
  expect(fetchMock).not.toHaveBeenCalled();
});
