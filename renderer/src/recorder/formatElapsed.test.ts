// @vitest-environment node
import { expect, test } from "vitest";
import { formatElapsed, hintKeys } from "./formatElapsed";

test.each([
  [0, "00:00"],
  [999, "00:00"],
  [1000, "00:01"],
  [65_400, "01:05"],
  [299_000, "04:59"],
  [300_000, "05:00"],
  [3_599_999, "59:59"],
  [3_600_000, "00:00"],
  [3_665_000, "01:05"],
])("formatElapsed(%i) is %s", (ms, text) => {
  expect(formatElapsed(ms)).toBe(text);
});

test.each([
  ["MacIntel", ["Cmd", "Shift", "Space"]],
  ["Linux x86_64", ["Ctrl", "Shift", "Space"]],
  ["Win32", ["Ctrl", "Shift", "Space"]],
  ["", ["Ctrl", "Shift", "Space"]],
])("the hint on platform %j shows %j", (platform, keys) => {
  expect(hintKeys(platform)).toEqual(keys);
});
