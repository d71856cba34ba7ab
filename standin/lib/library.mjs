// What the stand-in remembers of the user's dictations: recording sessions, their transcriptions, and the
// learn item of every translated transcription (its id is the transcription's). POST /api/transcribe and
// the live socket's result add to it; tests seed and read it through the control port:
//
//   GET /library                 {sessions, transcriptions, learnItems}
//   POST /library {sessions?, transcriptions?, learnItems?}   adds records (a record with a known id replaces it)
//   DELETE /library              empties it
//
// Records keep the backend's field names. A session carries its mode and languages; a transcription its
// session_id, the reformulated text with the tone and format used, and the stored analysis (explanation).
// The routes that serve them (history, learn, insights) read and change them here, so one dictation shows
// up everywhere as it would with the real backend.

export function createLibrary() {
  const sessions = new Map();
  const transcriptions = new Map();
  const learnItems = new Map();

  function upsert(map, record, label) {
    if (!record || typeof record !== 'object' || typeof record.id !== 'string' || record.id === '') {
      throw new Error(`a ${label} needs a text id`);
    }
    map.set(record.id, { ...(map.get(record.id) ?? {}), ...record });
  }

  return {
    sessions,
    transcriptions,
    learnItems,

    /**
     * Records one finished dictation: its session, the transcription and, when translated, its learn item.
     * The reformulation (text, tone, format) and the stored analysis are optional; absent they read null.
     */
    recordDictation({
      sessionId,
      transcriptionId,
      sourceText,
      translatedText,
      mode,
      sourceLang,
      targetLang,
      reformulatedText,
      writingTone,
      writingFormat,
      explanation,
    }) {
      const now = new Date().toISOString();
      if (!sessions.has(sessionId)) {
        sessions.set(sessionId, {
          id: sessionId,
          mode,
          source_lang: sourceLang ?? null,
          target_lang: targetLang ?? null,
          created_at: now,
        });
      }
      transcriptions.set(transcriptionId, {
        id: transcriptionId,
        session_id: sessionId,
        source_text: sourceText,
        translated_text: translatedText ?? null,
        reformulated_source_text: reformulatedText ?? null,
        writing_tone: writingTone ?? null,
        writing_format: writingFormat ?? null,
        explanation: explanation ?? null,
        source_lang: sourceLang ?? null,
        target_lang: targetLang ?? null,
        mode,
        created_at: now,
      });
      if (translatedText) {
        learnItems.set(transcriptionId, {
          id: transcriptionId,
          source_text: sourceText,
          translated_text: translatedText,
          source_lang: sourceLang ?? null,
          target_lang: targetLang ?? null,
          learning_insights: null,
          created_at: now,
        });
      }
    },

    seed(value) {
      if (!value || typeof value !== 'object' || Array.isArray(value)) throw new Error('expected a JSON object');
      for (const record of value.sessions ?? []) upsert(sessions, record, 'session');
      for (const record of value.transcriptions ?? []) upsert(transcriptions, record, 'transcription');
      for (const record of value.learnItems ?? []) upsert(learnItems, record, 'learn item');
    },

    snapshot() {
      return {
        sessions: [...sessions.values()],
        transcriptions: [...transcriptions.values()],
        learnItems: [...learnItems.values()],
      };
    },

    clear() {
      sessions.clear();
      transcriptions.clear();
      learnItems.clear();
    },
  };
}
