// The stand-in's learning routes: the streamed insights (paced, from the seeded record or derived from the
// text), the explanation of a passage, and the one-shot generation that stores its record.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { createStandin } from '../../standin/server.mjs';
import { createControlServer } from '../../standin/lib/control.mjs';

const AUTH = { Authorization: 'Bearer any-token' };

describe('stand-in learning routes', () => {
  let standin, control, base, controlBase;
  before(async () => {
    standin = createStandin();
    base = `http://127.0.0.1:${(await standin.listen(0)).port}`;
    control = createControlServer(standin);
    controlBase = `http://127.0.0.1:${await control.listen(0)}`;
  });
  after(async () => {
    await standin?.close();
    await control?.close();
  });
  beforeEach(async () => {
    standin.library.clear();
    standin.requests.length = 0;
    standin.faults.clear();
    await fetch(`${base}/__standin/insights/reset`, { method: 'POST' });
    standin.library.seed({
      learnItems: [
        { id: 'plain/1', translated_text: 'The weather is lovely today', learning_insights: null },
        {
          id: 'seeded',
          translated_text: 'x',
          learning_insights: {
            grammar: [{ name: 'g1' }, { name: 'g2' }],
            vocabulary: [{ term: 'v1' }],
            difficulty: 'C1',
            topics: ['t'],
          },
        },
      ],
    });
  });

  const events = (text) =>
    text
      .split('\n')
      .filter((line) => line !== '')
      .map((line) => {
        assert.match(line, /^data: /);
        return JSON.parse(line.slice(6));
      });

  test('the stream sends the seeded items one line each, then meta and done, paced by the switch', async () => {
    const config = await fetch(`${base}/__standin/insights/config`, {
      method: 'POST',
      body: JSON.stringify({ itemDelayMs: 120 }),
    });
    assert.equal(config.status, 200);
    const response = await fetch(`${base}/api/learn/seeded/generate-stream`, { method: 'POST', headers: AUTH });
    assert.equal(response.status, 200);
    // Chunk by chunk: the first event is readable before the rest has been sent.
    const reader = response.body.getReader();
    const first = new TextDecoder().decode((await reader.read()).value);
    assert.deepEqual(
      events(first).map((e) => e.type),
      ['grammar_item'],
    );
    let rest = '';
    for (let chunk = await reader.read(); !chunk.done; chunk = await reader.read()) rest += new TextDecoder().decode(chunk.value);
    const all = [...events(first), ...events(rest)];
    assert.deepEqual(
      all.map((e) => e.type),
      ['grammar_item', 'grammar_item', 'vocabulary_item', 'meta', 'done'],
    );
    assert.deepEqual(all[3].data, { difficulty: 'C1', topics: ['t'] });
    const [entry] = standin.requests.filter((r) => r.path === '/api/learn/seeded/generate-stream');
    assert.equal(entry.insightsStream.finished, true);
    const gaps = entry.insightsStream.sent.slice(1).map((s, i) => s.at - entry.insightsStream.sent[i].at);
    assert.ok(
      gaps.every((gap) => gap >= 100),
      `gaps ${gaps}`,
    );
  });

  test('without a seeded record the items come from the text, and the record is stored on the learn item', async () => {
    const response = await fetch(`${base}/api/learn/${encodeURIComponent('plain/1')}/generate-stream`, {
      method: 'POST',
      headers: AUTH,
    });
    const all = events(await response.text());
    const done = all.at(-1);
    assert.equal(done.type, 'done');
    assert.equal(done.data.grammar[0].target_highlight, 'The');
    assert.deepEqual(
      done.data.vocabulary.map((v) => v.translation),
      ['weather', 'is', 'lovely', 'today'],
    );
    assert.deepEqual(standin.library.learnItems.get('plain/1').learning_insights, done.data);
  });

  test('generate accepts a JSON content type with an empty body and stores the record', async () => {
    const response = await fetch(`${base}/api/learn/plain%2F1/generate`, {
      method: 'POST',
      headers: { ...AUTH, 'Content-Type': 'application/json' },
    });
    assert.equal(response.status, 200);
    const { learning_insights } = await response.json();
    assert.equal(learning_insights.grammar.length, 1);
    assert.deepEqual(standin.library.learnItems.get('plain/1').learning_insights, learning_insights);
  });

  test('explain answers an explanation of the passage', async () => {
    const response = await fetch(`${base}/api/explain`, {
      method: 'POST',
      headers: { ...AUTH, 'Content-Type': 'application/json' },
      body: JSON.stringify({ transcription_id: 'plain/1', selected_text: 'weather is' }),
    });
    const { explanation } = await response.json();
    assert.equal(explanation.level, 'A2');
    assert.equal(explanation.literal, 'weather / is');
    assert.ok(explanation.alternatives.length > 0);
  });

  test('refusals: no token 401, unknown item 404, bad explain bodies 400; faults apply by pattern', async () => {
    const cases = [
      ['/api/learn/seeded/generate-stream', {}, undefined, 401],
      ['/api/learn/nope/generate-stream', AUTH, undefined, 404],
      ['/api/learn/nope/generate', AUTH, undefined, 404],
      ['/api/explain', AUTH, '{', 400],
      ['/api/explain', AUTH, '{"selected_text":"  "}', 400],
    ];
    for (const [path, headers, body, status] of cases) {
      const response = await fetch(base + path, { method: 'POST', headers, body });
      assert.equal(response.status, status, path);
      assert.equal(typeof (await response.json()).error, 'string');
    }
    await fetch(`${controlBase}/faults`, {
      method: 'POST',
      body: JSON.stringify({ route: 'POST /api/learn/:id/generate-stream', status: 503, body: { error: 'busy' } }),
    });
    const refused = await fetch(`${base}/api/learn/seeded/generate-stream`, { method: 'POST', headers: AUTH });
    assert.equal(refused.status, 503);
    assert.deepEqual(await refused.json(), { error: 'busy' });
  });
});
