import { describe, expect, test } from "vitest";
import { formatDuration, showsWelcomeBonus, usageBar, windowKey } from "./usage";

describe("formatDuration", () => {
  test.each([
    [0, "0s"],
    [59, "59s"],
    [60, "1m 0s"],
    [61, "1m 1s"],
    [3599, "59m 59s"],
    [3600, "1h 0m"],
    [3661, "1h 1m"],
    [86399, "23h 59m"],
    [59.99, "59s"],
    [90.5, "1m 30s"],
    [3600.9, "1h 0m"],
    [-5, "0s"],
    [-3600, "0s"],
    [Number.NaN, "0s"],
    [Number.POSITIVE_INFINITY, "0s"],
  ])("%d s reads %s", (seconds, text) => expect(formatDuration(seconds)).toBe(text));
});

describe("usage bar", () => {
  test.each([
    [0, 100, 0, "green"],
    [50, 100, 50, "green"],
    [70, 100, 70, "amber"],
    [75, 100, 75, "amber"],
    [90, 100, 90, "red"],
    [95, 100, 95, "red"],
    [150, 100, 100, "red"],
    [-10, 100, 0, "green"],
    [0, 0, 100, "red"],
    [10, 0, 100, "red"],
    [10, -5, 100, "red"],
    [Number.NaN, 100, 0, "green"],
  ])("used %d of %d: %d %% %s", (used, limit, width, colour) => {
    const bar = usageBar(used, limit);
    expect(bar).toEqual({ widthPercent: width, colour });
    expect(Number.isNaN(bar.widthPercent)).toBe(false);
  });
});

describe("window and tier", () => {
  test.each([
    ["daily", "settings.usage_day"],
    ["monthly", "settings.usage_month"],
    ["weekly", "settings.usage_month"],
    [undefined, "settings.usage_month"],
    ["Daily", "settings.usage_month"],
  ])("window %s reads %s", (window, key) => expect(windowKey(window)).toBe(key));

  test.each([
    ["free", true, true],
    ["free", false, false],
    ["pro", true, false],
    ["Free", true, false],
    [null, true, false],
  ])("tier %s, first month %s: bonus %s", (tier, first, shown) =>
    expect(showsWelcomeBonus({ tier, first_month: first })).toBe(shown),
  );
});
