// POST /api/transcribe for the stand-in backend: takes the multipart upload of one recording, checks
// that the "audio" part is a 16 kHz mono 16-bit PCM WAV file (400 otherwise) and answers a
// BackendTranscribeResponse whose source_text describes the audio itself ("2.00 s, 440 Hz"), so a
// test can tell that the real recording reached the backend. The description and the answer are those
// of lib/transcriber.mjs, which the live socket (routes/ws_transcribe.mjs) uses as well.
//
// What arrived is in the request log (the control port's GET /log): the server records the parts
// there (lib/multipart.mjs), and this route adds `transcribe: {query, audio}` to the entry: the query
// as decoded [key, value] pairs and the audio's format, duration and dominant frequency. Status, body
// and delay faults are the server's per-route switches (lib/faults.mjs, route "POST /api/transcribe").

import { isMultipart } from '../lib/multipart.mjs';
import { describeAudio, dominantFrequency, readWav, transcriptionResult } from '../lib/transcriber.mjs';
import { sendJson } from '../lib/http.mjs';

// The audio part's bytes (the log keeps only their size and hash), parsed by the same parser as the
// log's part list.
async function audioPart(contentType, body) {
  try {
    const form = await new Response(body, { headers: { 'content-type': contentType } }).formData();
    const audio = form.get('audio');
    if (audio === null) return { error: 'missing audio part' };
    if (typeof audio === 'string') return { error: 'the audio part is not a file' };
    return { bytes: Buffer.from(await audio.arrayBuffer()) };
  } catch (error) {
    return { error: `invalid multipart body: ${error?.message ?? error}` };
  }
}

export function registerTranscribeRoutes(routes, library) {
  let count = 0;

  routes.set('POST /api/transcribe', async (req, res, { url, body, entry }) => {
    const record = { query: [...url.searchParams.entries()], audio: null };
    entry.transcribe = record;
    const contentType = req.headers['content-type'];
    if (!isMultipart(contentType)) return sendJson(res, 400, { error: 'expected multipart/form-data' });
    const audio = await audioPart(contentType, body);
    if (audio.error) return sendJson(res, 400, { error: audio.error });
    const wav = readWav(audio.bytes);
    if ('error' in wav) return sendJson(res, 400, { error: `invalid WAV: ${wav.error}` });
    const description = describeAudio(wav);
    record.audio = {
      sampleRate: wav.sampleRate,
      channels: wav.channels,
      bitsPerSample: wav.bitsPerSample,
      durationSeconds: wav.samples.length / wav.sampleRate,
      dominantHz: dominantFrequency(wav.samples, wav.sampleRate),
      description,
    };
    count += 1;
    const answer = transcriptionResult({
      sessionId: `standin-session-${count}`,
      transcriptionId: `standin-transcription-${count}`,
      description,
      targetLang: url.searchParams.get('target_lang'),
    });
    library?.recordDictation({
      sessionId: answer.session_id,
      transcriptionId: answer.transcription_id,
      sourceText: answer.source_text,
      translatedText: answer.translated_text,
      mode: answer.mode,
      sourceLang: url.searchParams.get('source_lang'),
      targetLang: url.searchParams.get('target_lang'),
    });
    sendJson(res, 200, answer);
  });
}
