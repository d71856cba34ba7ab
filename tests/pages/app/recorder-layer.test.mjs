// The recorder's layer while another page shows, in Chromium against the stand-in: it stays mounted (a
// recording outlives the page switch) but takes no focus and no keys, so the keyboard alone never reaches a
// control the user cannot see.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { demoSession, openApp, startEnvironment, suiteEnvironment } from "./harness.mjs";

const PAGES = ["History", "Learn", "Flashcards", "Settings"];
/** More presses than any of these pages has controls: the focus goes round the whole page. */
const TABS = 60;

// Runs in the page: where the focus is, and whether a person can see that element.
function focusedElement() {
  const element = document.activeElement;
  if (!element || element === document.body) return { none: true };
  const box = element.getBoundingClientRect();
  return {
    none: false,
    what: `${element.tagName.toLowerCase()} "${(element.getAttribute("aria-label") ?? element.textContent ?? "").trim().slice(0, 40)}"`,
    inRecorder: element.closest('[data-testid="recorder-layer"]') !== null,
    visible:
      box.width > 0 &&
      box.height > 0 &&
      element.checkVisibility({ opacityProperty: true, visibilityProperty: true, contentVisibilityAuto: true }),
  };
}

describe("the recorder layer behind another page", { timeout: 600_000 }, () => {
  let env;
  suiteEnvironment(startEnvironment, (started) => (env = started));

  test("Tab through every other page never focuses an element that is not visible; Enter starts nothing", async () => {
    const session = await demoSession(env);
    const app = await openApp(env, { storage: { tamberlo_auth: JSON.stringify(session) } });
    const { page } = app;
    try {
      await page.getByRole("button", { name: /^record$/i }).waitFor();
      for (const name of PAGES) {
        await page.getByRole("button", { name, exact: true }).click();
        await page.getByText(/^Loading .*\.\.\.$/).waitFor({ state: "detached" });
        const reached = new Set();
        for (let press = 0; press < TABS; press++) {
          await page.keyboard.press("Tab");
          const focused = await page.evaluate(focusedElement);
          if (focused.none) continue;
          reached.add(focused.what);
          assert.equal(focused.inRecorder, false, `${name}: Tab ${press + 1} reached the hidden recorder (${focused.what})`);
          assert.equal(focused.visible, true, `${name}: Tab ${press + 1} reached ${focused.what}, which is not visible`);
        }
        assert.ok(reached.size > 0, `${name}: the page's own controls take the focus`);
      }
      // The hidden recorder's buttons take no keys either: Enter on whatever has the focus starts no recording.
      await page.getByRole("button", { name: "History", exact: true }).click();
      await page.getByText(/^Loading .*\.\.\.$/).waitFor({ state: "detached" });
      await page.evaluate(() => document.querySelector('[data-testid="recorder-layer"] button')?.focus());
      assert.equal((await page.evaluate(focusedElement)).inRecorder ?? false, false, "focus() cannot reach it");
      await page.keyboard.press("Enter");
      await page.keyboard.press("Space");
      assert.equal(await page.getByTestId("rec-badge").count(), 0);

      // Back on the recorder its controls take the focus again.
      await page.getByRole("button", { name: "Recorder", exact: true }).click();
      let onRecorder = false;
      for (let press = 0; press < TABS && !onRecorder; press++) {
        await page.keyboard.press("Tab");
        onRecorder = (await page.evaluate(focusedElement)).inRecorder === true;
      }
      assert.ok(onRecorder, "the recorder's controls are reachable while it shows");
    } finally {
      await app.close();
    }
  });
});
