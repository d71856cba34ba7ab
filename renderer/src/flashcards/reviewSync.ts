// Graded cards that have not reached the backend yet. Review syncs run without waiting for one another, so
// the list is kept by key: a failed call adds what it carried back, a successful one removes what it carried,
// and the order is the order the cards were graded in. Every grade the backend has not confirmed is also kept
// in a store (the user's local storage), so that leaving the page or quitting the app loses no review.
import type { Flashcard } from "./flashcardScheduler";

export interface ReviewSyncQueue {
  /** The cards to send now: everything waiting, then the card just graded (when there is one). */
  take(updated?: Flashcard): Flashcard[];
  /** The call that carried `sent` failed. */
  failed(sent: readonly Flashcard[]): void;
  /** The call that carried `sent` succeeded. */
  succeeded(sent: readonly Flashcard[]): void;
  /** The cards waiting for the next call, in grade order. */
  pending(): Flashcard[];
  /** Every graded card the backend has not confirmed: waiting or on its way, in grade order. */
  unconfirmed(): Flashcard[];
}

/** Where the unconfirmed grades outlive the page. */
export interface ReviewStore {
  load(): Flashcard[];
  save(cards: readonly Flashcard[]): void;
}

const inGradeOrder = (cards: Iterable<Flashcard>) => [...cards].sort((a, b) => a.clientUpdatedAt - b.clientUpdatedAt);

export function createReviewSyncQueue(store?: ReviewStore): ReviewSyncQueue {
  const waiting = new Map<string, Flashcard>();
  const notConfirmed = new Map<string, Flashcard>();
  // The newest version of each card the backend confirmed: a failure reported late must not bring back an
  // older version than one that is stored already.
  const stored = new Map<string, number>();

  const isNewer = (card: Flashcard, than: number | undefined) => than === undefined || card.clientUpdatedAt > than;
  const keepNewest = (into: Map<string, Flashcard>, card: Flashcard) => {
    const held = into.get(card.termKey);
    if (!held || held.clientUpdatedAt < card.clientUpdatedAt) into.set(card.termKey, card);
  };
  const save = () => store?.save(inGradeOrder(notConfirmed.values()));

  // Grades a page before this one could not send wait for this page's first call.
  for (const card of store?.load() ?? []) {
    keepNewest(waiting, card);
    keepNewest(notConfirmed, card);
  }

  return {
    take(updated) {
      // Failures can come back out of order; the grade time puts the cards back in the order they were graded.
      const sent = inGradeOrder([...waiting.values()].filter((card) => card.termKey !== updated?.termKey));
      waiting.clear();
      if (!updated) return sent;
      keepNewest(notConfirmed, updated);
      save();
      return [...sent, updated];
    },
    failed(sent) {
      for (const card of sent) {
        if (!isNewer(card, stored.get(card.termKey))) continue;
        keepNewest(waiting, card);
      }
    },
    succeeded(sent) {
      for (const card of sent) {
        if (isNewer(card, stored.get(card.termKey))) stored.set(card.termKey, card.clientUpdatedAt);
        for (const list of [waiting, notConfirmed]) {
          const held = list.get(card.termKey);
          if (held && held.clientUpdatedAt <= card.clientUpdatedAt) list.delete(card.termKey);
        }
      }
      save();
    },
    pending: () => inGradeOrder(waiting.values()),
    unconfirmed: () => inGradeOrder(notConfirmed.values()),
  };
}
