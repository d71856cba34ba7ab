// What the suites of the self-contained pages share: the build outputs they need, and the watch for policy
// violations and errors that every page must pass.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

export const fromRepo = (path) => fileURLToPath(new URL(`../../${path}`, import.meta.url));
export const DIST = fromRepo("dist/renderer");
export const CSP_HASHES = fromRepo("build/generated/csp-hashes.json");
export const GLOBAL_JS = fromRepo("build/shell-js/global.js");

/** Fails at once, with the command that makes it, when a build output is missing. */
export function requireBuilt(page = "", { cspHashes = true } = {}) {
  const needed = [
    [`${DIST}${page}`, "npm run build"],
    [GLOBAL_JS, "npm run build"],
    ...(cspHashes
      ? [
          [
            CSP_HASHES,
            "node shell/tools/embed-assets.mjs --dist dist/renderer --out build/generated/embedded_assets.cpp --namespace tamberlo",
          ],
        ]
      : []),
  ];
  for (const [file, how] of needed) {
    if (!existsSync(file)) throw new Error(`${file} is missing: run \`${how}\` first`);
  }
}

// Runs before any page script: records every policy violation the page reports.
export function recordViolations() {
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI, sample: e.sample });
  });
}

/** The console errors and uncaught errors of `page` from now on, as a list that fills as they come. */
export function collectErrors(page, origin) {
  const errors = [];
  page.on("console", (message) => {
    // Chromium asks every new origin for /favicon.ico, which the pages do not have (nor does the shell).
    if (message.type() !== "error" || message.location().url === `${origin}/favicon.ico`) return;
    errors.push(`${message.text()} (${message.location().url})`);
  });
  page.on("pageerror", (error) => errors.push(String(error)));
  return errors;
}

/** No policy violation (recorded by recordViolations) and none of the collected errors. */
export async function assertClean(page, errors, { waitMs }) {
  // Violation reports are queued as tasks, which run on real time whatever a fake clock does: give them a
  // moment to arrive before declaring none came.
  await sleep(waitMs);
  assert.deepEqual(await page.evaluate(() => window.__violations), [], "policy violations");
  assert.deepEqual(errors, [], "console errors");
}
