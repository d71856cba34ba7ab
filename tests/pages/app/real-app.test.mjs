// The main page in the real app (WebKitGTK through Debian's WebKitWebDriver): a sign-in survives a restart,
// and the REST calls go through the shell's fetch (libcurl: no Origin header, no CORS preflight), unlike
// the web view's own fetch. Needs the built app and an X display: run it inside scripts/test-session.sh.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";
import { By, until as driverUntil } from "selenium-webdriver";
import { createStandin } from "../../../standin/server.mjs";
import { APP_BINARY, startApp, waitFor } from "../../e2e/lib/harness.mjs";
import { DEMO } from "./harness.mjs";

const skip = !process.env.DISPLAY
  ? "needs an X display (scripts/test-session.sh)"
  : !fs.existsSync(APP_BINARY)
    ? `${APP_BINARY} is not built`
    : false;

describe("the main page in the real app", { skip, timeout: 600_000 }, () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tamberlo-main-page-"));
  const standin = createStandin();
  const apps = [];
  after(async () => {
    for (const app of apps) await app.stop();
    await standin.close();
    fs.rmSync(home, { recursive: true, force: true });
  });

  async function start() {
    const app = await startApp({ env: { XDG_DATA_HOME: home } });
    apps.push(app);
    await app.switchToLabel("main");
    await app.waitForLoad();
    return app;
  }

  const byTestId = (id) => By.css(`[data-testid="${id}"]`);
  const log = () => standin.requests.filter((r) => !r.path.startsWith("/__standin/"));
  // The header's address is cut with an ellipsis when long; WebKit's WebDriver reads no visible text in an
  // element that clips its overflow, so the text is read from the page and the box checked to be drawn.
  const shownText = async (element) => {
    const { width, height } = await element.getRect();
    assert.ok(width > 0 && height > 0, "the element is drawn");
    return element.getDriver().executeScript("return arguments[0].textContent;", element);
  };

  test("sign in, restart, the session is restored; every REST call went through the shell's fetch", async () => {
    const { port } = await standin.listen(0);
    const backend = `http://localhost:${port}`;

    let app = await start();
    const { driver } = app;
    await driver.executeScript("localStorage.setItem('tamberlo_backend_url', arguments[0]);", backend);
    await driver.navigate().refresh();
    await app.waitForLoad();
    const email = await driver.wait(driverUntil.elementLocated(By.css('input[type="email"]')), 10000);
    await email.sendKeys(DEMO.email);
    await driver.findElement(By.css('input[type="password"]')).sendKeys(DEMO.password);
    await driver.findElement(By.css('button[type="submit"]')).click();
    const shown = await driver.wait(driverUntil.elementLocated(byTestId("user-email")), 10000);
    assert.equal(await shownText(shown), DEMO.email);
    const token = JSON.parse(await driver.executeScript("return localStorage.getItem('tamberlo_auth');")).token;
    await waitFor(() => log().some((r) => r.path === "/api/user/settings"), { what: "the settings sync" });

    const firstRun = log();
    assert.ok(firstRun.some((r) => r.method === "POST" && r.path === "/api/auth/login"));
    assert.deepEqual(
      firstRun.filter((r) => r.method === "OPTIONS"),
      [],
      "a CORS preflight means the web view's fetch was used",
    );
    assert.deepEqual(
      firstRun.filter((r) => r.headers.origin !== undefined).map((r) => r.path),
      [],
    );

    await app.stop();
    apps.length = 0;
    standin.requests.length = 0;

    app = await start();
    const restored = await app.driver.wait(driverUntil.elementLocated(byTestId("user-email")), 10000);
    assert.equal(await shownText(restored), DEMO.email);
    await waitFor(() => log().some((r) => r.path === "/api/auth/me"), { what: "the verification check" });
    const me = log().find((r) => r.path === "/api/auth/me");
    assert.equal(me.headers.authorization, `Bearer ${token}`);
    assert.deepEqual(
      log().filter((r) => r.method === "OPTIONS" || r.headers.origin !== undefined),
      [],
    );

    // Start-up, as the web view measured it: navigation start to the first render in the document.
    const firstRender = await app.driver.executeScript(
      "const e = performance.getEntriesByName('tamberlo:first-render')[0]; return e ? e.startTime : null;",
    );
    assert.equal(typeof firstRender, "number");
    console.log(`real app: first render ${Math.round(firstRender)} ms after navigation start`);
    const { authorization, ...otherHeaders } = me.headers; // the token stays out of the output
    console.log(
      `real app: headers of the restored verification check: ${JSON.stringify(otherHeaders)} (authorization: ${authorization ? "present" : "absent"})`,
    );
  });
});
