// The flashcard deck and the floating panel's explanation for the stand-in backend. One deck, kept in memory
// by termKey, for whoever sends a bearer token.
//
//   GET  /api/flashcards?since=N     {cards}: every card, deleted ones included, whose last change on the server
//                                    is after N (ms; 0 gives the whole deck)
//   POST /api/flashcards/sync {cards}   upserts by termKey: a card replaces the stored one when its
//                                    clientUpdatedAt is newer (a missing one counts as 0), or when the stored
//                                    one is deleted and the card
//                                    comes with deleted false (a card added again after its removal);
//                                    answers {stored, ignored}
//   POST /api/explain/selection {selected_text, source_text, translated_text, source_lang, target_lang}
//                                    {explanation: {level, literal, structure, explanation, alternatives}}, made
//                                    from the selected text so a test can tell what was asked
//
// Test controls (not logged, under /__standin/flashcards/):
//   GET  deck                        {cards}
//   POST seed {cards}                adds or replaces cards by termKey, as given
//   POST delete {termKey}            marks the card deleted, as the backend does when the user removes it
//   POST reset                       empties the deck
// Status, body, delay, hang and drop faults are the server's per-route switches (lib/faults.mjs).

import { sendJson, parseJson, hasBearer } from '../lib/http.mjs';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const unauthorized = (res) => sendJson(res, 401, { error: 'Unauthorized' });

export function registerFlashcardRoutes(routes) {
  const deck = new Map(); // termKey -> {card, serverUpdatedAt}
  let clock = 0;
  // Server change times strictly increase, so "since" never misses a change made in the same millisecond.
  const tick = () => (clock = Math.max(clock + 1, Date.now()));

  function store(card) {
    deck.set(card.termKey, { card, serverUpdatedAt: tick() });
  }

  routes.set('GET /api/flashcards', (req, res, { url }) => {
    if (!hasBearer(req)) return unauthorized(res);
    const since = Number(url.searchParams.get('since') ?? '0');
    if (!Number.isFinite(since) || since < 0) return sendJson(res, 400, { error: 'since must be a number >= 0' });
    const cards = [...deck.values()].filter((entry) => since === 0 || entry.serverUpdatedAt > since).map((entry) => entry.card);
    sendJson(res, 200, { cards });
  });

  routes.set('POST /api/flashcards/sync', (req, res, { body, entry }) => {
    if (!hasBearer(req)) return unauthorized(res);
    const request = parseJson(body);
    if (!isObject(request) || !Array.isArray(request.cards)) return sendJson(res, 400, { error: 'expected {cards: [...]}' });
    let stored = 0;
    let ignored = 0;
    for (const card of request.cards) {
      if (!isObject(card) || typeof card.termKey !== 'string' || card.termKey === '') {
        ignored += 1;
        continue;
      }
      const held = deck.get(card.termKey)?.card;
      // A card stored without a change time (an older client's) counts as changed at 0.
      const changedAt = (value) => Number(value?.clientUpdatedAt) || 0;
      const newer = !held || changedAt(card) > changedAt(held);
      const revived = held?.deleted === true && card.deleted === false;
      if (newer || revived) {
        store({ ...card, deleted: card.deleted === true });
        stored += 1;
      } else ignored += 1;
    }
    entry.flashcards = { termKeys: request.cards.map((card) => card?.termKey ?? null) };
    sendJson(res, 200, { stored, ignored });
  });

  routes.set('POST /api/explain/selection', (req, res, { body }) => {
    if (!hasBearer(req)) return unauthorized(res);
    const request = parseJson(body);
    const selected = isObject(request) && typeof request.selected_text === 'string' ? request.selected_text.trim() : '';
    if (selected === '') return sendJson(res, 400, { error: 'selected_text is required' });
    sendJson(res, 200, {
      explanation: {
        level: 'B1',
        literal: `literally: ${selected}`,
        structure: `structure of ${selected}`,
        explanation: `"${selected}" as used in "${request.translated_text ?? ''}" (${request.source_lang ?? '?'} → ${request.target_lang ?? '?'})`,
        alternatives: [`${selected} (alt 1)`, `${selected} (alt 2)`],
      },
    });
  });

  routes.set('GET /__standin/flashcards/deck', (req, res) =>
    sendJson(res, 200, { cards: [...deck.values()].map((e) => e.card) }),
  );
  routes.set('POST /__standin/flashcards/seed', (req, res, { body }) => {
    const request = parseJson(body);
    if (!isObject(request) || !Array.isArray(request.cards)) return sendJson(res, 400, { error: 'expected {cards: [...]}' });
    for (const card of request.cards) {
      if (!isObject(card) || typeof card.termKey !== 'string') return sendJson(res, 400, { error: 'every card needs a termKey' });
    }
    for (const card of request.cards) store(card);
    sendJson(res, 200, { ok: true, count: deck.size });
  });
  routes.set('POST /__standin/flashcards/delete', (req, res, { body }) => {
    const request = parseJson(body);
    const held = isObject(request) ? deck.get(request.termKey) : undefined;
    if (!held) return sendJson(res, 404, { error: 'no such card' });
    store({ ...held.card, deleted: true });
    sendJson(res, 200, { ok: true });
  });
  routes.set('POST /__standin/flashcards/reset', (req, res) => {
    deck.clear();
    sendJson(res, 200, { ok: true });
  });
}
