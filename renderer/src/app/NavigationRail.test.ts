import { expect, test } from "vitest";
import { dueBadgeText } from "./NavigationRail";

test.each([
  [0, null],
  [-1, null],
  [7, "7"],
  [99, "99"],
  [100, "99+"],
])("due badge for %i: %j", (count, text) => {
  expect(dueBadgeText(count)).toBe(text);
});
