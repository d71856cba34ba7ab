// Learning material for the stand-in backend: the streamed insights of a learn item, the explanation of a
// selected passage, and the one-shot generation that the explainer's "Save to learning" asks for.
//
//   POST /api/learn/:id/generate-stream   lines "data: <json>\n": one grammar_item or vocabulary_item event per
//                                          item, then meta {difficulty, topics}, then done with the whole record;
//                                          the items are the learn item's learning_insights when seeded, else a
//                                          default set derived from its translated_text. The log entry's
//                                          `insightsStream` tells what was sent and when (sentAt, wall clock ms).
//   POST /api/explain {transcription_id, selected_text}   {explanation: {level, literal, structure, explanation,
//                                          alternatives}} derived from the passage
//   POST /api/learn/:id/generate           an empty body is accepted (with or without a JSON content type);
//                                          answers {learning_insights} and stores them on the learn item
//
// Every route wants a bearer token (401 otherwise) and answers 404 for an unknown learn item. The request log
// and the per-route faults (status/body/delay/hang/drop, e.g. "POST /api/explain") work as for every route.
//
// Test controls (not logged):
//   GET  /__standin/insights/config        {itemDelayMs}
//   POST /__standin/insights/config {itemDelayMs}   the pause before each streamed line after the first, so a
//                                          test sees the items arrive one by one (default 0)
//   POST /__standin/insights/reset         back to the default config

import { sendJson, hasBearer } from '../lib/http.mjs';

const DEFAULT_CONFIG = { itemDelayMs: 0 };
const wallClockMs = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function parseJson(buffer) {
  try {
    return { value: JSON.parse(buffer.toString('utf8')) };
  } catch (error) {
    return { error: `invalid JSON: ${error.message}` };
  }
}

/** The words of a text, in order, as they are written (numbers with their decimal point count as words). */
function wordsOf(text) {
  return [...String(text ?? '').matchAll(/[\p{L}\p{N}]+(?:[.'’-][\p{L}\p{N}]+)*/gu)].map((m) => m[0]);
}

/** A small record about the text itself: one rule on its first long word, its other words as vocabulary. */
export function defaultInsights(text) {
  const words = [...new Set(wordsOf(text))].filter((w) => w.length >= 2);
  const [first, ...rest] = words.length > 0 ? [words.find((w) => w.length >= 3) ?? words[0], ...words] : [];
  const grammar = first
    ? [
        {
          name: `Use of "${first}"`,
          category: 'syntax',
          marker: first,
          rule: `"${first}" opens the statement and carries its main information.`,
          pattern: '[subject] + [verb] + [complement]',
          equivalent: `'${first}' + [X]`,
          examples: [String(text ?? '')],
          target_highlight: first,
        },
      ]
    : [];
  const vocabulary = rest
    .filter((w) => w !== first)
    .slice(0, 4)
    .map((w, index) => ({
      term: w.split('').reverse().join(''),
      translation: w,
      definition: `"${w}" as this text uses it.`,
      register: ['standard', 'formal', 'informal'][index % 3],
      collocations: index % 2 === 0 ? [`${w} here`, `the ${w}`] : [],
      ...(index === 0 ? { usage_note: 'Common in speech and writing.' } : {}),
    }));
  return { grammar, vocabulary, difficulty: words.length > 12 ? 'B2' : 'A2', topics: ['dictation'] };
}

function insightsOf(item) {
  const seeded = item.learning_insights;
  if (seeded && typeof seeded === 'object' && (Array.isArray(seeded.grammar) || Array.isArray(seeded.vocabulary))) return seeded;
  return defaultInsights(item.translated_text);
}

/** An explanation derived from the passage, so a test can tell which passage was asked about. */
export function explanationOf(passage) {
  const words = wordsOf(passage);
  const level = words.length <= 2 ? 'A2' : words.length <= 5 ? 'B1' : 'C1';
  return {
    level,
    literal: words.join(' / '),
    structure: words.map((w, i) => (i === 0 ? `[${w}]` : w)).join(' + '),
    explanation: `"${passage}" keeps the order and the meaning of the spoken sentence.`,
    alternatives: [passage.toUpperCase(), words.slice().reverse().join(' ')],
  };
}

export function registerInsightsRoutes(routes, library) {
  let config = { ...DEFAULT_CONFIG };

  const learnItem = (params, res) => {
    const item = library.learnItems.get(params.id);
    if (!item) sendJson(res, 404, { error: 'Learn item not found' });
    return item ?? null;
  };

  routes.set('POST /api/learn/:id/generate-stream', async (req, res, { params, entry }) => {
    if (!hasBearer(req)) return sendJson(res, 401, { error: 'Authentication required' });
    const item = learnItem(params, res);
    if (!item) return;
    const insights = insightsOf(item);
    const events = [
      ...(insights.grammar ?? []).map((data) => ({ type: 'grammar_item', data })),
      ...(insights.vocabulary ?? []).map((data) => ({ type: 'vocabulary_item', data })),
      { type: 'meta', data: { difficulty: insights.difficulty, topics: insights.topics ?? [] } },
      { type: 'done', data: insights },
    ];
    const record = { itemDelayMs: config.itemDelayMs, lines: events.length, sent: [], finished: false, clientClosedEarly: false };
    entry.insightsStream = record;
    res.once('close', () => {
      if (!record.finished) record.clientClosedEarly = true;
    });
    res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-store' });
    res.flushHeaders();
    for (let i = 0; i < events.length; i++) {
      if (i > 0 && record.itemDelayMs > 0) await sleep(record.itemDelayMs);
      if (res.destroyed || record.clientClosedEarly) return;
      res.write(`data: ${JSON.stringify(events[i])}\n`);
      record.sent.push({ type: events[i].type, at: wallClockMs() });
    }
    item.learning_insights = insights;
    record.finished = true;
    res.end();
  });

  routes.set('POST /api/learn/:id/generate', (req, res, { params, body }) => {
    if (!hasBearer(req)) return sendJson(res, 401, { error: 'Authentication required' });
    if (body.length > 0 && body.toString('utf8').trim() !== '' && parseJson(body).error) {
      return sendJson(res, 400, { error: 'invalid JSON body' });
    }
    const item = learnItem(params, res);
    if (!item) return;
    item.learning_insights = insightsOf(item);
    sendJson(res, 200, { learning_insights: item.learning_insights });
  });

  routes.set('POST /api/explain', (req, res, { body }) => {
    if (!hasBearer(req)) return sendJson(res, 401, { error: 'Authentication required' });
    const parsed = parseJson(body);
    if (parsed.error) return sendJson(res, 400, { error: parsed.error });
    const passage = parsed.value?.selected_text;
    if (typeof passage !== 'string' || passage.trim() === '') return sendJson(res, 400, { error: 'selected_text is required' });
    sendJson(res, 200, { explanation: explanationOf(passage) });
  });

  routes.set('GET /__standin/insights/config', (req, res) => sendJson(res, 200, config));
  routes.set('POST /__standin/insights/config', (req, res, { body }) => {
    const parsed = parseJson(body);
    const delay = parsed.value?.itemDelayMs;
    if (parsed.error || !Number.isFinite(delay) || delay < 0 || delay > 60_000) {
      return sendJson(res, 400, { error: 'itemDelayMs must be a number of milliseconds from 0 to 60000' });
    }
    config = { ...config, itemDelayMs: delay };
    sendJson(res, 200, config);
  });
  routes.set('POST /__standin/insights/reset', (req, res) => {
    config = { ...DEFAULT_CONFIG };
    sendJson(res, 200, config);
  });
}
