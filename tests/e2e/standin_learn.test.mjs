// The stand-in's learn and history routes over its library: paging, newest first, the session summaries
// the history lists, a session's transcriptions oldest first, the refusals, and a fault held on one path.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { createStandin } from '../../standin/server.mjs';

describe('stand-in learn and history routes', () => {
  let standin, base;
  const auth = { Authorization: 'Bearer token' };
  const get = async (path, headers = auth) => {
    const response = await fetch(base + path, { headers });
    return { status: response.status, body: await response.json() };
  };

  before(async () => {
    standin = createStandin();
    base = `http://127.0.0.1:${(await standin.listen(0)).port}`;
  });
  after(() => standin?.close());
  beforeEach(() => {
    standin.library.clear();
    standin.faults.clear();
  });

  test('learn items: newest first, fifteen a page by default, the number of pages', async () => {
    const at = (i) => new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString();
    standin.library.seed({
      learnItems: Array.from({ length: 31 }, (_, i) => ({ id: `i${i}`, source_text: `t${i}`, created_at: at(i) })),
    });
    const first = await get('/api/learn');
    assert.equal(first.status, 200);
    assert.deepEqual(first.body.pagination, { page: 1, limit: 15, total: 31, pages: 3 });
    assert.deepEqual(
      first.body.items.slice(0, 2).map((item) => item.id),
      ['i30', 'i29'],
    );
    const last = await get('/api/learn?page=3&limit=15');
    assert.deepEqual(
      last.body.items.map((item) => item.id),
      ['i0'],
    );
    assert.deepEqual((await get('/api/learn?page=9')).body.items, []);
    const empty = (standin.library.clear(), await get('/api/learn'));
    assert.deepEqual(empty.body, { items: [], pagination: { page: 1, limit: 15, total: 0, pages: 1 } });
  });

  test('refusals: no bearer token, paging values out of range, an unknown session', async () => {
    const cases = [
      ['/api/learn', {}, 401],
      ['/api/history', { Authorization: 'Basic x' }, 401],
      ['/api/history/s/transcriptions', {}, 401],
      ['/api/learn?page=0', auth, 400],
      ['/api/learn?limit=101', auth, 400],
      ['/api/history?page=1.5', auth, 400],
      ['/api/history?limit=x', auth, 400],
      ['/api/history/nope/transcriptions', auth, 404],
    ];
    for (const [path, headers, status] of cases) assert.equal((await get(path, headers)).status, status, path);
  });

  test('a dictation shows up as a session summary and its transcription; seeded ones as seeded', async () => {
    standin.library.recordDictation({
      sessionId: 'live',
      transcriptionId: 'tr',
      sourceText: 'hello',
      translatedText: '[en] hello',
      mode: 'translation',
      sourceLang: 'fr',
      targetLang: 'en',
    });
    standin.library.seed({
      sessions: [{ id: 'old', created_at: '2020-01-01T00:00:00Z' }],
      transcriptions: [
        {
          id: 'b',
          session_id: 'old',
          source_text: 'second',
          mode: 'transcription',
          source_lang: 'es',
          created_at: '2020-01-01T00:02:00Z',
        },
        {
          id: 'a',
          session_id: 'old',
          source_text: 'first',
          mode: 'transcription',
          source_lang: 'es',
          created_at: '2020-01-01T00:01:00Z',
        },
      ],
    });
    const { body } = await get('/api/history?limit=10');
    assert.deepEqual(body.pagination, { page: 1, limit: 10, total: 2, pages: 1 });
    assert.deepEqual(
      body.sessions.map(({ created_at, ...rest }) => rest),
      [
        { id: 'live', mode: 'translation', source_lang: 'fr', target_lang: 'en', transcription_count: 1 },
        // A seeded session without mode or languages takes its earliest transcription's.
        { id: 'old', mode: 'transcription', source_lang: 'es', target_lang: null, transcription_count: 2 },
      ],
    );
    const live = await get('/api/history/live/transcriptions');
    assert.deepEqual(Object.keys(live.body.transcriptions[0]).sort(), [
      'created_at',
      'explanation',
      'id',
      'mode',
      'reformulated_source_text',
      'session_id',
      'source_lang',
      'source_text',
      'target_lang',
      'translated_text',
      'writing_format',
      'writing_tone',
    ]);
    const old = await get('/api/history/old/transcriptions');
    assert.deepEqual(
      old.body.transcriptions.map((t) => t.id),
      ['a', 'b'],
    );
  });

  test("a fault on one session's path holds only that session's answer", async () => {
    standin.library.seed({
      sessions: [
        { id: 'slow', created_at: '2026-01-01T00:00:00Z' },
        { id: 'fast', created_at: '2026-01-01T00:00:00Z' },
      ],
    });
    standin.faults.set({ route: 'GET /api/history/slow/transcriptions', delayMs: 400, hang: false, drop: false });
    const started = Date.now();
    const order = [];
    await Promise.all([
      get('/api/history/slow/transcriptions').then(() => order.push('slow')),
      get('/api/history/fast/transcriptions').then(() => order.push('fast')),
    ]);
    assert.deepEqual(order, ['fast', 'slow']);
    assert.ok(Date.now() - started >= 400);
    assert.equal(
      standin.requests.find((r) => r.path === '/api/history/slow/transcriptions').fault,
      'GET /api/history/slow/transcriptions',
    );
  });
});
