// The flashcard deck: the card record as the backend keeps it, SM-2 scheduling, the choice of due cards, new
// cards from learning insights and from the floating panel, and the two backend calls.
import * as v from "valibot";
import { apiFetch, bearerHeader } from "../backend/apiClient";
import { flag, number, readAnswer, readJson, refusalOf, requiredListOf, text } from "../backend/answers";
import { RequestFailure } from "../backend/requestFailure";
import type { LearningInsights } from "../shared/learningInsights";

export interface Flashcard {
  termKey: string;
  /** As the learn item gives it. */
  learnItemId: string | number;
  term: string;
  translation: string;
  definition: string;
  register: string;
  sourceLang: string;
  targetLang: string;
  easeFactor: number;
  /** Days. */
  interval: number;
  repetitions: number;
  /** Ms since the epoch; 0 = due at once. */
  nextReviewAt: number;
  lastReviewedAt: number;
  /** Topic labels joined with ",". */
  topics: string;
  isManual: boolean;
  /** Set by the backend only. */
  deleted: boolean;
  clientUpdatedAt: number;
  /** Keys the backend adds travel along unchanged. */
  [carried: string]: unknown;
}

/**
 * A card as the backend sends it. Every field but the key has the default of a new card, so a card from an
 * older backend (no topics, no register, ...) reads as one; a card without a key cannot be told apart from
 * the others and is dropped. Keys the backend adds are kept as they came, to travel back with the card.
 */
export const flashcardSchema = v.looseObject({
  termKey: v.pipe(v.string(), v.minLength(1)),
  learnItemId: v.fallback(v.optional(v.union([v.string(), v.number()]), ""), ""),
  term: text(),
  translation: text(),
  definition: text(),
  register: text(),
  sourceLang: text(),
  targetLang: text(),
  easeFactor: number(2.5),
  interval: number(0),
  repetitions: number(0),
  nextReviewAt: number(0),
  lastReviewedAt: number(0),
  topics: text(),
  isManual: flag(false),
  deleted: flag(false),
  clientUpdatedAt: number(0),
}) as v.GenericSchema<unknown, Flashcard>;

export type Grade = "again" | "hard" | "good" | "easy";
export const GRADES: readonly Grade[] = ["again", "hard", "good", "easy"];
export const GRADE_QUALITY: Readonly<Record<Grade, number>> = { again: 0, hard: 2, good: 3, easy: 5 };
export const DAY_MS = 86_400_000;
export const RELEARN_DELAY_MS = 60_000;
export const SESSION_SIZE = 20;
const MIN_EASE = 1.3;
const NEW_EASE = 2.5;

export type IntervalPreview = { minutes: 1 } | { days: number };

export function reviewCard(card: Flashcard, grade: Grade, now: number): Flashcard {
  const q = GRADE_QUALITY[grade];
  if (q < 3) {
    return {
      ...card,
      repetitions: 0,
      interval: 0,
      nextReviewAt: now + RELEARN_DELAY_MS,
      lastReviewedAt: now,
      clientUpdatedAt: now,
    };
  }
  const repetitions = card.repetitions + 1;
  const interval = repetitions === 1 ? 1 : repetitions === 2 ? 6 : Math.trunc(card.interval * card.easeFactor);
  const easeFactor = Math.max(MIN_EASE, card.easeFactor + (0.1 - (5 - q) * (0.08 + (5 - q) * 0.02)));
  return {
    ...card,
    repetitions,
    interval,
    easeFactor,
    nextReviewAt: now + interval * DAY_MS,
    lastReviewedAt: now,
    clientUpdatedAt: now,
  };
}

export function previewInterval(card: Flashcard, grade: Grade, now: number): IntervalPreview {
  const { interval } = reviewCard(card, grade, now);
  return interval === 0 ? { minutes: 1 } : { days: interval };
}

/** Due and not deleted, oldest first; equal times keep the deck's order (the sort is stable). */
export function dueCards(cards: readonly Flashcard[], now: number): Flashcard[] {
  return cards.filter((card) => !card.deleted && card.nextReviewAt <= now).sort((a, b) => a.nextReviewAt - b.nextReviewAt);
}

export function countDue(cards: readonly Flashcard[], now: number): number {
  let count = 0;
  for (const card of cards) if (!card.deleted && card.nextReviewAt <= now) count += 1;
  return count;
}

export function sessionCards(cards: readonly Flashcard[], now: number, limit: number = SESSION_SIZE): Flashcard[] {
  return dueCards(cards, now).slice(0, limit);
}

function newCard(
  fields: Pick<
    Flashcard,
    | "termKey"
    | "learnItemId"
    | "term"
    | "translation"
    | "definition"
    | "register"
    | "sourceLang"
    | "targetLang"
    | "topics"
    | "isManual"
  >,
  now: number,
): Flashcard {
  return {
    ...fields,
    easeFactor: NEW_EASE,
    interval: 0,
    repetitions: 0,
    nextReviewAt: 0,
    lastReviewedAt: 0,
    deleted: false,
    clientUpdatedAt: now,
  };
}

/** A learn item as the backend lists it; only the fields read here. */
export interface LearnItemLike {
  id: unknown;
  source_lang?: unknown;
  target_lang?: unknown;
  learning_insights?: LearningInsights | null;
}

const textOf = (value: unknown): string =>
  typeof value === "string" ? value : value === null || value === undefined ? "" : String(value);

/**
 * New cards for the vocabulary of the given learn items. knownKeys holds every key already in the deck
 * (deleted cards too, so a card the user removed never comes back) and gains the keys of the cards made.
 */
export function cardsFromInsights(learnItems: readonly LearnItemLike[], knownKeys: Set<string>, now: number): Flashcard[] {
  const made: Flashcard[] = [];
  for (const item of learnItems) {
    const insights = item?.learning_insights;
    const vocabulary = insights && Array.isArray(insights.vocabulary) ? insights.vocabulary : [];
    if (vocabulary.length === 0) continue;
    const topics = Array.isArray(insights?.topics) ? insights.topics.join(",") : "";
    const sourceLang = textOf(item.source_lang);
    const id = textOf(item.id);
    for (const entry of vocabulary) {
      const term = textOf(entry?.term);
      if (term === "" || sourceLang === "") continue;
      const termKey = `${id}::${term}`;
      if (knownKeys.has(termKey)) continue;
      knownKeys.add(termKey);
      made.push(
        newCard(
          {
            termKey,
            learnItemId: id,
            term,
            translation: textOf(entry.translation),
            definition: textOf(entry.definition),
            register: textOf(entry.register),
            sourceLang,
            targetLang: textOf(item.target_lang),
            topics,
            isManual: false,
          },
          now,
        ),
      );
    }
  }
  return made;
}

/** The key of a card added from the panel: one card per source language and term, whatever its case. */
export function manualCardKey(term: string, sourceLang: string): string {
  return `manual::${sourceLang}::${term.trim().toLowerCase()}`;
}

export function makeManualCard(
  term: string,
  translation: string,
  sourceLang: string,
  targetLang: string,
  now: number,
): Flashcard {
  const trimmed = term.trim();
  return newCard(
    {
      termKey: manualCardKey(trimmed, sourceLang),
      learnItemId: "manual",
      term: trimmed,
      translation: translation.trim(),
      definition: "",
      register: "",
      sourceLang,
      targetLang,
      topics: "",
      isManual: true,
    },
    now,
  );
}

export interface FlashcardDeck {
  cards: Flashcard[];
  [field: string]: unknown;
}

const deckSchema = v.looseObject({ cards: requiredListOf(flashcardSchema, "flashcard") });

/** The failure of a refused deck call: the backend's own text when it sent one, else "Flashcards <what> failed (<status>)". */
async function deckRefusal(response: Response, what: string): Promise<RequestFailure> {
  const refusal = await refusalOf(response);
  if (refusal.kind !== "refused" || refusal.showsMessage) return refusal;
  return new RequestFailure("refused", `Flashcards ${what} failed (${response.status})`, response.status);
}

/** The whole deck, deleted cards included. A deck answer without its list of cards fails as unreadable. */
export async function pullFlashcards(apiUrl: string, token: string, since = 0, signal?: AbortSignal): Promise<FlashcardDeck> {
  const response = await apiFetch(`${apiUrl}/api/flashcards?since=${encodeURIComponent(String(since))}`, {
    headers: bearerHeader(token),
    signal,
  });
  if (!response.ok) throw await deckRefusal(response, "pull");
  return readAnswer(deckSchema, await readJson(response), "flashcards") as FlashcardDeck;
}

/**
 * Sends changed or new cards. A success whose body is not JSON (a 204 included) is no proof the cards were
 * stored, so it fails like a refused one and the caller keeps them for the next try.
 */
export async function syncFlashcards(
  apiUrl: string,
  token: string,
  cards: readonly Flashcard[],
  signal?: AbortSignal,
): Promise<unknown> {
  const response = await apiFetch(`${apiUrl}/api/flashcards/sync`, {
    method: "POST",
    headers: { "Content-Type": "application/json", ...bearerHeader(token) },
    body: JSON.stringify({ cards }),
    signal,
  });
  if (!response.ok) throw await deckRefusal(response, "sync");
  return readJson(response);
}

/** The deck with each card replaced by the newer of it and a local record of the same key (by clientUpdatedAt). */
export function overlayNewer(cards: readonly Flashcard[], local: readonly Flashcard[]): Flashcard[] {
  if (local.length === 0) return [...cards];
  const byKey = new Map(local.map((card) => [card.termKey, card]));
  return cards.map((card) => {
    const mine = byKey.get(card.termKey);
    return mine && mine.clientUpdatedAt > card.clientUpdatedAt ? mine : card;
  });
}
