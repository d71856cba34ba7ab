// The three windows in one web process: the pill and the panel add no process to the tree, each
// page keeps its own bridge and its sockets, and when the shared process dies every window loads its page again.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startApp, startStandin, waitFor } from './lib/harness.mjs';
import { processTree } from '../../bench/footprint.mjs';

const webProcesses = (app) => processTree(app.pid).filter((process) => process.name.startsWith('WebKitWebProces'));

async function call(app, cmd, args) {
  const answer = await app.invoke(cmd, args ?? {});
  assert.equal(answer.ok, true, `${cmd}: ${answer.error}`);
  return answer.value;
}

describe('one web process for the windows', { timeout: 600_000 }, () => {
  let app;
  let standin;
  before(async () => {
    standin = await startStandin();
    app = await startApp({ eventTap: false, env: { TAMBERLO_LOG: 'warn', TAMBERLO_LOG_STYLE: 'never' } });
    await app.switchToLabel('main');
    await app.waitForLoad();
  });
  after(async () => {
    await app?.stop();
    await standin?.stop();
  });

  test("the pill and the panel share the main page's web process, each with its own bridge", async () => {
    const [first] = await waitFor(() => (webProcesses(app).length > 0 ? webProcesses(app) : null), { what: 'a web process' });
    await call(app, 'show_recording_overlay');
    await call(app, 'show_translation_panel');
    for (const label of ['overlay', 'panel', 'main']) {
      await app.switchToLabel(label);
      await app.waitForLoad();
      // The label comes from the view's own bridge: a shared content manager would give one label for all.
      assert.equal(await app.driver.executeScript('return window.__TAMBERLO_INTERNALS__.metadata.currentWindow.label;'), label);
      assert.equal((await app.invoke('plugin:app|version')).ok, true, `a command from ${label}`);
    }
    assert.deepEqual(
      webProcesses(app).map((process) => process.pid),
      [first.pid],
    );
  });

  test("a socket from the panel's page in the shared process carries messages both ways", async () => {
    await app.switchToLabel('panel');
    const outcome = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const ws = new WebSocket('ws://localhost:' + arguments[0] + '/ws/transcribe?source_lang=fr');
       const seen = [];
       ws.onopen = () => ws.send(JSON.stringify({ type: 'auth', token: 'not-a-token' }));
       ws.onmessage = (event) => seen.push(JSON.parse(event.data));
       ws.onclose = (event) => done({ seen, code: event.code });
       ws.onerror = () => seen.push('error');`,
      standin.port,
    );
    assert.deepEqual(outcome, { seen: [{ type: 'error', message: 'Invalid or expired token' }], code: 1008 });
  });

  test('a crashed web process is replaced and every page loads again', async () => {
    await app.switchToLabel('main');
    await app.driver.executeScript('window.__beforeCrash = true;');
    const [old] = webProcesses(app);
    process.kill(old.pid, 'SIGKILL');
    const [fresh] = await waitFor(
      () => {
        const now = webProcesses(app);
        return now.length === 1 && now[0].pid !== old.pid ? now : null;
      },
      { what: 'a new web process' },
    );
    assert.notEqual(fresh.pid, old.pid);
    await app.newSession();
    for (const label of ['main', 'overlay', 'panel']) {
      await app.switchToLabel(label, { timeoutMs: 20000 });
      await app.waitForLoad({ timeoutMs: 20000 });
      assert.equal((await app.invoke('plugin:app|version')).ok, true, `a command from ${label} after the crash`);
    }
    await app.switchToLabel('main');
    assert.equal(await app.driver.executeScript('return window.__beforeCrash === undefined;'), true, 'a new document');
    assert.match(app.stderr(), /web process of window main ended \(crash\): reloading its page/);
    assert.doesNotMatch(app.stderr(), /CRITICAL/);
    assert.equal(app.hasExited(), false);
  });
});
