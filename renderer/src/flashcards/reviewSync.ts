// Graded cards that have not reached the backend yet. Review syncs run without waiting for one another, so
// the list is kept by key: a failed call adds what it carried back, a successful one removes what it carried,
// and the order is the order the cards were graded in.
import type { Flashcard } from "./flashcardScheduler";

export interface ReviewSyncQueue {
  /** The cards to send with this grade: everything pending, then the card just graded. */
  take(updated: Flashcard): Flashcard[];
  /** The call that carried `sent` failed. */
  failed(sent: readonly Flashcard[]): void;
  /** The call that carried `sent` succeeded. */
  succeeded(sent: readonly Flashcard[]): void;
  pending(): Flashcard[];
}

export function createReviewSyncQueue(): ReviewSyncQueue {
  const waiting = new Map<string, Flashcard>();
  // The newest version of each card the backend confirmed: a failure reported late must not bring back an
  // older version than one that is stored already.
  const stored = new Map<string, number>();

  const isNewer = (card: Flashcard, than: number | undefined) => than === undefined || card.clientUpdatedAt > than;

  return {
    take(updated) {
      // Failures can come back out of order; the grade time puts the cards back in the order they were graded.
      const sent = [...waiting.values()]
        .filter((card) => card.termKey !== updated.termKey)
        .sort((a, b) => a.clientUpdatedAt - b.clientUpdatedAt);
      waiting.clear();
      return [...sent, updated];
    },
    failed(sent) {
      for (const card of sent) {
        if (!isNewer(card, stored.get(card.termKey))) continue;
        const held = waiting.get(card.termKey);
        if (held && held.clientUpdatedAt >= card.clientUpdatedAt) continue;
        waiting.set(card.termKey, card);
      }
    },
    succeeded(sent) {
      for (const card of sent) {
        if (isNewer(card, stored.get(card.termKey))) stored.set(card.termKey, card.clientUpdatedAt);
        const held = waiting.get(card.termKey);
        if (held && held.clientUpdatedAt <= card.clientUpdatedAt) waiting.delete(card.termKey);
      }
    },
    pending: () => [...waiting.values()].sort((a, b) => a.clientUpdatedAt - b.clientUpdatedAt),
  };
}
