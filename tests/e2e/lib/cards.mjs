// A flashcard as the backend stores it, new and due now: card `i` of a deck, with `fields` changed.

/** @param {number} i @param {Record<string, unknown>} [fields] */
export const deckCard = (i, fields = {}) => ({
  termKey: `learn-${i}::mot${i}`,
  learnItemId: `learn-${i}`,
  term: `mot${i}`,
  translation: `word${i}`,
  definition: '',
  register: '',
  sourceLang: 'fr',
  targetLang: 'en',
  easeFactor: 2.5,
  interval: 0,
  repetitions: 0,
  nextReviewAt: 0,
  lastReviewedAt: 0,
  topics: '',
  isManual: false,
  deleted: false,
  clientUpdatedAt: 1,
  ...fields,
});
