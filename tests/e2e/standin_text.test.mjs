// The stand-in's text services: translation, reformulation, the update of a stored transcription and speech.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { createStandin } from '../../standin/server.mjs';
import { speechTone } from '../../standin/routes/text.mjs';
import { dominantFrequency } from '../../standin/lib/transcriber.mjs';

describe('stand-in text services', () => {
  let standin, base;
  before(async () => {
    standin = createStandin();
    base = `http://127.0.0.1:${(await standin.listen(0)).port}`;
    standin.library.recordDictation({
      sessionId: 's1',
      transcriptionId: 't 1/a',
      sourceText: 'bonjour',
      mode: 'transcription',
      sourceLang: 'fr',
    });
  });
  after(() => standin?.close());

  const call = async (method, path, body, auth = 'Bearer tok') => {
    const response = await fetch(base + path, {
      method,
      headers: { 'Content-Type': 'application/json', ...(auth ? { Authorization: auth } : {}) },
      body: typeof body === 'string' ? body : JSON.stringify(body),
    });
    return { status: response.status, body: await response.json() };
  };

  test('answers, refusals and what the log records', async () => {
    const cases = [
      [
        'POST',
        '/api/transcribe/translate',
        { source_text: ' Salut ', source_lang: 'fr', target_lang: 'en' },
        200,
        { source_text: ' Salut ', translated_text: '[en]  Salut ' },
      ],
      ['POST', '/api/transcribe/translate', { source_text: 'x' }, 400, { error: 'source_text and target_lang are required' }],
      [
        'POST',
        '/api/transcribe/reformulate',
        { text: ' euh bon ', lang: 'fr', tone: 'casual', format: 'email' },
        200,
        { reformulated_text: 'euh bon (written, casual, email)' },
      ],
      ['POST', '/api/transcribe/reformulate', { text: '  ' }, 400, { error: 'text is required' }],
      ['POST', '/api/tts', { text: '', language: 'fr' }, 400, { error: 'text is required' }],
      ['PUT', '/api/transcribe/unknown', { source_text: 'a' }, 404, { error: 'Transcription not found' }],
      ['PUT', '/api/transcribe/t%201%2Fa', { translated_text: 7 }, 400, { error: 'translated_text must be a text' }],
      ['PUT', '/api/transcribe/t%201%2Fa', 'not json', 400, { error: 'expected a JSON body' }],
      ['POST', '/api/transcribe/translate', [], 400, { error: 'expected a JSON object' }],
    ];
    for (const [method, path, body, status, answer] of cases) {
      const got = await call(method, path, body);
      assert.equal(got.status, status, `${method} ${path}`);
      assert.deepEqual(got.body, answer, `${method} ${path}`);
    }
    for (const path of ['/api/transcribe/translate', '/api/transcribe/reformulate', '/api/tts']) {
      assert.equal((await call('POST', path, { text: 'a' }, null)).status, 401, path);
    }
    const reformulation = standin.requests.find((r) => r.path === '/api/transcribe/reformulate' && r.text);
    assert.deepEqual(reformulation.text, {
      lang: 'fr',
      tone: 'casual',
      format: 'email',
      answer: { reformulated_text: 'euh bon (written, casual, email)' },
    });
  });

  test('an update changes the transcription and, once it is translated, its learn item', async () => {
    const first = await call('PUT', '/api/transcribe/t%201%2Fa', { source_text: ' Bonjour ', ignored: 'x' });
    assert.equal(first.status, 200);
    assert.equal(standin.library.transcriptions.get('t 1/a').source_text, ' Bonjour ');
    assert.equal(standin.library.transcriptions.get('t 1/a').ignored, undefined);
    assert.equal(standin.library.learnItems.has('t 1/a'), false);
    await call('PUT', '/api/transcribe/t%201%2Fa', { translated_text: '[en] Hello', reformulated_source_text: 'Bonjour.' });
    assert.deepEqual(
      (({ id, source_text, translated_text }) => ({ id, source_text, translated_text }))(standin.library.learnItems.get('t 1/a')),
      { id: 't 1/a', source_text: ' Bonjour ', translated_text: '[en] Hello' },
    );
    assert.equal(standin.library.transcriptions.get('t 1/a').reformulated_source_text, 'Bonjour.');
  });

  test("speech is a WAV of the tone that the text and language stand for, away from the microphone's 440 Hz", async () => {
    const tones = new Set();
    for (const [text, language] of [
      ['Bonjour', 'fr'],
      ['Bonjour', 'en'],
      ['[en] 2.00 s, 440 Hz', 'en'],
      ['2.00 s, 440 Hz', 'fr'],
    ]) {
      const { status, body } = await call('POST', '/api/tts', { text, language });
      assert.equal(status, 200);
      const wav = Buffer.from(body.audioContent, 'base64');
      assert.equal(wav.toString('latin1', 0, 4), 'RIFF');
      const rate = wav.readUInt32LE(24);
      const samples = new Int16Array(wav.buffer.slice(wav.byteOffset + 44, wav.byteOffset + wav.length));
      const { hz, seconds } = speechTone(text, language);
      assert.ok(Math.abs(hz - 440) >= 100, `${hz} Hz`);
      assert.ok(Math.abs(samples.length / rate - seconds) < 0.01);
      assert.ok(
        Math.abs(dominantFrequency(samples, rate) - hz) <= 5,
        `${text}: ${dominantFrequency(samples, rate)} Hz, expected ${hz}`,
      );
      tones.add(`${hz}`);
    }
    assert.ok(tones.size >= 3, 'different texts sound different');
  });
});
