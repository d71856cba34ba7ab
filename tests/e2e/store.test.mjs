// The key-value store from the real main page of the real app: values set and saved come back after a
// restart with the same data folder, the file on disk is exactly the pretty-printed object, a damaged
// file is moved aside and logged, the automatic save and the orderly exit write without being asked.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { parseLogRecords, sleep, startOnMainPage, waitFor, x11 } from './lib/harness.mjs';

const IDENTIFIER = 'com.tamberlo.app';

// Data folders outlive one app (the harness removes its own folders when an app stops).
const homes = [];
after(() => {
  for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
});

function newDataHome(files = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlo-store-'));
  homes.push(home);
  const folder = path.join(home, IDENTIFIER);
  fs.mkdirSync(folder, { mode: 0o700 });
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), bytes);
  return { home, folder };
}

const startOn = (home) => startOnMainPage({ env: { XDG_DATA_HOME: home } });

// Calls a store operation from the page; answers the value, or fails with the page's rejection.
async function store(app, op, args) {
  const answer = await app.invoke(`plugin:store|${op}`, args);
  assert.equal(answer.ok, true, `store|${op} ${JSON.stringify(args)}: ${answer.error}`);
  return answer.value;
}

async function refused(app, op, args) {
  const answer = await app.invoke(`plugin:store|${op}`, args);
  assert.equal(answer.ok, false, `store|${op} ${JSON.stringify(args)} was accepted`);
  assert.equal(answer.errorType, 'string');
  assert.notEqual(answer.error, '');
  return answer.error;
}

const SETTINGS = { path: 'settings.json' };

describe('the settings file from the page', () => {
  test('set and save come back after a restart; the file is the exact pretty-printed object', async () => {
    const { home, folder } = newDataHome({ 'settings.json': '{"otherProgram":{"keep":[1,"two"]}}' });
    const file = path.join(folder, 'settings.json');
    const hotkey = { modifiers: ['ctrl', 'alt'], key: 'Space', label: 'Grüße 🎤' };

    const first = await startOn(home);
    try {
      await store(first, 'load', SETTINGS);
      assert.deepEqual(await store(first, 'get', { ...SETTINGS, key: 'otherProgram' }), {
        exists: true,
        value: { keep: [1, 'two'] },
      });
      await store(first, 'set', { ...SETTINGS, key: 'hotkey', value: hotkey });
      await store(first, 'save', SETTINGS);
      // The main page pushes its pipeline configuration into the same file: it may be there too.
      const text = fs.readFileSync(file, 'utf8');
      const written = JSON.parse(text);
      assert.equal(text, JSON.stringify(written, null, 2) + '\n', 'two-space pretty-printing, one member per line');
      delete written.pipeline_config;
      assert.deepEqual(written, {
        hotkey: { key: 'Space', label: 'Grüße 🎤', modifiers: ['ctrl', 'alt'] },
        otherProgram: { keep: [1, 'two'] },
      });
      assert.match(text, /"label": "Grüße 🎤"/, 'UTF-8 written as is');
      assert.equal(fs.statSync(folder).mode & 0o777, 0o700);
      assert.deepEqual(
        fs.readdirSync(folder).filter((name) => name.includes('settings')),
        ['settings.json'],
      );
    } finally {
      await first.stop();
    }

    const second = await startOn(home);
    try {
      await store(second, 'load', SETTINGS);
      const entries = (await store(second, 'entries', SETTINGS)).filter(([key]) => key !== 'pipeline_config');
      assert.deepEqual(entries, [
        ['hotkey', hotkey],
        ['otherProgram', { keep: [1, 'two'] }],
      ]);
    } finally {
      await second.stop();
    }
  });

  test('a damaged file is moved aside and logged, and the next save replaces it', async () => {
    const damaged = '{"hotkey": {"key": "F8"';
    const { home, folder } = newDataHome({ 'settings.json': damaged });
    const app = await startOn(home);
    try {
      // The set-up step reads the file at start: it is moved aside then, before anything can replace it.
      await store(app, 'load', SETTINGS);
      assert.equal(fs.readFileSync(path.join(folder, 'settings.json.bad'), 'utf8'), damaged);
      const startKeys = await store(app, 'keys', SETTINGS);
      assert.deepEqual(
        startKeys.filter((key) => key !== 'pipeline_config'),
        [],
      );
      const records = await waitFor(
        () => {
          const found = parseLogRecords(app.stderr()).filter((r) => r.target === 'shell::store');
          return found.length ? found : null;
        },
        { timeoutMs: 5000, what: 'the log record of the damaged file' },
      );
      assert.equal(records.length, 1);
      assert.equal(records[0].level, 'ERROR');
      assert.match(records[0].message, /settings\.json\.bad/);

      // A key of the test's own: the app saves its pipeline configuration whenever the page pushes one.
      await store(app, 'set', { ...SETTINGS, key: 'probe', value: { language: 'de' } });
      await store(app, 'save', SETTINGS);
      const saved = JSON.parse(fs.readFileSync(path.join(folder, 'settings.json'), 'utf8'));
      assert.deepEqual(saved.probe, { language: 'de' });
      assert.deepEqual(
        Object.keys(saved).filter((key) => key !== 'pipeline_config'),
        ['probe'],
      );
      assert.equal(fs.readFileSync(path.join(folder, 'settings.json.bad'), 'utf8'), damaged);
    } finally {
      await app.stop();
    }
  });
});

describe('saving without an explicit save', () => {
  test('the automatic save writes shortly after a change, and an orderly exit saves the rest', async () => {
    const { home, folder } = newDataHome();
    const app = await startOn(home);
    try {
      await store(app, 'load', { path: 'auto.json' });
      await store(app, 'set', { path: 'auto.json', key: 'k', value: 1 });
      await waitFor(() => fs.existsSync(path.join(folder, 'auto.json')), {
        timeoutMs: 3000,
        intervalMs: 20,
        what: 'the automatic save',
      });
      assert.deepEqual(JSON.parse(fs.readFileSync(path.join(folder, 'auto.json'), 'utf8')), { k: 1 });

      await store(app, 'load', { path: 'manual.json', options: { autoSave: false } });
      await store(app, 'set', { path: 'manual.json', key: 'k', value: 'at exit' });
      // A change of the automatic store after it, saved: had the manual one been saved by itself, it would be too.
      await store(app, 'set', { path: 'auto.json', key: 'k', value: 2 });
      await waitFor(() => JSON.parse(fs.readFileSync(path.join(folder, 'auto.json'), 'utf8')).k === 2, {
        timeoutMs: 3000,
        intervalMs: 20,
        what: 'the second automatic save',
      });
      assert.equal(fs.existsSync(path.join(folder, 'manual.json')), false, 'saved without automatic save');

      const windowId = await x11.waitForWindow('^Tamberlo$', { pid: app.pid });
      await x11.requestClose(windowId);
      assert.deepEqual(await app.waitForExit(10000), { code: 0, signal: null });
      assert.deepEqual(JSON.parse(fs.readFileSync(path.join(folder, 'manual.json'), 'utf8')), { k: 'at exit' });
    } finally {
      await app.stop();
    }
  });
});

describe('what the page may not do', () => {
  test('names outside the data folder are refused, and a failed save answers its text', async () => {
    const { home, folder } = newDataHome({ blocked: 'a file where a folder would be' });
    const app = await startOn(home);
    try {
      for (const name of ['../outside.json', '/tmp/outside.json', 'a/../../outside.json']) {
        assert.match(await refused(app, 'load', { path: name }), /inside the data folder/);
      }
      assert.equal(fs.existsSync(path.join(home, 'outside.json')), false);
      assert.match(await refused(app, 'get', { path: 'never.json', key: 'k' }), /not loaded/);

      const target = { path: 'blocked/settings.json' };
      await store(app, 'load', target);
      await store(app, 'set', { ...target, key: 'hotkey', value: 'F8' });
      const text = await refused(app, 'save', target);
      assert.ok(text.includes(path.join(folder, 'blocked')), text);
      assert.deepEqual(await store(app, 'get', { ...target, key: 'hotkey' }), { exists: true, value: 'F8' });
    } finally {
      await app.stop();
    }
  });
});
