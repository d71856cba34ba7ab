// The stand-in backend as its peers see it: both loopback addresses, CORS for the app's
// origin, and the request log the other suites read.

import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { startStandin, waitFor } from './lib/harness.mjs';

// fetch() hides CORS headers and refuses some methods; a raw request shows what was sent.
function request(host, port, { method = 'GET', path = '/', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host, port, method, path, headers, agent: false }, (res) => {
      let text = '';
      res.setEncoding('utf8').on('data', (chunk) => (text += chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.once('error', reject);
    req.end(body);
  });
}

describe('stand-in backend', () => {
  let standin;
  before(async () => {
    standin = await startStandin();
  });
  after(async () => {
    await standin?.stop();
  });

  test('answers /health on 127.0.0.1 and ::1 on the same port', async () => {
    assert.deepEqual(standin.addresses, ['127.0.0.1', '::1']);
    for (const host of ['127.0.0.1', '::1']) {
      const response = await request(host, standin.port, { path: '/health' });
      assert.equal(response.status, 200, host);
      assert.deepEqual(JSON.parse(response.text), { ok: true });
      assert.match(response.headers['content-type'], /^application\/json/);
    }
  });

  test('echoes the caller origin and answers preflights', async () => {
    const origin = 'tamberlo://localhost';
    const preflight = await request('127.0.0.1', standin.port, {
      method: 'OPTIONS',
      path: '/anything',
      headers: {
        Origin: origin,
        'Access-Control-Request-Method': 'POST',
        'Access-Control-Request-Headers': 'authorization, content-type',
      },
    });
    assert.equal(preflight.status, 204);
    assert.equal(preflight.headers['access-control-allow-origin'], origin);
    assert.match(preflight.headers['access-control-allow-methods'], /\bPOST\b/);
    assert.equal(preflight.headers['access-control-allow-headers'], 'authorization, content-type');

    const simple = await request('127.0.0.1', standin.port, { path: '/health', headers: { Origin: 'null' } });
    assert.equal(simple.headers['access-control-allow-origin'], 'null');
    const noOrigin = await request('127.0.0.1', standin.port, { path: '/health' });
    assert.equal(noOrigin.headers['access-control-allow-origin'], undefined);
  });

  test('unknown paths are 404, a known path with another method 405', async () => {
    assert.equal((await request('127.0.0.1', standin.port, { path: '/nope' })).status, 404);
    assert.equal((await request('127.0.0.1', standin.port, { method: 'POST', path: '/health' })).status, 405);
  });

  test('keeps every request in its log, without its own log reads, until cleared', async () => {
    await standin.clearLog();
    await request('127.0.0.1', standin.port, {
      method: 'POST',
      path: '/v1/thing?a=1',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer t' },
      body: '{"x":1}',
    });
    await request('::1', standin.port, { path: '/health' });
    const log = await standin.log();
    assert.deepEqual(
      log.map(({ method, path, query, body, remoteAddress }) => ({ method, path, query, body, remoteAddress })),
      [
        { method: 'POST', path: '/v1/thing', query: '?a=1', body: '{"x":1}', remoteAddress: '127.0.0.1' },
        { method: 'GET', path: '/health', query: '', body: '', remoteAddress: '::1' },
      ],
    );
    assert.equal(log[0].headers.authorization, 'Bearer t');
    await standin.clearLog();
    assert.deepEqual(await standin.log(), []);
  });

  test('its start line names the address and the account to sign in with', () => {
    const line = JSON.parse(
      standin
        .stdout()
        .split('\n')
        .find((text) => text.includes('"listening"')),
    );
    assert.equal(line.url, `http://localhost:${standin.port}`);
    assert.equal(line.account, 'demo@tamberlo.test / password123');
    assert.match(line.registration, /any new address/);
  });

  test('a new registration is verified by itself after a short delay; the control route switches that off', async () => {
    const base = `http://127.0.0.1:${standin.port}`;
    const post = (path, body) =>
      fetch(`${base}${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    const verified = async (email) =>
      (await (await fetch(`${base}/__standin/auth/state`)).json()).users.find((u) => u.email === email)?.email_verified;

    const registered = await post('/api/auth/register', { email: 'new@example.org', password: 'password123' });
    assert.equal(registered.status, 201);
    assert.equal((await registered.json()).user.email_verified, false);
    const since = Date.now();
    await waitFor(() => verified('new@example.org'), { timeoutMs: 10000, what: 'the automatic verification' });
    assert.ok(Date.now() - since >= 2000, 'verified only after the delay');
    const login = await post('/api/auth/login', { email: 'new@example.org', password: 'password123' });
    assert.equal((await login.json()).user.email_verified, true);

    // Tests keep a registration pending and verify it themselves.
    assert.equal((await post('/__standin/auth/config', { autoVerifyMs: null })).status, 200);
    await post('/api/auth/register', { email: 'manual@example.org', password: 'password123' });
    const state = await (await fetch(`${base}/__standin/auth/state`)).json();
    assert.equal(state.config.autoVerifyMs, null);
    assert.equal(await verified('manual@example.org'), false);
    assert.equal((await post('/__standin/auth/verify', { email: 'manual@example.org' })).status, 200);
    assert.equal(await verified('manual@example.org'), true);
    await post('/__standin/auth/reset', {});
  });
});
