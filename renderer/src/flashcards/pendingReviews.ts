// The grades of one user that the backend has not confirmed yet, kept in local storage so that they are sent
// at the next visit of the Flashcards page, after the page was left or the app quit. What is stored is read
// back like an answer of the backend: a record that cannot be read is dropped, never shown.
//
// There is one record per user, whichever visit of the page asks: a sync started by an earlier visit may
// answer while a later one is shown. So no visit keeps a copy of the record to write back; every change reads
// what is stored, changes the entries it is about and writes the result, and a confirmation removes only the
// grades that its call carried.
import * as v from "valibot";
import { requiredListOf } from "../backend/answers";
import { type Flashcard, flashcardSchema } from "./flashcardScheduler";

export const PENDING_REVIEWS_KEY_PREFIX = "tamberlo_flash_pending_";

/** Where the unconfirmed grades of one user outlive the page. */
export interface ReviewStore {
  /** Every grade not yet confirmed, in grade order. */
  load(): Flashcard[];
  /** A new grade: it takes the place of an older grade of the same card. */
  add(card: Flashcard): void;
  /**
   * The backend stored `cards`: each removes the grade of its card that it carried, or an older one it
   * replaced on the backend; a newer grade of the same card stays.
   */
  confirm(cards: readonly Flashcard[]): void;
}

const storedSchema = requiredListOf(flashcardSchema, "stored review");

const inGradeOrder = (cards: Iterable<Flashcard>) => [...cards].sort((a, b) => a.clientUpdatedAt - b.clientUpdatedAt);

function read(key: string): Flashcard[] {
  try {
    const text = localStorage.getItem(key);
    if (text === null) return [];
    const parsed = v.safeParse(storedSchema, JSON.parse(text));
    return parsed.success ? parsed.output : [];
  } catch {
    return [];
  }
}

function write(key: string, cards: readonly Flashcard[]): void {
  try {
    if (cards.length === 0) localStorage.removeItem(key);
    else localStorage.setItem(key, JSON.stringify(inGradeOrder(cards)));
  } catch (error) {
    // Storage refused (quota, privacy mode): the grades still wait for the next call of this visit.
    console.warn("[App] Pending reviews not stored:", error);
  }
}

export function pendingReviewStore(userId: string): ReviewStore {
  const key = PENDING_REVIEWS_KEY_PREFIX + userId;
  return {
    load: () => inGradeOrder(read(key)),
    add(card) {
      const held = read(key);
      if (held.some((other) => other.termKey === card.termKey && other.clientUpdatedAt > card.clientUpdatedAt)) return;
      write(key, [...held.filter((other) => other.termKey !== card.termKey), card]);
    },
    confirm(cards) {
      const held = read(key);
      const kept = held.filter(
        (other) => !cards.some((sent) => sent.termKey === other.termKey && other.clientUpdatedAt <= sent.clientUpdatedAt),
      );
      if (kept.length !== held.length) write(key, kept);
    },
  };
}
