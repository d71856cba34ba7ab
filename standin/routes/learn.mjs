// The user's learn items and recording sessions for the stand-in backend, read from the library
// (lib/library.mjs) so that every dictation shows up here as it would with the real backend:
//
//   GET /api/learn?page=P&limit=L                 {items, pagination: {page, limit, total, pages}}
//   GET /api/history?page=P&limit=L               {sessions, pagination: {page, limit, total, pages}}
//   GET /api/history/:id/transcriptions           {transcriptions}, oldest first; 404 for an unknown session
//
// Lists come newest first (created_at, then the later record). page defaults to 1, limit to 15 (learn) or
// 10 (history), at most 100; anything else answers 400. Every route wants a bearer token (401 without).
// Status, body, delay, hang and drop faults are the server's per-route switches: a fault set for
// "GET /api/history/s1/transcriptions" holds back one session's answer only, one for the pattern
// "GET /api/history/:id/transcriptions" every session's. What was asked is in the request log.

import { sendJson, hasBearer } from '../lib/http.mjs';

const MAX_LIMIT = 100;

/** {page, limit} from the query, or null when either is not a positive integer in range. */
function paging(url, defaultLimit) {
  const read = (name, fallback) => {
    const text = url.searchParams.get(name);
    if (text === null) return fallback;
    return /^[1-9]\d*$/.test(text) ? Number(text) : null;
  };
  const page = read('page', 1);
  const limit = read('limit', defaultLimit);
  if (page === null || limit === null || limit > MAX_LIMIT) return null;
  return { page, limit };
}

// Newest first. A time that does not parse sorts last; equal times put the later-added record first.
function newestFirst(records) {
  const time = (record) => {
    const value = Date.parse(record.created_at);
    return Number.isNaN(value) ? -Infinity : value;
  };
  return records
    .map((record, index) => ({ record, index, at: time(record) }))
    .sort((a, b) => b.at - a.at || b.index - a.index)
    .map(({ record }) => record);
}

function pageOf(records, { page, limit }) {
  const total = records.length;
  return {
    slice: records.slice((page - 1) * limit, page * limit),
    pagination: { page, limit, total, pages: Math.max(1, Math.ceil(total / limit)) },
  };
}

/** A session as the history lists it: what its transcriptions say where the session record is silent. */
function sessionSummary(session, transcriptions) {
  const first = transcriptions[0];
  return {
    id: session.id,
    mode: session.mode ?? first?.mode ?? 'transcription',
    source_lang: session.source_lang ?? first?.source_lang ?? null,
    target_lang: session.target_lang ?? first?.target_lang ?? null,
    transcription_count: transcriptions.length,
    created_at: session.created_at,
  };
}

function transcriptionsBySession(library) {
  const bySession = new Map();
  for (const transcription of library.transcriptions.values()) {
    const list = bySession.get(transcription.session_id) ?? [];
    list.push(transcription);
    bySession.set(transcription.session_id, list);
  }
  for (const [id, list] of bySession) bySession.set(id, newestFirst(list).reverse());
  return bySession;
}

export function registerLearnRoutes(routes) {
  routes.set('GET /api/learn', (req, res, { url, library }) => {
    if (!hasBearer(req)) return sendJson(res, 401, { error: 'Unauthorized' });
    const asked = paging(url, 15);
    if (!asked) return sendJson(res, 400, { error: `page and limit must be integers from 1 (limit at most ${MAX_LIMIT})` });
    const { slice, pagination } = pageOf(newestFirst([...library.learnItems.values()]), asked);
    sendJson(res, 200, { items: slice, pagination });
  });

  routes.set('GET /api/history', (req, res, { url, library }) => {
    if (!hasBearer(req)) return sendJson(res, 401, { error: 'Unauthorized' });
    const asked = paging(url, 10);
    if (!asked) return sendJson(res, 400, { error: `page and limit must be integers from 1 (limit at most ${MAX_LIMIT})` });
    const bySession = transcriptionsBySession(library);
    const { slice, pagination } = pageOf(newestFirst([...library.sessions.values()]), asked);
    sendJson(res, 200, {
      sessions: slice.map((session) => sessionSummary(session, bySession.get(session.id) ?? [])),
      pagination,
    });
  });

  routes.set('GET /api/history/:id/transcriptions', (req, res, { params, library }) => {
    if (!hasBearer(req)) return sendJson(res, 401, { error: 'Unauthorized' });
    if (!library.sessions.has(params.id)) return sendJson(res, 404, { error: 'Session not found' });
    sendJson(res, 200, { transcriptions: transcriptionsBySession(library).get(params.id) ?? [] });
  });
}
