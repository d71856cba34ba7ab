// The native dictation pipeline in the real app, driven from its real main page: the configuration's
// round trip and its persistence across a restart, the state the set-up step reports, the token's
// handling, and whole native runs against the stand-in: the tone played into the test session's
// microphone comes back as text typed into another application.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { SESSION_SINK, keepMonitorLive, makeTone, play } from './lib/audio.mjs';
import { parseLogRecords, sleep, startOnMainPage, startStandin, waitFor } from './lib/harness.mjs';
import { startTextTarget } from './lib/text-target.mjs';
import { assertRecordingLength, standinControl } from './lib/session.mjs';

const IDENTIFIER = 'com.tamberlo.app';
const TOKEN = 'e2e-Secret-Token-7f3a';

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

const startOn = (home) => startOnMainPage({ env: { XDG_DATA_HOME: home, TAMBERLO_LOG: 'info', TAMBERLO_LOG_STYLE: 'never' } });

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

const SNAPSHOT_KEYS = [
  'runId',
  'state',
  'busy',
  'recordingActive',
  'lastError',
  'engine',
  'fallbackToLegacy',
  'consecutiveFailures',
];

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

  test('a native run records, uploads, types the answer and returns to idle; failures fall back once', async () => {
    const home = newDataHome();
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlo-native-run-'));
    homes.push(dir);
    const tone = path.join(dir, 'tone.wav');
    await makeTone(tone, 2);
    const standin = await startStandin();
    const control = standinControl(standin);
    const monitor = await keepMonitorLive(dir, SESSION_SINK);
    const app = await startOn(home);
    let target = null;
    const backendUrl = `http://localhost:${standin.port}`;
    try {
      // The page pushes its own backend URL with every configuration it sends: point it at the stand-in.
      await app.driver.executeScript("localStorage.setItem('tamberlo_backend_url', arguments[0]);", backendUrl);
      await app.driver.navigate().refresh();
      await app.waitForLoad();
      await settle(app);
      const config = { ...SENT, backendUrl, engine: 'native' };
      assert.equal(await call(app, 'pipeline_set_config', { config }), null);
      await settle(app); // the page mirrors the engine and pushes once more
      assert.equal((await call(app, 'pipeline_get_config')).engine, 'native');

      // Refusals send nothing.
      let before = pipelineEvents(app).length;
      assert.equal(await refused(app, 'pipeline_stop'), 'Cannot stop: pipeline is not recording');
      // Nothing may follow the refusal: a negative check, so a short wait of time after its answer.
      await sleep(300);
      assert.equal(pipelineEvents(app).length, before);

      // The whole road: the tone is recorded, uploaded, and the answer typed into the focused entry.
      assert.equal(await call(app, 'pipeline_set_auth', { token: `  ${TOKEN}\n` }), null);
      target = await startTextTarget('pipeline-target');
      // The page keeps pushing the user's own languages: the run uses whatever is in force now.
      const inForce = await call(app, 'pipeline_get_config');
      const translating = inForce.mode === 'translation' && inForce.targetLang !== '';
      before = pipelineEvents(app).length;
      const startedAt = Date.now();
      assert.equal(await call(app, 'pipeline_start'), 'run-1');
      await play(SESSION_SINK, tone);
      assert.equal(await call(app, 'pipeline_stop'), 'run-1');
      const windowMs = Date.now() - startedAt;
      await waitFor(
        () =>
          pipelineEvents(app)
            .slice(before)
            .some((e) => e.payload.state === 'idle'),
        {
          timeoutMs: 20000,
          what: `the run to return to idle: ${JSON.stringify(
            pipelineEvents(app)
              .slice(before)
              .map((e) => [e.event, e.payload.state ?? e.payload.message]),
          )}`,
        },
      );
      const run = pipelineEvents(app).slice(before);
      assert.deepEqual(
        run.map((e) => [e.event, e.payload.state ?? null, e.payload.runId]),
        [
          ['pipeline:state', 'starting', 'run-1'],
          ['pipeline:state', 'recording', 'run-1'],
          ['pipeline:state', 'stopping', 'run-1'],
          ['pipeline:state', 'transcribing', 'run-1'],
          ['pipeline:state', 'pasting', 'run-1'],
          ['pipeline:state', 'done', 'run-1'],
          ['pipeline:result', null, 'run-1'],
          ['pipeline:state', 'idle', null],
        ],
      );
      const result = run[6].payload;
      assert.match(result.sourceText, /^\d+\.\d\d s, 440 Hz$/);
      // The whole two seconds of tone played while recording, and no more than the run's time was recorded.
      assertRecordingLength(result.sourceText, { holdMs: 2000, windowMs });
      assert.equal(result.translatedText, translating ? `[${inForce.targetLang}] ${result.sourceText}` : null);
      assert.equal(result.pasted, true);
      const typed = result.translatedText ?? result.sourceText;
      await waitFor(() => target.text() === typed, { what: `"${typed}" in the target entry` });
      const typedAt = Date.now();

      const uploads = await control.uploads();
      assert.equal(uploads.length, 1);
      assert.equal(uploads[0].headers.authorization, `Bearer ${TOKEN}`);
      const query = new URLSearchParams(uploads[0].query);
      assert.equal(query.get('source_lang'), inForce.sourceLang);
      assert.equal(query.get('target_lang'), translating ? inForce.targetLang : null);
      assert.equal(uploads[0].parts[0].name, 'audio');

      // A backend failure ends the run with the error, after the state already shows the fall-back.
      await control.fault({ route: 'POST /api/transcribe', status: 500, body: 'server down' });
      before = pipelineEvents(app).length;
      // Time itself: past the 3 s repeat guard of text insertion, counted from the paste, so only the backend
      // can fail.
      await sleep(Math.max(0, typedAt + 3100 - Date.now()));
      assert.equal(await call(app, 'pipeline_toggle'), 'run-2');
      await waitFor(
        () =>
          pipelineEvents(app)
            .slice(before)
            .some((e) => e.payload.state === 'recording' && e.payload.runId === 'run-2'),
        {
          what: 'run-2 recording',
        },
      );
      // Audio to upload: the recorder tells nothing of the samples it holds, so the tone is played through.
      await play(SESSION_SINK, tone);
      assert.equal(await call(app, 'pipeline_toggle'), 'run-2');
      await waitFor(
        () =>
          pipelineEvents(app)
            .slice(before)
            .some((e) => e.event === 'pipeline:error'),
        {
          timeoutMs: 20000,
          what: 'pipeline:error',
        },
      );
      const failed = pipelineEvents(app).slice(before);
      const errorAt = failed.findIndex((e) => e.event === 'pipeline:error');
      assert.equal(failed[errorAt - 1].payload.state, 'error');
      assert.equal(failed[errorAt - 1].payload.engine, 'legacy', 'the state before the error shows the fall-back');
      assert.deepEqual(failed[errorAt].payload, {
        runId: 'run-2',
        stage: 'transcribing',
        message: 'Transcription backend error (500 Internal Server Error): server down',
        fallbackLegacy: true,
      });
      await settle(app);
      assert.equal(JSON.parse(fs.readFileSync(settingsFile(home), 'utf8')).pipeline_config.engine, 'legacy');

      // Without a token the recording is made but never uploaded; a second failure does not fall back again.
      const uploadsSoFar = (await control.uploads()).length;
      assert.equal(await call(app, 'pipeline_clear_auth'), null);
      before = pipelineEvents(app).length;
      assert.equal(await call(app, 'pipeline_start'), 'run-3');
      await waitFor(
        () =>
          pipelineEvents(app)
            .slice(before)
            .some((e) => e.payload.state === 'recording' && e.payload.runId === 'run-3'),
        {
          what: 'run-3 recording',
        },
      );
      // As for run-2: samples first, or the stop fails before it looks for the token.
      await play(SESSION_SINK, tone);
      assert.equal(await refused(app, 'pipeline_stop'), 'Authentication token is missing');
      await waitFor(
        () =>
          pipelineEvents(app)
            .slice(before)
            .some((e) => e.event === 'pipeline:error'),
        {
          what: 'the missing-token error',
        },
      );
      const missing = pipelineEvents(app).slice(before);
      assert.deepEqual(
        missing.map((e) => [e.event, e.payload.state ?? e.payload.stage ?? e.payload.permission]),
        [
          ['pipeline:state', 'starting'],
          ['pipeline:state', 'recording'],
          ['pipeline:state', 'stopping'],
          ['pipeline:permission-required', 'auth'],
          ['pipeline:state', 'error'],
          ['pipeline:error', 'transcribing'],
        ],
      );
      assert.equal(missing.at(-1).payload.fallbackLegacy, false, 'the engine fell back once already');
      assert.equal(missing.at(-2).payload.consecutiveFailures, 2);
      assert.equal((await control.uploads()).length, uploadsSoFar);

      const messages = parseLogRecords(app.stderr())
        .filter((r) => r.target === 'tamberlo_lib::orchestrator')
        .map((r) => `${r.level} ${r.message}`);
      assert.ok(messages.includes(`INFO pipeline_set_auth: token set (len=${TOKEN.length})`), messages.join('\n'));
      assert.equal(messages.filter((m) => m === 'WARN Pipeline auto-fallback activated: switched engine to legacy').length, 1);
      assert.ok(!fs.readFileSync(app.tapFile, 'utf8').includes(TOKEN), 'the token reached the event tap');
    } finally {
      await target?.stop();
      await app.stop();
      await monitor.stop();
      await standin.stop();
    }
    // The token is never written anywhere.
    assert.ok(!app.stderr().includes(TOKEN), 'the token reached standard error');
    assert.ok(!fs.readFileSync(settingsFile(home), 'utf8').includes(TOKEN), 'the token reached settings.json');
  });
});
