// The stand-in's path patterns and the library that every dictation adds to.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { createStandin } from '../../standin/server.mjs';
import { createControlServer } from '../../standin/lib/control.mjs';
import { wavFile } from '../../standin/lib/wav.mjs';

describe('stand-in routing and library', () => {
  let standin, control, base, controlBase;
  before(async () => {
    standin = createStandin();
    standin.routes.set('PUT /api/example/:id/part', (req, res, { params }) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(params));
    });
    const { port } = await standin.listen(0);
    control = createControlServer(standin);
    base = `http://127.0.0.1:${port}`;
    controlBase = `http://127.0.0.1:${await control.listen(0)}`;
  });
  after(async () => {
    await standin?.close();
    await control?.close();
  });

  test('a ":name" segment matches one decoded segment; other methods 405, other shapes 404', async () => {
    const cases = [
      ['PUT', '/api/example/a%2Fb%20c/part', 200, { id: 'a/b c' }],
      ['GET', '/api/example/x/part', 405],
      ['PUT', '/api/example//part', 404],
      ['PUT', '/api/example/x/y/part', 404],
      ['PUT', '/api/example/%E0%A4/part', 404],
    ];
    for (const [method, path, status, params] of cases) {
      const response = await fetch(base + path, { method });
      assert.equal(response.status, status, `${method} ${path}`);
      if (params) assert.deepEqual(await response.json(), params);
    }
  });

  test('a fault set for the pattern applies to every path it matches', async () => {
    await fetch(`${controlBase}/faults`, {
      method: 'POST',
      body: JSON.stringify({ route: 'PUT /api/example/:id/part', status: 503 }),
    });
    try {
      assert.equal((await fetch(`${base}/api/example/one/part`, { method: 'PUT' })).status, 503);
    } finally {
      await fetch(`${controlBase}/faults`, { method: 'DELETE' });
    }
  });

  test('a translated upload becomes a session, a transcription and a learn item; seeds add records', async () => {
    const form = new FormData();
    const pcm = Buffer.alloc(16000);
    for (let i = 0; i < 8000; i++) pcm.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / 16000)), i * 2);
    form.append('audio', new Blob([wavFile(pcm, 16000)]), 'recording.wav');
    const answer = await (
      await fetch(`${base}/api/transcribe?source_lang=fr&target_lang=en`, { method: 'POST', body: form })
    ).json();
    await fetch(`${controlBase}/library`, {
      method: 'POST',
      body: JSON.stringify({ sessions: [{ id: 'seeded', created_at: '2026-01-01T00:00:00Z' }] }),
    });
    const library = await (await fetch(`${controlBase}/library`)).json();
    assert.deepEqual(library.sessions.map((s) => s.id).sort(), [answer.session_id, 'seeded'].sort());
    assert.equal(library.transcriptions[0].id, answer.transcription_id);
    assert.equal(library.transcriptions[0].source_lang, 'fr');
    assert.deepEqual(
      library.learnItems.map(({ id, translated_text, learning_insights }) => ({ id, translated_text, learning_insights })),
      [{ id: answer.transcription_id, translated_text: answer.translated_text, learning_insights: null }],
    );
    assert.equal(
      (await fetch(`${controlBase}/library`, { method: 'POST', body: JSON.stringify({ sessions: [{}] }) })).status,
      400,
    );
    await fetch(`${controlBase}/library`, { method: 'DELETE' });
    assert.deepEqual(await (await fetch(`${controlBase}/library`)).json(), { sessions: [], transcriptions: [], learnItems: [] });
  });
});
