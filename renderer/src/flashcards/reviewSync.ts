// Graded cards that have not reached the backend yet. Review syncs run without waiting for one another, so
// the list is kept by key: a failed call adds what it carried back, a successful one removes what it carried,
// and the order is the order the cards were graded in. Every grade the backend has not confirmed is also kept
// in the user's store, so that leaving the page or quitting the app loses no review. That store is shared
// with every other visit of the page: this queue never writes a view of its own into it.
import type { Flashcard } from "./flashcardScheduler";
import type { ReviewStore } from "./pendingReviews";

export interface ReviewSyncQueue {
  /** The cards to send now: everything waiting, then the card just graded (when there is one). */
  take(updated?: Flashcard): Flashcard[];
  /** The call that carried `sent` failed. */
  failed(sent: readonly Flashcard[]): void;
  /** The call that carried `sent` succeeded. */
  succeeded(sent: readonly Flashcard[]): void;
  /** The cards waiting for this visit's next call, in grade order. */
  pending(): Flashcard[];
  /** Every graded card of the user the backend has not confirmed, from any visit, in grade order. */
  unconfirmed(): Flashcard[];
}

const inGradeOrder = (cards: Iterable<Flashcard>) => [...cards].sort((a, b) => a.clientUpdatedAt - b.clientUpdatedAt);

export function createReviewSyncQueue(store: ReviewStore): ReviewSyncQueue {
  const waiting = new Map<string, Flashcard>();
  // The newest version of each card the backend confirmed: a failure reported late must not bring back an
  // older version than one that is stored already.
  const confirmed = new Map<string, number>();

  const keepNewest = (card: Flashcard) => {
    const held = waiting.get(card.termKey);
    if (!held || held.clientUpdatedAt < card.clientUpdatedAt) waiting.set(card.termKey, card);
  };

  // Grades a visit before this one could not send wait for this visit's first call.
  for (const card of store.load()) keepNewest(card);

  return {
    take(updated) {
      // Failures can come back out of order; the grade time puts the cards back in the order they were graded.
      const sent = inGradeOrder([...waiting.values()].filter((card) => card.termKey !== updated?.termKey));
      waiting.clear();
      if (!updated) return sent;
      store.add(updated);
      return [...sent, updated];
    },
    failed(sent) {
      for (const card of sent) {
        const stored = confirmed.get(card.termKey);
        if (stored === undefined || card.clientUpdatedAt > stored) keepNewest(card);
      }
    },
    succeeded(sent) {
      for (const card of sent) {
        const stored = confirmed.get(card.termKey);
        if (stored === undefined || card.clientUpdatedAt > stored) confirmed.set(card.termKey, card.clientUpdatedAt);
        const held = waiting.get(card.termKey);
        if (held && held.clientUpdatedAt <= card.clientUpdatedAt) waiting.delete(card.termKey);
      }
      store.confirm(sent);
    },
    pending: () => inGradeOrder(waiting.values()),
    unconfirmed: () => store.load(),
  };
}
