// The stand-in's flashcard deck and panel explanation routes.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { createStandin } from '../../standin/server.mjs';

const AUTH = { Authorization: 'Bearer test-token' };
const card = (termKey, fields = {}) => ({ termKey, term: termKey, clientUpdatedAt: 10, deleted: false, interval: 0, ...fields });

describe('stand-in flashcards', () => {
  let standin, base;
  const call = async (method, path, body, headers = AUTH) => {
    const response = await fetch(base + path, {
      method,
      headers: { ...headers, ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: response.status, body: await response.json() };
  };
  const deck = async () => (await call('GET', '/api/flashcards?since=0')).body.cards;
  before(async () => {
    standin = createStandin();
    base = `http://127.0.0.1:${(await standin.listen(0)).port}`;
  });
  after(() => standin?.close());
  beforeEach(() => call('POST', '/__standin/flashcards/reset', {}));

  test('sync upserts by termKey: the newest clientUpdatedAt wins, older versions are ignored', async () => {
    assert.deepEqual((await call('POST', '/api/flashcards/sync', { cards: [card('a'), card('b')] })).body, {
      stored: 2,
      ignored: 0,
    });
    const answer = await call('POST', '/api/flashcards/sync', {
      cards: [card('a', { clientUpdatedAt: 20, interval: 6 }), card('b', { clientUpdatedAt: 5, interval: 9 })],
    });
    assert.deepEqual(answer.body, { stored: 1, ignored: 1 });
    assert.deepEqual(
      (await deck()).map((c) => [c.termKey, c.interval]),
      [
        ['a', 6],
        ['b', 0],
      ],
    );
  });

  test('a stored card without a change time is replaced by a dated one', async () => {
    await call('POST', '/__standin/flashcards/seed', { cards: [{ termKey: 'old', term: 'old' }] });
    const answer = await call('POST', '/api/flashcards/sync', { cards: [card('old', { interval: 1 })] });
    assert.deepEqual(answer.body, { stored: 1, ignored: 0 });
    assert.deepEqual(
      (await deck()).map((c) => [c.termKey, c.interval]),
      [['old', 1]],
    );
  });

  test('the delete switch marks a card deleted; pulls still carry it; deleted:false revives it', async () => {
    await call('POST', '/api/flashcards/sync', { cards: [card('a', { clientUpdatedAt: 50 })] });
    await call('POST', '/__standin/flashcards/delete', { termKey: 'a' });
    assert.deepEqual(
      (await deck()).map((c) => [c.termKey, c.deleted]),
      [['a', true]],
    );
    await call('POST', '/api/flashcards/sync', { cards: [card('a', { clientUpdatedAt: 40 })] });
    assert.deepEqual(
      (await deck()).map((c) => [c.termKey, c.deleted]),
      [['a', false]],
    );
  });

  test('since gives only the cards changed on the server after it', async () => {
    await call('POST', '/api/flashcards/sync', { cards: [card('a')] });
    const mark = Date.now() + 1_000_000_000; // after every change so far
    assert.deepEqual((await call('GET', `/api/flashcards?since=${mark}`)).body.cards, []);
    assert.equal((await deck()).length, 1);
  });

  test('requests without a bearer token or with a bad body are refused', async () => {
    assert.equal((await call('GET', '/api/flashcards?since=0', undefined, {})).status, 401);
    assert.equal((await call('POST', '/api/flashcards/sync', { nope: 1 })).status, 400);
    assert.equal((await call('POST', '/api/explain/selection', { selected_text: ' ' })).status, 400);
  });

  test('the explanation is made from the selection', async () => {
    const { status, body } = await call('POST', '/api/explain/selection', {
      selected_text: 'the cat',
      source_text: 'le chat',
      translated_text: 'the cat sleeps',
      source_lang: 'fr',
      target_lang: 'en',
    });
    assert.equal(status, 200);
    assert.equal(body.explanation.literal, 'literally: the cat');
    assert.deepEqual(body.explanation.alternatives, ['the cat (alt 1)', 'the cat (alt 2)']);
  });
});
