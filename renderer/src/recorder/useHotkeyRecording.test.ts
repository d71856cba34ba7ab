import { renderHook } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { BRIDGE_PROPERTY } from "../desktop/bridgeAccess";
import { HotkeyGate, useHotkeyRecording } from "./useHotkeyRecording";

describe("hotkey acceptance window", () => {
  test.each([
    ["the first event after page start", [[1_000_000, true]]],
    [
      "a start 500 ms after an accepted stop is ignored",
      [
        [10_000, true],
        [10_500, false],
      ],
    ],
    [
      "a start 900 ms after an accepted stop is accepted",
      [
        [10_000, true],
        [10_900, true],
      ],
    ],
    [
      "exactly 800 ms is enough",
      [
        [10_000, true],
        [10_800, true],
      ],
    ],
    [
      "799 ms is not",
      [
        [10_000, true],
        [10_799, false],
      ],
    ],
    // An ignored event does not open a new window: the third counts from the first.
    [
      "ignored events do not move the window",
      [
        [10_000, true],
        [10_700, false],
        [10_850, true],
      ],
    ],
    [
      "a bouncing key",
      [
        [10_000, true],
        [10_040, false],
        [10_090, false],
        [10_800, true],
        [10_850, false],
      ],
    ],
  ])("%s", (_case, events) => {
    const gate = new HotkeyGate();
    for (const [at, accepted] of events as [number, boolean][]) expect(gate.accept(at), `at ${at}`).toBe(accepted);
  });

  test("the window length is the caller's", () => {
    const gate = new HotkeyGate();
    expect(gate.accept(10_000, 100)).toBe(true);
    expect(gate.accept(10_150, 100)).toBe(true);
    expect(gate.accept(10_200, 100)).toBe(false);
  });
});

type Handler = () => void;

function installBridge() {
  const handlers = { start: [] as Handler[], stop: [] as Handler[] };
  const removed = { start: 0, stop: 0 };
  const subscribe = (kind: "start" | "stop") => (callback: Handler) => {
    handlers[kind].push(callback);
    return () => {
      removed[kind] += 1;
      handlers[kind] = handlers[kind].filter((h) => h !== callback);
    };
  };
  (window as unknown as Record<string, unknown>)[BRIDGE_PROPERTY] = {
    onStartRecording: subscribe("start"),
    onStopRecording: subscribe("stop"),
  };
  return {
    handlers,
    removed,
    fire: (kind: "start" | "stop") => handlers[kind].forEach((h) => h()),
  };
}

describe("useHotkeyRecording", () => {
  afterEach(() => {
    delete (window as unknown as Record<string, unknown>)[BRIDGE_PROPERTY];
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  test("one window across both kinds; the latest callbacks are called; unmount unsubscribes", () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const bridge = installBridge();
    const calls: string[] = [];
    const { rerender, unmount } = renderHook(
      (tag: string) => useHotkeyRecording({ onStart: () => calls.push(`start ${tag}`), onStop: () => calls.push(`stop ${tag}`) }),
      { initialProps: "a" },
    );
    bridge.fire("start");
    vi.advanceTimersByTime(500);
    bridge.fire("stop");
    vi.advanceTimersByTime(400);
    rerender("b");
    bridge.fire("stop");
    expect(calls).toEqual(["start a", "stop b"]);
    expect(log.mock.calls).toEqual([["[Hotkey] stop ignored (cooldown)"]]);
    vi.advanceTimersByTime(100);
    bridge.fire("start");
    expect(log.mock.calls.at(-1)).toEqual(["[Hotkey] start ignored (cooldown)"]);
    // Rerenders do not subscribe again.
    expect([bridge.handlers.start.length, bridge.handlers.stop.length]).toEqual([1, 1]);
    unmount();
    expect(bridge.removed).toEqual({ start: 1, stop: 1 });
    bridge.fire("start");
    expect(calls).toHaveLength(2);
  });

  test("without the bridge nothing is subscribed and nothing throws", () => {
    const { unmount } = renderHook(() => useHotkeyRecording({ onStart: () => {}, onStop: () => {} }));
    unmount();
  });
});
