// The text services of the stand-in backend: translation, reformulation into written style, the update of a
// stored transcription, and speech synthesis.
//
//   POST /api/transcribe/translate {source_text, source_lang, target_lang}
//        -> {source_text, translated_text: "[<target_lang>] <source_text>"} (the live socket's translation form)
//   POST /api/transcribe/reformulate {text, lang, tone, format}
//        -> {reformulated_text: "<text, trimmed> (written, <tone>, <format>)"}
//   PUT  /api/transcribe/:id {source_text?, translated_text?, reformulated_source_text?}
//        -> {ok: true, transcription}; changes the library's transcription, and its learn item when the
//           transcription has (or now gets) a translation; 404 for an id the library does not hold
//   POST /api/tts {text, language}
//        -> {audioContent: base64 of a 16-bit mono WAV}: a sine whose frequency and length come from the text
//           and language (speechTone below), so a test can tell it from the 440 Hz of the microphone's tone
//
// Every route wants an Authorization "Bearer <token>" header (401 otherwise) and a JSON object body (400).
// The log entry of each request gets `text: {...}` with what the route made of it. Status, body, delay, hang
// and drop faults are the server's per-route switches (route "PUT /api/transcribe/:id" for every id).

import { sendJson, hasBearer } from '../lib/http.mjs';
import { wavFile } from '../lib/wav.mjs';

const SPEECH_RATE = 24000;

// FNV-1a over the UTF-8 bytes: a stable number for a text.
function fnv1a(text) {
  let hash = 0x811c9dc5;
  for (const byte of Buffer.from(text, 'utf8')) hash = Math.imul(hash ^ byte, 0x01000193) >>> 0;
  return hash;
}

/** The tone that stands for a text spoken in a language: 600 to 1,990 Hz in 10 Hz steps, 1 to 3 s long. */
export function speechTone(text, language) {
  const hz = 600 + (fnv1a(`${language}::${text}`) % 140) * 10;
  const seconds = Math.min(3, Math.max(1, 0.5 + 0.04 * [...text].length));
  return { hz, seconds };
}

/** A 16-bit mono PCM WAV of a sine, with 10 ms ramps so that it starts and ends without a click. */
export function toneWav(hz, seconds, rate = SPEECH_RATE) {
  const count = Math.round(seconds * rate);
  const ramp = Math.round(rate / 100);
  const data = Buffer.alloc(count * 2);
  for (let i = 0; i < count; i++) {
    const envelope = Math.min(1, i / ramp, (count - 1 - i) / ramp);
    data.writeInt16LE(Math.round(Math.sin((2 * Math.PI * hz * i) / rate) * 0.5 * envelope * 32767), i * 2);
  }
  return wavFile(data, rate);
}

/** The JSON object body, or an answer already sent. */
function readRequest(req, res, body) {
  if (!hasBearer(req, { anyCase: true })) {
    sendJson(res, 401, { error: 'Not authenticated' });
    return null;
  }
  let value;
  try {
    value = JSON.parse(body.toString('utf8'));
  } catch {
    sendJson(res, 400, { error: 'expected a JSON body' });
    return null;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) {
    sendJson(res, 400, { error: 'expected a JSON object' });
    return null;
  }
  return value;
}

const isText = (value) => typeof value === 'string';

const UPDATE_FIELDS = ['source_text', 'translated_text', 'reformulated_source_text'];

export function registerTextRoutes(routes, library) {
  routes.set('POST /api/transcribe/translate', (req, res, { body, entry }) => {
    const request = readRequest(req, res, body);
    if (!request) return;
    const { source_text: sourceText, source_lang: sourceLang, target_lang: targetLang } = request;
    if (!isText(sourceText) || !isText(targetLang) || targetLang === '') {
      return sendJson(res, 400, { error: 'source_text and target_lang are required' });
    }
    const answer = { source_text: sourceText, translated_text: `[${targetLang}] ${sourceText}` };
    entry.text = { sourceLang: sourceLang ?? null, targetLang, answer };
    sendJson(res, 200, answer);
  });

  routes.set('POST /api/transcribe/reformulate', (req, res, { body, entry }) => {
    const request = readRequest(req, res, body);
    if (!request) return;
    const { text, lang, tone, format } = request;
    if (!isText(text) || text.trim() === '') return sendJson(res, 400, { error: 'text is required' });
    const answer = { reformulated_text: `${text.trim()} (written, ${tone ?? 'standard'}, ${format ?? 'paragraph'})` };
    entry.text = { lang: lang ?? null, tone: tone ?? null, format: format ?? null, answer };
    sendJson(res, 200, answer);
  });

  routes.set('PUT /api/transcribe/:id', (req, res, { body, entry, params }) => {
    const request = readRequest(req, res, body);
    if (!request) return;
    const update = {};
    for (const field of UPDATE_FIELDS) {
      if (!(field in request)) continue;
      if (!isText(request[field])) return sendJson(res, 400, { error: `${field} must be a text` });
      update[field] = request[field];
    }
    entry.text = { id: params.id, update };
    const stored = library.transcriptions.get(params.id);
    if (!stored) return sendJson(res, 404, { error: 'Transcription not found' });
    Object.assign(stored, update, { updated_at: new Date().toISOString() });
    if (stored.translated_text) {
      const item = library.learnItems.get(params.id);
      library.learnItems.set(params.id, {
        id: params.id,
        source_lang: stored.source_lang ?? null,
        target_lang: stored.target_lang ?? null,
        learning_insights: null,
        created_at: stored.created_at,
        ...item,
        source_text: stored.source_text,
        translated_text: stored.translated_text,
      });
    }
    sendJson(res, 200, { ok: true, transcription: stored });
  });

  routes.set('POST /api/tts', (req, res, { body, entry }) => {
    const request = readRequest(req, res, body);
    if (!request) return;
    const { text, language } = request;
    if (!isText(text) || text.trim() === '') return sendJson(res, 400, { error: 'text is required' });
    const tone = speechTone(text, isText(language) ? language : '');
    entry.text = { language: language ?? null, ...tone };
    sendJson(res, 200, { audioContent: toneWav(tone.hz, tone.seconds).toString('base64') });
  });
}
