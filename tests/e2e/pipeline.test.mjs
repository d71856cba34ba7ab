// The native dictation pipeline in the real app, driven from its real main page: the configuration's
// round trip and its persistence across a restart, the state the set-up step reports, the token's
// handling, and a native run as far as this build lets it go. The pill and text insertion come with
// the desktop integration; until then "show_overlay" fails with its placeholder text, so a start ends
// in "pipeline:error" at the stage "starting" (with the automatic fall-back to the legacy engine).

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { parseLogRecords, sleep, startApp, waitFor } from './lib/harness.mjs';

const IDENTIFIER = 'com.tamberlo.app';
const TOKEN = 'e2e-Secret-Token-7f3a';
const OVERLAY_PLACEHOLDER = 'show_overlay is not available in this build yet';

const homes = [];
after(() => {
  for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
});

function newDataHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlo-pipeline-'));
  homes.push(home);
  return home;
}

const settingsFile = (home) => path.join(home, IDENTIFIER, 'settings.json');

async function startOn(home) {
  const app = await startApp({ env: { XDG_DATA_HOME: home, TAMBERLO_LOG: 'info', TAMBERLO_LOG_STYLE: 'never' } });
  try {
    await app.switchToLabel('main');
    await app.waitForLoad();
  } catch (error) {
    await app.stop();
    throw error;
  }
  return app;
}

const pipelineEvents = (app) => app.events().filter((e) => e.event.startsWith('pipeline:'));

// The main page pushes its own configuration once it has read the native one, and again whenever a
// state event changes the engine it mirrors: wait until it has nothing left to send.
async function settle(app, quietMs = 1500) {
  let count = -1;
  let since = Date.now();
  await waitFor(
    () => {
      const now = pipelineEvents(app).length;
      if (now !== count) {
        count = now;
        since = Date.now();
      }
      return Date.now() - since >= quietMs;
    },
    { timeoutMs: 15000, intervalMs: 100, what: 'the pipeline events to settle' },
  );
}

async function call(app, cmd, args) {
  const answer = await app.invoke(cmd, args ?? {});
  assert.equal(answer.ok, true, `${cmd}: ${answer.error}`);
  return answer.value;
}

async function refused(app, cmd, args) {
  const answer = await app.invoke(cmd, args ?? {});
  assert.equal(answer.ok, false, `${cmd} was accepted: ${JSON.stringify(answer.value)}`);
  assert.equal(answer.errorType, 'string');
  return answer.error;
}

const SNAPSHOT_KEYS = ['runId', 'state', 'busy', 'recordingActive', 'lastError', 'engine', 'fallbackToLegacy', 'consecutiveFailures'];

// Engine and fall-back switch as the page already mirrors them, so this push starts no push of its own.
const SENT = {
  backendUrl: '  http://localhost:8787/ // ',
  sourceLang: ' DE ',
  targetLang: 'EN',
  mode: 'translation',
  dictationMode: true,
  autoReformulate: true,
  writingTone: ' casual ',
  writingFormat: '   ',
  engine: 'legacy',
  fallbackToLegacy: true,
  transcribeTimeoutMs: 12345,
};
const NORMALISED = {
  backendUrl: 'http://localhost:8787',
  sourceLang: 'de',
  targetLang: 'en',
  mode: 'translation',
  dictationMode: true,
  autoReformulate: true,
  writingTone: ' casual ',
  writingFormat: 'paragraph',
  engine: 'legacy',
  fallbackToLegacy: true,
  transcribeTimeoutMs: 12345,
};

describe('the native pipeline in the real app', () => {
  test('configuration: round trip, refusals, stored form and the state the set-up step reports', async () => {
    const home = newDataHome();
    const first = await startOn(home);
    try {
      // The set-up step's report comes before anything the page asked for.
      const setupEvent = pipelineEvents(first)[0];
      assert.ok(setupEvent, 'no pipeline:state from the set-up step');
      assert.equal(setupEvent.event, 'pipeline:state');
      assert.equal(setupEvent.target, null);
      assert.deepEqual(setupEvent.payload, {
        runId: null,
        state: 'idle',
        busy: false,
        recordingActive: false,
        lastError: null,
        engine: 'legacy',
        fallbackToLegacy: true,
        consecutiveFailures: 0,
      });
      await settle(first);

      assert.equal(await call(first, 'pipeline_set_config', { config: SENT }), null);
      assert.deepEqual(await call(first, 'pipeline_get_config'), NORMALISED);
      const lastState = pipelineEvents(first).at(-1);
      assert.equal(lastState.event, 'pipeline:state');
      assert.equal(lastState.payload.engine, 'legacy');

      // A refused value changes nothing, in memory or on disk.
      const { mode, ...missingMode } = SENT;
      assert.equal(
        await refused(first, 'pipeline_set_config', { config: missingMode }),
        'invalid args `config` for command `pipeline_set_config`: missing field `mode`',
      );
      assert.equal(
        await refused(first, 'pipeline_set_config', { config: { ...SENT, engine: 'Legacy' } }),
        'invalid args `config` for command `pipeline_set_config`: unknown variant `Legacy`, expected `legacy` or `native`',
      );
      assert.equal(
        await refused(first, 'pipeline_set_config', { config: { ...SENT, transcribeTimeoutMs: 45000.5 } }),
        'invalid args `config` for command `pipeline_set_config`: invalid type: floating point `45000.5`, expected u64',
      );
      assert.deepEqual(await call(first, 'pipeline_get_config'), NORMALISED);

      // Stored with the keys in ascending order.
      const stored = JSON.parse(fs.readFileSync(settingsFile(home), 'utf8')).pipeline_config;
      assert.deepEqual(Object.keys(stored), Object.keys(NORMALISED).sort());
      assert.deepEqual(stored, NORMALISED);
    } finally {
      await first.stop();
    }

    const second = await startOn(home);
    try {
      const setupEvent = pipelineEvents(second)[0];
      assert.equal(setupEvent.event, 'pipeline:state');
      assert.equal(setupEvent.payload.state, 'idle');
      assert.equal(setupEvent.payload.engine, 'legacy');
      assert.equal(setupEvent.payload.fallbackToLegacy, true);
      const records = parseLogRecords(second.stderr()).filter((r) => r.target === 'tamberlo_lib::orchestrator');
      assert.deepEqual(
        records.slice(0, 2).map((r) => `${r.level} ${r.message}`),
        ['INFO Pipeline engine: Legacy (loaded from settings.json)', 'INFO Pipeline engine active: Legacy'],
      );
      // The page re-pushes its own languages and URL after reading the native configuration, but it
      // keeps what only the native side holds: the stored time limit came back after the restart.
      await settle(second);
      const config = await call(second, 'pipeline_get_config');
      assert.equal(config.transcribeTimeoutMs, 12345);
      assert.equal(config.engine, 'legacy');
    } finally {
      await second.stop();
    }
  });

  test('a native run goes as far as this build allows, then falls back to the legacy engine', async () => {
    const home = newDataHome();
    const app = await startOn(home);
    try {
      await settle(app);
      assert.equal(await call(app, 'pipeline_set_config', { config: { ...SENT, engine: 'native' } }), null);
      await settle(app); // the page mirrors the engine and pushes once more
      assert.equal((await call(app, 'pipeline_get_config')).engine, 'native');
      assert.equal(await call(app, 'pipeline_set_auth', { token: `  ${TOKEN}\n` }), null);

      const snapshot = await call(app, 'pipeline_get_snapshot');
      assert.deepEqual(Object.keys(snapshot).sort(), [...SNAPSHOT_KEYS].sort());
      assert.equal(snapshot.state, 'idle');
      assert.equal(snapshot.engine, 'native');

      // Refusals send nothing.
      let before = pipelineEvents(app).length;
      assert.equal(await refused(app, 'pipeline_stop'), 'Cannot stop: pipeline is not recording');
      await sleep(300);
      assert.equal(pipelineEvents(app).length, before);

      assert.equal(await refused(app, 'pipeline_start'), OVERLAY_PLACEHOLDER);
      await waitFor(() => pipelineEvents(app).slice(before).some((e) => e.event === 'pipeline:error'), {
        what: 'pipeline:error',
      });
      const run = pipelineEvents(app).slice(before, before + 3);
      assert.deepEqual(
        run.map((e) => [e.event, e.payload.state ?? e.payload.stage, e.payload.runId]),
        [
          ['pipeline:state', 'starting', 'run-1'],
          ['pipeline:state', 'error', 'run-1'],
          ['pipeline:error', 'starting', 'run-1'],
        ],
      );
      assert.equal(run[0].payload.engine, 'native');
      assert.equal(run[0].payload.busy, true);
      assert.equal(run[1].payload.engine, 'legacy', 'the state before the error already shows the fall-back');
      assert.equal(run[1].payload.lastError, `overlay show failed: ${OVERLAY_PLACEHOLDER}`);
      assert.equal(run[1].payload.consecutiveFailures, 1);
      assert.deepEqual(run[2].payload, {
        runId: 'run-1',
        stage: 'starting',
        message: `overlay show failed: ${OVERLAY_PLACEHOLDER}`,
        fallbackLegacy: true,
      });
      await settle(app);

      // The fall-back is stored; a second failure counts, without a second fall-back.
      assert.equal(JSON.parse(fs.readFileSync(settingsFile(home), 'utf8')).pipeline_config.engine, 'legacy');
      before = pipelineEvents(app).length;
      assert.equal(await refused(app, 'pipeline_toggle'), OVERLAY_PLACEHOLDER);
      await waitFor(() => pipelineEvents(app).slice(before).some((e) => e.event === 'pipeline:error'), {
        what: 'the second pipeline:error',
      });
      const second = pipelineEvents(app).slice(before).find((e) => e.event === 'pipeline:error');
      assert.equal(second.payload.runId, 'run-2');
      assert.equal(second.payload.fallbackLegacy, false);
      const failed = await call(app, 'pipeline_get_snapshot');
      assert.equal(failed.state, 'error');
      assert.equal(failed.runId, 'run-2');
      assert.equal(failed.consecutiveFailures, 2);
      assert.equal(failed.lastError, `overlay show failed: ${OVERLAY_PLACEHOLDER}`);
      assert.equal(failed.busy, false);

      const records = parseLogRecords(app.stderr()).filter((r) => r.target === 'tamberlo_lib::orchestrator');
      const messages = records.map((r) => `${r.level} ${r.message}`);
      assert.ok(messages.includes(`INFO pipeline_set_auth: token set (len=${TOKEN.length})`), messages.join('\n'));
      assert.equal(messages.filter((m) => m === 'WARN Pipeline auto-fallback activated: switched engine to legacy').length, 1);
      assert.ok(!fs.readFileSync(app.tapFile, 'utf8').includes(TOKEN), 'the token reached the event tap');
    } finally {
      await app.stop();
    }
    // The token is never written anywhere.
    assert.ok(!app.stderr().includes(TOKEN), 'the token reached standard error');
    assert.ok(!fs.readFileSync(settingsFile(home), 'utf8').includes(TOKEN), 'the token reached settings.json');
  });
});
