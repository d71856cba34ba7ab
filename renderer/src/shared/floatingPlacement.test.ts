import { expect, test } from "vitest";
import { placeFloating } from "./floatingPlacement";

// A 380 x 200 piece in a 1000 px wide window; belowY is where its top edge goes when it opens below.
test.each([
  { name: "room everywhere: centred above its point", x: 500, y: 400, placed: { x: 500, y: 400, below: false } },
  { name: "near the left edge: its left edge stays 8 px inside", x: 30, y: 400, placed: { x: 198, y: 400, below: false } },
  { name: "near the right edge: its right edge stays 8 px inside", x: 990, y: 400, placed: { x: 802, y: 400, below: false } },
  { name: "near the top: it opens below", x: 500, y: 150, placed: { x: 500, y: 260, below: true } },
  { name: "exactly 8 px of room above still fits", x: 500, y: 208, placed: { x: 500, y: 208, below: false } },
  { name: "top-left corner: both at once", x: 0, y: 0, placed: { x: 198, y: 260, below: true } },
])("$name", ({ x, y, placed }) => {
  expect(placeFloating({ x, y, belowY: 260, width: 380, height: 200, windowWidth: 1000 })).toEqual(placed);
});

test("a piece wider than the window: the right edge wins after the left one", () => {
  expect(placeFloating({ x: 100, y: 400, belowY: 0, width: 400, height: 10, windowWidth: 300 }).x).toBe(300 - 200 - 8);
});
